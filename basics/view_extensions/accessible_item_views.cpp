#include "basics/view_extensions/accessible_item_views.h"

#include "basics/view_extensions/accessible_text.h"
#include "basics/view_extensions/announcement.h"
#include "basics/view_extensions/qt_own_accessible.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QAccessible>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QHash>
#include <QPointer>
#include <QTreeView>

namespace tunestead {

namespace {

/// One of Qt's item interfaces (a list item, a table cell), focused only while its view has the
/// focus, whose action does what a click does. Qt's item is held by its id: its view takes it
/// away as rows come and go.
class ViewItem : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    /// `owner`: the view whose focus the item reports.
    ViewItem(QWidget *owner, QAccessible::Id qtOwnId)
        : m_owner(owner)
        , m_view(qobject_cast<QAbstractItemView *>(owner))
        , m_qtOwnId(qtOwnId)
    {
    }

    QAccessibleInterface *qtOwn() const { return QAccessible::accessibleInterface(m_qtOwnId); }

    bool isValid() const override
    {
        const QAccessibleInterface *own = qtOwn();
        return m_owner && own && own->isValid();
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return qtOwn() ? qtOwn()->window() : nullptr; }
    QList<std::pair<QAccessibleInterface *, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override
    {
        return qtOwn() ? qtOwn()->relations(match) : QList<std::pair<QAccessibleInterface *, QAccessible::Relation>>();
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int x, int y) const override { return qtOwn() ? qtOwn()->childAt(x, y) : nullptr; }
    QAccessibleInterface *parent() const override { return qtOwn() ? qtOwn()->parent() : nullptr; }
    QAccessibleInterface *child(int index) const override { return qtOwn() ? qtOwn()->child(index) : nullptr; }
    int childCount() const override { return qtOwn() ? qtOwn()->childCount() : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return qtOwn() ? qtOwn()->indexOfChild(child) : -1;
    }
    QString text(QAccessible::Text t) const override { return qtOwn() ? qtOwn()->text(t) : QString(); }
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (QAccessibleInterface *own = qtOwn())
            own->setText(t, text);
    }
    QRect rect() const override { return qtOwn() ? qtOwn()->rect() : QRect(); }
    QAccessible::Role role() const override { return qtOwn() ? qtOwn()->role() : QAccessible::NoRole; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (const QAccessibleInterface *own = qtOwn())
            state = own->state();
        // Qt reports the current item focused wherever the focus is.
        if (state.focused && !(m_owner && m_owner->hasFocus()))
            state.focused = false;
        return state;
    }
    QColor foregroundColor() const override { return qtOwn() ? qtOwn()->foregroundColor() : QColor(); }
    QColor backgroundColor() const override { return qtOwn() ? qtOwn()->backgroundColor() : QColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        QAccessibleInterface *own = qtOwn();
        if (type == QAccessible::ActionInterface)
            return own && own->actionInterface() ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
        return own ? own->interface_cast(type) : nullptr;
    }

    QStringList actionNames() const override { return qtActions() ? qtActions()->actionNames() : QStringList(); }
    QString localizedActionName(const QString &name) const override
    {
        return qtActions() ? qtActions()->localizedActionName(name) : QString();
    }
    QString localizedActionDescription(const QString &name) const override
    {
        return qtActions() ? qtActions()->localizedActionDescription(name) : QString();
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        return qtActions() ? qtActions()->keyBindingsForAction(name) : QStringList();
    }
    void doAction(const QString &name) override
    {
        // Qt's toggle only selects the item; a click makes it the current one too, which is what
        // a view's owner follows (the channel list shows the page of its current item).
        const QModelIndex index = modelIndex();
        if (name == toggleAction() && index.isValid() && m_view) {
            const auto mode = m_view->selectionMode();
            if (mode == QAbstractItemView::SingleSelection || mode == QAbstractItemView::ExtendedSelection) {
                m_view->setCurrentIndex(index);
                return;
            }
            if (mode == QAbstractItemView::MultiSelection)
                m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
        if (QAccessibleActionInterface *actions = qtActions())
            actions->doAction(name);
    }

private:
    QAccessibleActionInterface *qtActions() const { return qtOwn() ? qtOwn()->actionInterface() : nullptr; }

    /// The item's place in its view's model; none in a tree, whose rows Qt counts as shown.
    QModelIndex modelIndex() const
    {
        QAccessibleInterface *own = qtOwn();
        QAccessibleTableCellInterface *cell = own ? own->tableCellInterface() : nullptr;
        if (!cell || !m_view || !m_view->model() || qobject_cast<const QTreeView *>(m_view.data()))
            return {};
        return m_view->model()->index(cell->rowIndex(), cell->columnIndex(), m_view->rootIndex());
    }

    QPointer<QWidget> m_owner;
    QPointer<QAbstractItemView> m_view;
    QAccessible::Id m_qtOwnId;
};

/// Hands out a container's children as `ViewItem`s, the same one each time one is asked for, and
/// takes them away with it.
class ItemsOf
{
public:
    explicit ItemsOf(QWidget *owner)
        : m_owner(owner)
    {
    }
    ~ItemsOf()
    {
        for (const QAccessible::Id id : std::as_const(m_items))
            QAccessible::deleteAccessibleInterface(id);
    }
    ItemsOf(const ItemsOf &) = delete;
    ItemsOf &operator=(const ItemsOf &) = delete;

