#include "basics/view_extensions/unshown_changes.h"

#include "basics/view_extensions/qt_own_accessible.h"

#include <QAccessible>
#include <QWidget>

namespace tunestead {

namespace {

QAccessible::UpdateHandler previousHandler = nullptr;
bool installed = false;

void handleEvent(QAccessibleEvent *event)
{
    if (unshown_changes::isTold(*event))
        forwardAccessibleEvent(event, previousHandler);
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
