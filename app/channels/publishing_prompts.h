#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// What publishing asks of the user interface when a delivery needs the user: a user
/// notification, and the main window brought up (it selects the instance held in
/// "selectedChannel"). The composition root supplies them from the notification service and the
/// main-window opener; until then the live value only logs.
struct PublishingPrompts
{
    /// Shows a user notification and returns once it was handed to the system.
    std::function<QCoro::Task<void>(QString title, QString body)> postUserNotification;
    /// Brings up and activates the main window; GUI thread.
    std::function<void()> showMainWindow;

    static constexpr const char *dependencyName = "publishingPrompts";
    static PublishingPrompts liveValue();
    /// Reports "NotificationService.postNotification" and "MainWindowOpener.show" as unimplemented.
    static PublishingPrompts testValue();
};

} // namespace tunestead