    /// Ours for one of Qt's children without an object of its own (an item); anything else (a
    /// scroll bar, a header) as Qt has it.
    QAccessibleInterface *item(QAccessibleInterface *qtItem) const
    {
        if (!qtItem || qtItem->object() || !m_owner)
            return qtItem;
        const QAccessible::Id qtId = QAccessible::uniqueId(qtItem);
        if (QAccessibleInterface *known = QAccessible::accessibleInterface(m_items.value(qtId)))
            return known;
        auto *ours = new ViewItem(m_owner, qtId);
        const QAccessible::Id id = QAccessible::registerAccessibleInterface(ours);
        m_items.insert(qtId, id);
        return ours;
    }

    /// Ours of the items Qt has taken away go too.
    void forgetGone()
    {
        for (auto at = m_items.begin(); at != m_items.end();) {
            if (QAccessible::accessibleInterface(at.key())) {
                ++at;
                continue;
            }
            QAccessible::deleteAccessibleInterface(at.value());
            at = m_items.erase(at);
        }
    }

private:
    QPointer<QWidget> m_owner;
    // Qt's item's id to ours.
    mutable QHash<QAccessible::Id, QAccessible::Id> m_items;
};

/// Qt's own interface of an item view, handing out its items as `ViewItem`s.
class ItemView : public QtOwnAccessible, public QAccessibleTableInterface
{
public:
    ItemView(QAbstractItemView *view, QAccessibleInterface *qtOwn)
        : QtOwnAccessible(qtOwn)
        , m_view(view)
        , m_items(view)
    {
    }

    QAccessibleInterface *focusChild() const override
    {
        return m_view && m_view->hasFocus() ? item(qtOwn()->focusChild()) : nullptr;
    }
    QAccessibleInterface *childAt(int x, int y) const override { return item(qtOwn()->childAt(x, y)); }
    QAccessibleInterface *child(int index) const override { return item(qtOwn()->child(index)); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *ours = dynamic_cast<const ViewItem *>(child);
        const QAccessibleInterface *own = ours ? ours->qtOwn() : child;
        return own ? qtOwn()->indexOfChild(own) : -1;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return qtTable() ? static_cast<QAccessibleTableInterface *>(this) : nullptr;
        return QtOwnAccessible::interface_cast(type);
    }

    QAccessibleInterface *caption() const override { return qtTable()->caption(); }
    QAccessibleInterface *summary() const override { return qtTable()->summary(); }
    QAccessibleInterface *cellAt(int row, int column) const override { return item(qtTable()->cellAt(row, column)); }
    int selectedCellCount() const override { return qtTable()->selectedCellCount(); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells = qtTable()->selectedCells();
        for (QAccessibleInterface *&cell : cells)
            cell = item(cell);
        return cells;
    }
    QString columnDescription(int column) const override { return qtTable()->columnDescription(column); }
    QString rowDescription(int row) const override { return qtTable()->rowDescription(row); }
    int selectedColumnCount() const override { return qtTable()->selectedColumnCount(); }
    int selectedRowCount() const override { return qtTable()->selectedRowCount(); }
    int columnCount() const override { return qtTable()->columnCount(); }
    int rowCount() const override { return qtTable()->rowCount(); }
    QList<int> selectedColumns() const override { return qtTable()->selectedColumns(); }
    QList<int> selectedRows() const override { return qtTable()->selectedRows(); }
    bool isColumnSelected(int column) const override { return qtTable()->isColumnSelected(column); }
    bool isRowSelected(int row) const override { return qtTable()->isRowSelected(row); }
    bool selectRow(int row) override { return qtTable()->selectRow(row); }
    bool selectColumn(int column) override { return qtTable()->selectColumn(column); }
    bool unselectRow(int row) override { return qtTable()->unselectRow(row); }
    bool unselectColumn(int column) override { return qtTable()->unselectColumn(column); }
    void modelChange(QAccessibleTableModelChangeEvent *event) override
    {
        qtTable()->modelChange(event);
        // Qt has taken away the items of rows that moved or went: ours for them go too.
        m_items.forgetGone();
    }

private:
    QAccessibleTableInterface *qtTable() const { return qtOwn()->tableInterface(); }

