/*
 * Stands in for the network in tests of error tracking: events sent through the client are kept in
 * memory, and the test reads their payloads from the transport that client() returns beside it.
 */
#pragma once

#include "basics/diagnosing/diagnostics_sharing_client.h"
#include "basics/error_tracking/error_tracking_client.h"

#include <QMutex>

#include <memory>

namespace tunestead::testing {

/// Keeps the events error tracking would send.
class RecordingErrorTransport : public ErrorEventTransport
{
public:
    void send(const SentryDSN &, const ErrorEvent &event) override
    {
        QMutexLocker lock(&m_mutex);
        m_events << event.payload;
    }
    QList<QJsonObject> events() const
    {
        // Hands out a copy taken under the lock, so the caller can walk it while other threads go
        // on sending.
        QMutexLocker lock(&m_mutex);
        return m_events;
    }

    /// An enabled client that sends into this transport.
    static std::pair<std::shared_ptr<ErrorTrackingClient>, std::shared_ptr<RecordingErrorTransport>> client()
    {
        auto transport = std::make_shared<RecordingErrorTransport>();
        auto tracking = std::make_shared<ErrorTrackingClient>(
            ErrorTrackingOptions::make(QStringLiteral("https://key@errors.example.org/1"), false, true), transport);
        return {tracking, transport};
    }

private:
    mutable QMutex m_mutex;
    QList<QJsonObject> m_events;
};

} // namespace tunestead::testing
