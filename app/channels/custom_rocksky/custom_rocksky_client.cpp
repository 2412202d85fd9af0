/*
 * Sends each call to the server whose address comes with it. live puts clock, gate and jitter into
 * one Servers value, and its three closures start a coroutine that builds an API for the address,
 * makes one call on it and drops it. liveValue takes the clock from the container, while testValue
 * answers at once without a server.
 */
#include "app/channels/custom_rocksky/custom_rocksky_client.h"

#include "app/channels/web_service/per_call_api.h"
#include "app/channels/web_service/web_service_clock.h"
#include "kit/async/ready_task.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

namespace {

using Servers = PerCallAPI<RockskyAPI, RockskyError>;

// The coroutines are free functions with value parameters, so everything they use lives in their
// own frame. If a capturing lambda were itself the coroutine, its captures would be lost once the
// closure is destroyed.
QCoro::Task<RockskyValidatedUser> validate(
    Servers servers, QString token, QString baseURL, CancellationToken cancellation)
{
    // Built inside the coroutine, so a refused address reaches the caller through the awaited
    // task. The local variable keeps the API alive until the request has ended.
    const auto api = servers.api(baseURL);
    co_return co_await api->validateToken(std::move(token), std::move(cancellation));
}

QCoro::Task<void> submitSingle(
    Servers servers, TrackWithContext context, QString token, QString baseURL, CancellationToken cancellation)
{
    const auto api = servers.api(baseURL);
    co_await api->submitListen(std::move(context), std::move(token), std::move(cancellation));
}

QCoro::Task<void> submitPlayingNow(
    Servers servers, TrackWithContext context, QString token, QString baseURL, CancellationToken cancellation)
{
    const auto api = servers.api(baseURL);
    co_await api->submitNowPlaying(std::move(context), std::move(token), std::move(cancellation));
}

QCoro::Task<RockskyValidatedUser> testUser()
{
    co_return RockskyValidatedUser { QStringLiteral("testuser"), std::nullopt };
}

} // namespace

CustomRockskyClient CustomRockskyClient::live(
    std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate, JitterSource jitter)
{
    // The closures capture copies of this one value, which is how calls share a gate although each
    // has its own API.
    const Servers servers = Servers::on(std::move(clock), std::move(gate), std::move(jitter));
    return {
        .validateToken
        = [servers](QString token, QString baseURL,
              CancellationToken c) { return validate(servers, std::move(token), std::move(baseURL), std::move(c)); },
        .submitListen =
            [servers](TrackWithContext context, QString token, QString baseURL, CancellationToken c) {
                return submitSingle(servers, std::move(context), std::move(token), std::move(baseURL), std::move(c));
            },
        .submitNowPlaying =
            [servers](TrackWithContext context, QString token, QString baseURL, CancellationToken c) {
                return submitPlayingNow(
                    servers, std::move(context), std::move(token), std::move(baseURL), std::move(c));
            },
    };
}

CustomRockskyClient CustomRockskyClient::liveValue()
{
    return live(dependency<WebServiceClock>());
}

CustomRockskyClient CustomRockskyClient::testValue()
{
    return {
        .validateToken = [](QString, QString, CancellationToken) { return testUser(); },
        .submitListen = [](TrackWithContext, QString, QString, CancellationToken) { return readyTask(); },
        .submitNowPlaying = [](TrackWithContext, QString, QString, CancellationToken) { return readyTask(); },
    };
}

} // namespace tunestead
