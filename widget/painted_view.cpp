/*
 * Exposes the texts and pictures a view paints itself to assistive technology. The first view
 * installs a factory, through which Qt gets an interface for the view; that one creates and
 * registers a child interface per part on demand. Children hold just the view and an index and ask
 * `paintedParts()` at each query, so they follow what is drawn now.
 */
#include "widget/painted_view.h"

#include <QAccessibleWidget>
#include <QPointer>

namespace tunestead {

namespace {

/// One painted text or picture: it has no object of its own, like a tab of a tab bar.
class PaintedPartAccessible : public QAccessibleInterface
{
public:
    PaintedPartAccessible(PaintedView *view, int index)
        : m_view(view)
        , m_index(index)
    {
    }

    // An index past the end means the view now draws fewer parts than when this interface was
    // made.
    bool isValid() const override { return m_view && m_index < m_view->paintedParts().size(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? part().name : QString(); }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!m_view)
            return {};
        // Rounds outward to whole pixels: a left edge of 10.4 and a width of 5.2 become 10 and 6.
        // Accessibility rectangles are in screen coordinates, hence the mapping.
        const QRect box = part().box.toAlignedRect();
        return QRect(m_view->mapToGlobal(box.topLeft()), box.size());
    }
    QAccessible::Role role() const override { return part().role; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !m_view || !m_view->isVisible();
        state.readOnly = true;
        return state;
    }

private:
    PaintedView::Part part() const
    {
        const QList<PaintedView::Part> parts = m_view ? m_view->paintedParts() : QList<PaintedView::Part>();
        // A vanished part reads as a default one, with no name and an empty box.
        return m_index < parts.size() ? parts[m_index] : PaintedView::Part();
    }

    // Becomes null when the view is destroyed, which the methods above check for.
    QPointer<PaintedView> m_view;
    int m_index;
};

class PaintedViewAccessible : public QAccessibleWidget
{
public:
    explicit PaintedViewAccessible(PaintedView *view)
        : QAccessibleWidget(view, QAccessible::Grouping)
    {
    }

    int childCount() const override { return int(view()->paintedParts().size()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Qt keeps one interface per id; a part is registered once per view and index.
        while (m_parts.size() <= index) {
            // Filling up from the end keeps list position and part index equal: a first request
            // for child 2 registers 0, 1 and 2. The list does not shrink with the parts, so an
            // index that returns gets its old interface back.
            auto *part = new PaintedPartAccessible(view(), int(m_parts.size()));
            QAccessible::registerAccessibleInterface(part);
            m_parts.append(QAccessible::uniqueId(part));
        }
        return QAccessible::accessibleInterface(m_parts[index]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Looks only at registered parts; one that was not handed out cannot be asked about.
        for (qsizetype i = 0; i < m_parts.size() && i < childCount(); ++i) {
            if (QAccessible::accessibleInterface(m_parts[i]) == child)
                return int(i);
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface *part = child(i);
            if (part->rect().contains(x, y))
                return part;
        }
        return nullptr;
    }

    ~PaintedViewAccessible() override
    {
        // Registered interfaces belong to Qt's cache, so they are released by id and not with
        // `delete`.
        for (const QAccessible::Id id : std::as_const(m_parts))
            QAccessible::deleteAccessibleInterface(id);
    }

private:
    PaintedView *view() const { return static_cast<PaintedView *>(widget()); }

    mutable QList<QAccessible::Id> m_parts;
};

QAccessibleInterface *paintedViewAccessible(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<PaintedView *>(object))
        return new PaintedViewAccessible(view);
    // Null tells Qt that this factory does not handle the object, so it can try others.
    return nullptr;
}

} // namespace

PaintedView::PaintedView(QWidget *parent)
    : QWidget(parent)
{
    // A local static is initialized once per process, at the construction of the first view.
    static const bool installed = [] {
        QAccessible::installFactory(&paintedViewAccessible);
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace tunestead

#include "moc_painted_view.cpp"
