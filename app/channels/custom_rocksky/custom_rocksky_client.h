#pragma once

#include "app/channels/web_service/protocols/rocksky_api.h"
#include "app/channels/web_service/rate_limit_gate.h"
#include "kit/async/cancellation.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tunestead {

/// A server that speaks the Rocksky submission API at an address the caller names with every
/// call. The live value builds a fresh `RockskyAPI` for each call and throws `notConfigured` for a
/// blank address before any request.
struct CustomRockskyClient
{
    std::function<QCoro::Task<RockskyValidatedUser>(QString token, QString baseURL, CancellationToken cancellation)>
        validateToken;
    std::function<QCoro::Task<void>(
        TrackWithContext context, QString token, QString baseURL, CancellationToken cancellation)>
        submitListen;
    std::function<QCoro::Task<void>(
        TrackWithContext context, QString token, QString baseURL, CancellationToken cancellation)>
        submitNowPlaying;

    static constexpr const char *dependencyName = "customRockskyClient";
    static CustomRockskyClient liveValue();
    /// Fixed answers without network: "testuser" without DID; the submissions do nothing.
    static CustomRockskyClient testValue();

    /// The live behaviour on `clock`; the per-call APIs share `gate`.
    static CustomRockskyClient live(
        std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate = {}, JitterSource jitter = {});
};

} // namespace tunestead
