#pragma once

#include "app/channels/web_service/protocols/listen_brainz_error.h"
#include "app/channels/web_service/protocols/listen_brainz_wire_format.h"
#include "app/channels/web_service/service_endpoint.h"
#include "app/persistence/database/track_with_context.h"
#include "kit/async/cancellation.h"
#include "kit/http/jittered_retry_policy.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

/// The ListenBrainz API, version 1, below a base URL: the public service or a compatible
/// server. One request per operation, authorised by the user's token; every HTTP failure
/// reaches the caller as a `ListenBrainzError` (cancellation as `CancelledError`). Lives on the
/// GUI thread and must outlive the operations it runs. `trackID` only prefixes log lines.
class ListenBrainzAPI
{
public:
    /// `gate` is shared by the APIs of one server; `jitter` is for tests of the retry waits.
    ListenBrainzAPI(QString baseURL, std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate = {},
        JitterSource jitter = {});

    const QString &baseURL() const { return m_endpoint.baseURL(); }

    /// The account's user name ("Unknown" when the answer names none); `invalidToken` when not valid.
    QCoro::Task<QString> validateToken(QString token, CancellationToken cancellation = {});
    /// A single listen with its time.
    QCoro::Task<void> submitListen(TrackWithContext context, QString token, CancellationToken cancellation = {});
    /// A playing-now notice, without a time.
    QCoro::Task<void> submitNowPlaying(TrackWithContext context, QString token, CancellationToken cancellation = {});
    /// Delivered on any 2xx answer unless its body states an error (`invalidResponse`); a body
    /// other than 204's or "status": "ok" is logged as a warning.
    QCoro::Task<void> submitListens(
        ListenPayload payload, QString token, std::optional<QUuid> trackID, CancellationToken cancellation = {});
    QCoro::Task<void> submitFeedback(
        FeedbackPayload feedback, QString token, std::optional<QUuid> trackID, CancellationToken cancellation = {});
    /// The user's score for the recording; none when there is none (also for a 404).
    QCoro::Task<std::optional<qint64>> getFeedback(QString username, QString recordingMBID, QString token,
        std::optional<QUuid> trackID, CancellationToken cancellation = {});
    /// At most `count` listens of the user heard between the two times, in the service's order.
    QCoro::Task<QList<ListenInfo>> fetchRecentListens(QString username, qint64 minTimestamp, qint64 maxTimestamp,
        qint64 count, QString token, CancellationToken cancellation = {});
    QCoro::Task<void> deleteListen(qint64 listenedAt, QString recordingMSID, QString token,
        std::optional<QUuid> trackID, CancellationToken cancellation = {});
    /// The recording MBID for an artist and a title; none without a match.
    QCoro::Task<std::optional<MetadataLookupResult>> metadataLookup(QString artist, QString title, QString token,
        std::optional<QUuid> trackID, CancellationToken cancellation = {});

    const JitteredRetryPolicy &actionRetrier() const { return m_actionRetrier; }
    const JitteredRetryPolicy &submissionRetrier() const { return m_submissionRetrier; }

private:
    ServiceEndpoint m_endpoint;
    JitteredRetryPolicy m_actionRetrier;
    JitteredRetryPolicy m_submissionRetrier;
};

} // namespace tunestead
