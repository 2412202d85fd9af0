#include "basics/view_extensions/window_roles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWidget>

namespace tunestead {

namespace {

/// A plain widget's interface whose role follows what the widget is now: a window once it stands
/// alone, a filler again once placed in another; focused only when it has the focus itself. Qt keeps an interface for the widget's life,
/// and a widget made without a parent is often placed in a window only later.
class PlainWidgetAccessible : public QAccessibleWidget
{
public:
    explicit PlainWidgetAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Client)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // A widget whose focus proxy has the focus (a scroll area's viewport) reports it too in Qt:
        // a screen reader would meet two focused objects, one an unnamed filler.
        if (state.focused && widget()->focusProxy() && QApplication::focusWidget() != widget())
            state.focused = false;
        return state;
    }

    QAccessible::Role role() const override
    {
        const QWidget *shown = widget();
        if (!shown->isWindow())
            return QAccessible::Client;
        switch (shown->windowType()) {
        case Qt::Dialog:
        case Qt::Sheet:
            return QAccessible::Dialog;
        case Qt::ToolTip:
            return QAccessible::ToolTip;
        default:
            return QAccessible::Window;
        }
    }
};

/// Qt's classes are not in a namespace; ours are (moc names them with theirs).
bool isOwnClass(const QMetaObject *meta)
{
    return QByteArrayView(meta->className()).contains("::");
}

QAccessibleInterface *plainWidgetFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QMetaObject *meta = object->metaObject();
    // Asked once per class from the object's own up; answer at the first or not at all.
    if (className != QLatin1StringView(meta->className()))
        return nullptr;
    // A class of ours inside a window may have an interface of its own (a text's link), from a
    // factory that may have come before this one.
    if (isOwnClass(meta) && !static_cast<QWidget *>(object)->isWindow())
        return nullptr;
    while (meta && isOwnClass(meta))
        meta = meta->superClass();
    if (meta != &QWidget::staticMetaObject)
        return nullptr;
    return new PlainWidgetAccessible(static_cast<QWidget *>(object));
}

} // namespace

void installWindowRoles()
{
    QAccessible::installFactory(plainWidgetFactory);
}

void removeWindowRoles()
{
    QAccessible::removeFactory(plainWidgetFactory);
}

} // namespace tunestead
