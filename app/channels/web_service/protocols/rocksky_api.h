#pragma once

#include "app/channels/web_service/protocols/rocksky_error.h"
#include "app/channels/web_service/protocols/rocksky_wire_format.h"
#include "app/channels/web_service/service_endpoint.h"
#include "app/persistence/database/track_with_context.h"
#include "kit/async/cancellation.h"
#include "kit/http/jittered_retry_policy.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

/// The Rocksky scrobbling API (ListenBrainz-style paths below a base URL) of the public service
/// or a custom server, and the XRPC look-up of a track's page. Every HTTP failure reaches the
/// caller as a `RockskyError` (cancellation as `CancelledError`). Lives on the GUI thread and
/// must outlive the operations it runs.
class RockskyAPI
{
public:
    RockskyAPI(QString baseURL, std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate = {},
        JitterSource jitter = {});

    const QString &baseURL() const { return m_endpoint.baseURL(); }

    /// Asks "/1/validate-token", and "/validate-token" when a server does not know that (404).
    QCoro::Task<RockskyValidatedUser> validateToken(QString token, CancellationToken cancellation = {});
    QCoro::Task<RockskyValidatedUser> validateTokenFallback(QString token, CancellationToken cancellation = {});
    QCoro::Task<void> submitListen(TrackWithContext context, QString token, CancellationToken cancellation = {});
    QCoro::Task<void> submitNowPlaying(TrackWithContext context, QString token, CancellationToken cancellation = {});
    /// Delivered on any 2xx answer unless its body states an error (`invalidResponse`); a body
    /// other than 204's or "status": "ok" is logged as a warning.
    QCoro::Task<void> submitListens(
        RockskyListenPayload payload, QString token, std::optional<QUuid> trackID, CancellationToken cancellation = {});
    /// The page of the account's scrobble matching the listen, from its 20 latest scrobbles.
    QCoro::Task<std::optional<RockskyTrackLookupResult>> lookupTrackURL(QString artist, QString title,
        QDateTime listenedAt, QString did, QString token, QString xrpcBaseURL, QString webBaseURL,
        CancellationToken cancellation = {});

    const JitteredRetryPolicy &submissionRetrier() const { return m_submissionRetrier; }

private:
    QCoro::Task<RockskyValidatedUser> validateAt(
        QString path, QString token, bool fallBackOn404, CancellationToken cancellation);

    ServiceEndpoint m_endpoint;
    JitteredRetryPolicy m_submissionRetrier;
};

} // namespace tunestead
