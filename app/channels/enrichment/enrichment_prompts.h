#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// What enrichment asks of the user interface: a plain user notification. The composition root
/// supplies it from the notification service; until then the live value only logs.
struct EnrichmentPrompts
{
    /// Shows a user notification and returns once it was handed to the system.
    std::function<QCoro::Task<void>(QString title, QString body)> postUserNotification;

    static constexpr const char *dependencyName = "enrichmentPrompts";
    static EnrichmentPrompts liveValue();
    /// Reports "NotificationService.postNotification" as unimplemented.
    static EnrichmentPrompts testValue();
};

} // namespace tunestead
