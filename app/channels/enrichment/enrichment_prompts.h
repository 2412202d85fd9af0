#pragma once

#include "app/persistence/database/channel_instance_id.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// What enrichment asks of the user interface: a plain user notification, and the page of the
/// channel that needs the user. The composition root supplies them from the notification service
/// and the window opener; until then the live value only logs.
struct EnrichmentPrompts
{
    /// Shows a user notification and returns once it was handed to the system.
    std::function<QCoro::Task<void>(QString title, QString body)> postUserNotification;
    /// Opens the main window on the instance's settings page; GUI thread.
    std::function<void(ChannelInstanceID instanceID)> showChannel;

    static constexpr const char *dependencyName = "enrichmentPrompts";
    static EnrichmentPrompts liveValue();
    /// Reports "NotificationService.postNotification" as unimplemented.
    static EnrichmentPrompts testValue();
};

} // namespace tunestead
