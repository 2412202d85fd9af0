#pragma once

#include "basics/error_tracking/error_event.h"
#include "basics/error_tracking/error_tracking_options.h"
#include "kit/async/generators.h"

#include <QVariantMap>

#include <exception>
#include <memory>
#include <optional>

namespace tunestead {

/// The error-tracking client: turns errors and messages into events and hands them to the
/// transport. Off (every capture is dropped) when the DSN is empty or unusable. Safe to call
/// from any thread. Failed HTTP requests are never captured: their URLs and headers carry tokens.
class ErrorTrackingClient
{
public:
    ErrorTrackingClient(ErrorTrackingOptions options, std::shared_ptr<ErrorEventTransport> transport,
                        DateGenerator date = DateGenerator::live(), UUIDGenerator uuid = UUIDGenerator::live());

    /// A client that drops everything.
    static std::shared_ptr<ErrorTrackingClient> off();

    bool isEnabled() const { return m_dsn.has_value() && m_transport; }
    const ErrorTrackingOptions &options() const { return m_options; }

    /// Captures the error. `customMetadata` goes with this one event only, as the context
    /// "Custom Metadata"; no state is kept between events.
    void captureError(const std::exception &error, const std::optional<QVariantMap> &customMetadata = std::nullopt);
    void captureMessage(const QString &message);

    /// The event a capture would send; for the captures and for tests.
    ErrorEvent makeErrorEvent(const std::exception &error, const std::optional<QVariantMap> &customMetadata) const;
    ErrorEvent makeMessageEvent(const QString &message) const;

private:
    QJsonObject basePayload(const QString &eventId, const QString &level) const;
    void send(const ErrorEvent &event);

    ErrorTrackingOptions m_options;
    std::optional<SentryDSN> m_dsn;
    std::shared_ptr<ErrorEventTransport> m_transport;
    DateGenerator m_date;
    UUIDGenerator m_uuid;
};

} // namespace tunestead
