#include "basics/view_extensions/unshown_changes.h"

#include <QAccessible>
#include <QWidget>

namespace tunestead {

namespace {

QAccessible::UpdateHandler previousHandler = nullptr;
bool installed = false;

void handleEvent(QAccessibleEvent *event)
{
    if (!unshown_changes::isTold(*event))
        return;
    if (previousHandler) {
        previousHandler(event);
        return;
    }
    // Without a handler Qt gives the event to the platform's bridge (AT-SPI): for the time of
    // this event there is none, and then the one there was again.
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}

} // namespace

namespace unshown_changes {

bool isTold(const QAccessibleEvent &event)
{
    switch (event.type()) {
    case QAccessible::ObjectCreated:
    case QAccessible::ObjectDestroyed:
    case QAccessible::ObjectHide:
    case QAccessible::ObjectReorder:
    case QAccessible::ParentChanged:
        return true;
    default:
        break;
    }
    const QObject *object = event.object();
    if (!object || !object->isWidgetType())
        return true;
    // Qt makes a window's platform window as it first shows it; until then the application's
    // accessible lists no way to it.
    return static_cast<const QWidget *>(object)->window()->testAttribute(Qt::WA_WState_Created);
}

} // namespace unshown_changes

void installUnshownChangeFilter()
{
    if (installed)
        return;
    installed = true;
    previousHandler = QAccessible::installUpdateHandler(&handleEvent);
}

} // namespace tunestead