    /// Ours for one of Qt's items; anything else (a scroll bar, a header) as Qt has it.
    QAccessibleInterface *item(QAccessibleInterface *qtItem) const
    {
        return qtItem && qtItem->tableCellInterface() ? m_items.item(qtItem) : qtItem;
    }

    QPointer<QAbstractItemView> m_view;
    ItemsOf m_items;
};

/// Qt's own interface of a combo box that cannot be edited, which also reads its choice as a
/// text: Orca says a combo box's choice from the selection of its list, which Qt 6.4 does not
/// expose, or else from its text, and so said only the label ("Publish delay: combo box.").
class ComboBoxChoice : public QtOwnAccessible, public accessible_text::BoundedAnswers
{
public:
    ComboBoxChoice(QComboBox *box, QAccessibleInterface *qtOwn)
        : QtOwnAccessible(qtOwn)
        , m_box(box)
    {
        // A choice changed with the keys while the list is shut is told to a reader only as a
        // selection of the list, which Orca cannot read either: it is announced instead (only a
        // reader's questions make this interface).
        QObject::connect(box, &QComboBox::currentIndexChanged, box, [box] {
            if (box->hasFocus() && !box->isEditable() && !box->view()->isVisible())
                announce(box, box->currentText());
        });
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return m_box && !m_box->isEditable() ? static_cast<QAccessibleTextInterface *>(this) : nullptr;
        return QtOwnAccessible::interface_cast(type);
    }

    // Read only, with nothing selected and the caret at the start.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QString text(int startOffset, int endOffset) const override
    {
        const QString shown = choice();
        const int start = accessible_text::unitOffset(shown, startOffset);
        const int end = endOffset < 0 ? shown.size() : accessible_text::unitOffset(shown, endOffset);
        return shown.mid(start, qMax(0, end - start));
    }
    int characterCount() const override { return accessible_text::characterOffset(choice(), choice().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

private:
    QString choice() const { return m_box ? m_box->currentText() : QString(); }
    QString readable() const override { return choice(); }

    QPointer<QComboBox> m_box;
};

bool askingQt = false;

QAccessibleInterface *itemViewFactory(const QString &, QObject *object)
{
    auto *view = qobject_cast<QAbstractItemView *>(object);
    auto *box = qobject_cast<QComboBox *>(object);
    if (askingQt || (!view && !box))
        return nullptr;
    QAccessibleInterface *qtOwn = othersInterface(object, askingQt);
    if (!qtOwn)
        return nullptr;
    if (box)
        return new ComboBoxChoice(box, qtOwn);
    return new ItemView(view, qtOwn);
}

/// A view that gets the focus back tells only itself as the focus, and a reader says the list
/// but not the item the keys act on. So its current item is told as the focus after it, as Qt
/// tells it when the current item changes (a click changes it and is told already).
class CurrentItemOnFocus : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn && QAccessible::isActive()
            && static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason) {
            if (auto *view = qobject_cast<QAbstractItemView *>(watched)) {
                // Qt tells the view as the focus once its focus-in is handled.
                QMetaObject::invokeMethod(view, [view] {
                    const QModelIndex current = view->currentIndex();
                    // With no previous item Qt's view only tells the change: no editor closes.
                    if (view->hasFocus() && current.isValid())
                        QMetaObject::invokeMethod(view, "currentChanged", Q_ARG(QModelIndex, current),
                            Q_ARG(QModelIndex, QModelIndex()));
                }, Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void installForQtItemViews()
{
    static const bool installed = [] {
        QAccessible::installFactory(&itemViewFactory);
        if (QCoreApplication *application = QCoreApplication::instance())
            application->installEventFilter(new CurrentItemOnFocus(application));
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace tunestead
