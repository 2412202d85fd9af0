#include "app/channels/custom_rocksky/custom_rocksky_client.h"

#include "app/channels/listenbrainz/web_service_clock.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

namespace {

struct Servers
{
    std::shared_ptr<Clock> clock;
    std::shared_ptr<RateLimitGate> gate;
    JitterSource jitter;

    std::shared_ptr<RockskyAPI> api(const QString &baseURL) const
    {
        if (!isPresent(baseURL))
            throw RockskyError::notConfigured();
        return std::make_shared<RockskyAPI>(baseURL, clock, gate, jitter);
    }
};

QCoro::Task<RockskyValidatedUser> validate(
    Servers servers, QString token, QString baseURL, CancellationToken cancellation)
{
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

QCoro::Task<void> nothing()
{
    co_return;
}

} // namespace

CustomRockskyClient CustomRockskyClient::live(
    std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate, JitterSource jitter)
{
    if (!gate)
        gate = std::make_shared<RateLimitGate>(clock);
    const Servers servers { std::move(clock), std::move(gate), std::move(jitter) };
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
        .submitListen = [](TrackWithContext, QString, QString, CancellationToken) { return nothing(); },
        .submitNowPlaying = [](TrackWithContext, QString, QString, CancellationToken) { return nothing(); },
    };
}

} // namespace tunestead
