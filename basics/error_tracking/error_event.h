#pragma once

#include "basics/error_tracking/sentry_dsn.h"

#include <QDateTime>
#include <QJsonObject>

namespace tunestead {

/// One event for the error-tracking service, in the Sentry event format.
struct ErrorEvent
{
    /// 32 lower-case hexadecimal digits.
    QString eventId;
    QJsonObject payload;

    /// The event as a Sentry envelope: a header line, an item header line and the event.
    QByteArray envelope(const QDateTime &sentAt) const;
};

/// Sends events to the service. Called from any thread; delivery is fire-and-forget.
class ErrorEventTransport
{
public:
    virtual ~ErrorEventTransport() = default;
    virtual void send(const SentryDSN &dsn, const ErrorEvent &event) = 0;
};

} // namespace tunestead
