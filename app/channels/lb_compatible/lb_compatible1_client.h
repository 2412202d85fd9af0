#pragma once

#include "app/channels/web_service/protocols/listen_brainz_api.h"
#include "app/channels/web_service/rate_limit_gate.h"
#include "kit/async/cancellation.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// A ListenBrainz-compatible server as its channel and settings page reach it. Every operation
/// names the server (the instance's own "baseURL"), so an instance's token only ever goes to its
/// own server; the live value builds a fresh `ListenBrainzAPI` for each call and throws
/// `notConfigured` for a blank address before any request.
struct LBCompatible1Client
{
    std::function<QCoro::Task<QString>(QString baseURL, QString token, CancellationToken cancellation)> validateToken;
    std::function<QCoro::Task<void>(
        QString baseURL, TrackWithContext context, QString token, CancellationToken cancellation)>
        submitListen;
    std::function<QCoro::Task<void>(
        QString baseURL, TrackWithContext context, QString token, CancellationToken cancellation)>
        submitNowPlaying;
    std::function<QCoro::Task<void>(QString baseURL, QString recordingMBID, qint64 score, QString token,
        std::optional<QUuid> trackID, CancellationToken cancellation)>
        submitFeedback;
    std::function<QCoro::Task<std::optional<qint64>>(QString baseURL, QString username, QString recordingMBID,
        QString token, std::optional<QUuid> trackID, CancellationToken cancellation)>
        getFeedback;
    std::function<QCoro::Task<QList<ListenInfo>>(QString baseURL, QString username, qint64 minTimestamp,
        qint64 maxTimestamp, qint64 count, QString token, CancellationToken cancellation)>
        fetchRecentListens;
    std::function<QCoro::Task<void>(QString baseURL, qint64 listenedAt, QString recordingMSID, QString token,
        std::optional<QUuid> trackID, CancellationToken cancellation)>
        deleteListen;

    static constexpr const char *dependencyName = "lbCompatible1Client";
    static LBCompatible1Client liveValue();
    /// Fixed answers without network: "testuser", no score, no listens; the rest does nothing.
    static LBCompatible1Client testValue();

    /// The live behaviour on `clock`; the per-call APIs share `gate`, so a rate-limit answer of one
    /// server holds back the next call to that server.
    static LBCompatible1Client live(
        std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate = {}, JitterSource jitter = {});
};

} // namespace tunestead
