#include "basics/view_extensions/accessible_item_views.h"

#include "basics/view_extensions/qt_own_accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QHash>
#include <QPointer>

namespace tunestead {

namespace {

/// One of Qt's item interfaces (a list item, a table cell), focused only while its view has the
/// focus. Qt's item is held by its id: its view takes it away as rows come and go.
class ViewItem : public QAccessibleInterface
{
public:
    ViewItem(QAbstractItemView *view, QAccessible::Id qtOwnId)
        : m_view(view)
        , m_qtOwnId(qtOwnId)
    {
    }

    QAccessibleInterface *qtOwn() const { return QAccessible::accessibleInterface(m_qtOwnId); }

    bool isValid() const override
    {
        const QAccessibleInterface *own = qtOwn();
        return m_view && own && own->isValid();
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
        if (state.focused && !(m_view && m_view->hasFocus()))
            state.focused = false;
        return state;
    }
    QColor foregroundColor() const override { return qtOwn() ? qtOwn()->foregroundColor() : QColor(); }
    QColor backgroundColor() const override { return qtOwn() ? qtOwn()->backgroundColor() : QColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        QAccessibleInterface *own = qtOwn();
        return own ? own->interface_cast(type) : nullptr;
    }

private:
    QPointer<QAbstractItemView> m_view;
    QAccessible::Id m_qtOwnId;
};

/// Qt's own interface of an item view, handing out its items as `ViewItem`s.
class ItemView : public QtOwnAccessible, public QAccessibleTableInterface
{
public:
    ItemView(QAbstractItemView *view, QAccessibleInterface *qtOwn)
        : QtOwnAccessible(qtOwn)
        , m_view(view)
    {
    }
    ~ItemView() override
    {
        for (const QAccessible::Id id : std::as_const(m_items))
            QAccessible::deleteAccessibleInterface(id);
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
    QAccessibleTableInterface *qtTable() const { return qtOwn()->tableInterface(); }

    /// Ours for one of Qt's items, the same each time it is asked for; anything else (a scroll
    /// bar, a header) as Qt has it.
    QAccessibleInterface *item(QAccessibleInterface *qtItem) const
    {
        if (!qtItem || qtItem->object() || !qtItem->tableCellInterface() || !m_view)
            return qtItem;
        const QAccessible::Id qtId = QAccessible::uniqueId(qtItem);
        if (QAccessibleInterface *known = QAccessible::accessibleInterface(m_items.value(qtId)))
            return known;
        auto *ours = new ViewItem(m_view, qtId);
        const QAccessible::Id id = QAccessible::registerAccessibleInterface(ours);
        m_items.insert(qtId, id);
        return ours;
    }

    QPointer<QAbstractItemView> m_view;
    // Qt's item's id to ours.
    mutable QHash<QAccessible::Id, QAccessible::Id> m_items;
};

bool askingQt = false;

QAccessibleInterface *itemViewFactory(const QString &, QObject *object)
{
    auto *view = qobject_cast<QAbstractItemView *>(object);
    if (askingQt || !view)
        return nullptr;
    askingQt = true;
    QAccessibleInterface *qtOwn = QAccessible::queryAccessibleInterface(object);
    askingQt = false;
    return qtOwn ? new ItemView(view, qtOwn) : nullptr;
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
