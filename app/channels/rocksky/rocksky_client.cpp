/*
 * Builds the set of functions through which Rocksky is reached: over a given API, over the live
 * service, or with fixed answers for tests. Token checks and submissions pass straight to the API
 * with the token the caller supplies. The track look-up instead takes the token and the account
 * from the keychain by itself.
 */
#include "app/channels/rocksky/rocksky_client.h"

#include "app/channels/rocksky/rocksky_hosts.h"
#include "app/channels/web_service/web_service_clock.h"
#include "kit/async/ready_task.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

namespace tunestead {

namespace {

using API = std::shared_ptr<RockskyAPI>;

// This and the coroutines below are free functions that take their arguments by value. The frame
// then owns the API pointer and the strings while suspended, even if the client's function object
// is destroyed meanwhile.
QCoro::Task<RockskyValidatedUser> validate(API api, QString token, CancellationToken cancellation)
{
    co_return co_await api->validateToken(std::move(token), std::move(cancellation));
}

QCoro::Task<void> submitSingle(API api, TrackWithContext context, QString token, CancellationToken cancellation)
{
    co_await api->submitListen(std::move(context), std::move(token), std::move(cancellation));
}

QCoro::Task<void> submitPlayingNow(API api, TrackWithContext context, QString token, CancellationToken cancellation)
{
    co_await api->submitNowPlaying(std::move(context), std::move(token), std::move(cancellation));
}

QCoro::Task<std::optional<RockskyTrackLookupResult>> lookUp(
    RockskyClient::Sources sources, QString artist, QString title, QDateTime listenedAt, CancellationToken cancellation)
{
    // Read on each look-up, so a client made before sign-in works afterwards. Without a token or
    // an account the result is empty and no request is made.
    const std::optional<QString> token = sources.keychain.string(QStringLiteral("userToken"));
    if (!token)
        co_return std::nullopt;
    // The DID goes first: with "did:plc:abc" and "rob" both stored, the query is for
    // "did:plc:abc".
    std::optional<QString> actor = sources.keychain.string(QStringLiteral("did"));
    if (!actor)
        actor = sources.keychain.string(QStringLiteral("username"));
    if (!actor)
        co_return std::nullopt;
    co_return co_await sources.api->lookupTrackURL(std::move(artist), std::move(title), std::move(listenedAt), *actor,
        *token, sources.xrpcBaseURL, sources.webBaseURL, std::move(cancellation));
}

} // namespace

RockskyClient RockskyClient::over(Sources sources)
{
    // The submissions and the token check capture the API alone. The look-up captures all of
    // `sources`, since it also needs the keychain and both addresses.
    const API api = sources.api;
    return {
        .validateToken
        = [api](QString token, CancellationToken c) { return validate(api, std::move(token), std::move(c)); },
        .submitListen
        = [api](TrackWithContext context, QString token,
              CancellationToken c) { return submitSingle(api, std::move(context), std::move(token), std::move(c)); },
        .submitNowPlaying =
            [api](TrackWithContext context, QString token, CancellationToken c) {
                return submitPlayingNow(api, std::move(context), std::move(token), std::move(c));
            },
        .lookupTrackURL =
            [sources](QString artist, QString title, QDateTime listenedAt, CancellationToken c) {
                return lookUp(sources, std::move(artist), std::move(title), std::move(listenedAt), std::move(c));
            },
    };
}

RockskyClient RockskyClient::liveValue()
{
    // The addresses are read once, here. A client that already exists keeps its hosts when the
    // settings change.
    Settings &settings = Settings::standard();
    return over(
        { std::make_shared<RockskyAPI>(settings.value(RockskyHosts::apiBaseURL()), dependency<WebServiceClock>()),
            ChannelKeychain(ChannelInstanceID(QStringLiteral("rocksky"))), settings.value(RockskyHosts::xrpcBaseURL()),
            settings.value(RockskyHosts::siteURL()) });
}

RockskyClient RockskyClient::testValue()
{
    return {
        .validateToken =
            [](QString, CancellationToken) {
                // The tasks are already finished when returned, so callers can await them without
                // a server or an event loop.
                return readyTask(RockskyValidatedUser { QStringLiteral("testuser"), std::nullopt });
            },
        .submitListen = [](TrackWithContext, QString, CancellationToken) { return readyTask(); },
        .submitNowPlaying = [](TrackWithContext, QString, CancellationToken) { return readyTask(); },
        .lookupTrackURL = [](QString, QString, QDateTime,
                              CancellationToken) { return readyTask(std::optional<RockskyTrackLookupResult>()); },
    };
}

} // namespace tunestead
