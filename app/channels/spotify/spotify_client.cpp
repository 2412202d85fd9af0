/*
 * Fills a bundle of callable fields that lead either to one shared API object or, for tests, to
 * fixed answers. A live call runs from the field's lambda into a free coroutine, which awaits the
 * matching API method and hands back its result. Neither layer catches anything, so an exception
 * from the API surfaces where the caller awaits the task. Copies of a client share the API object,
 * which goes away only with the last copy and the last running call.
 */
#include "app/channels/spotify/spotify_client.h"

#include "app/channels/spotify/spotify_hosts.h"
#include "app/channels/spotify/spotify_keychain_client.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/channels/web_service/web_service_support.h"
#include "kit/async/ready_task.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

namespace tunestead {

namespace {

using API = std::shared_ptr<SpotifyAPI>;
using TrackResult = SpotifyAPI::TrackResult;

// Free coroutines: each frame keeps its own reference to the API while the call runs.
QCoro::Task<std::optional<TrackResult>> searchByISRCVia(
    API api, QString isrc, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    std::optional<TrackResult> result = co_await api->searchByISRC(std::move(isrc), trackID, std::move(cancellation));
    co_return result;
}

QCoro::Task<std::optional<TrackResult>> searchByArtistTitleVia(
    API api, QString artist, QString title, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    std::optional<TrackResult> result
        = co_await api->searchByArtistTitle(std::move(artist), std::move(title), trackID, std::move(cancellation));
    co_return result;
}

// Serves both directions of a library change, chosen by `save`. Both branches move from the same
// arguments, but a call enters just one, so nothing is moved from twice.
QCoro::Task<void> libraryVia(
    API api, bool save, QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken cancellation)
{
    if (save)
        co_await api->saveToLibrary(std::move(trackID), std::move(token), internalID, std::move(cancellation));
    else
        co_await api->removeFromLibrary(std::move(trackID), std::move(token), internalID, std::move(cancellation));
}

QCoro::Task<QList<SpotifyAPI::PlaylistSummary>> playlistsVia(API api, QString token, CancellationToken cancellation)
{
    QList<SpotifyAPI::PlaylistSummary> playlists
        = co_await api->getUserPlaylists(std::move(token), std::move(cancellation));
    co_return playlists;
}

QCoro::Task<void> addToPlaylistVia(API api, QString playlistID, QString trackID, QString token,
    std::optional<QUuid> internalID, CancellationToken cancellation)
{
    co_await api->addToPlaylist(
        std::move(playlistID), std::move(trackID), std::move(token), internalID, std::move(cancellation));
}

QCoro::Task<SpotifyAPI::TokenResponse> exchangeCodeVia(
    API api, QString code, QString verifier, QString redirectURI, QString clientID, CancellationToken cancellation)
{
    SpotifyAPI::TokenResponse response = co_await api->exchangeCode(
        std::move(code), std::move(verifier), std::move(redirectURI), std::move(clientID), std::move(cancellation));
    co_return response;
}

// The response passes through as the API gave it. Its refresh token is optional, so a caller must
// be ready to go on using the one it passed in.
QCoro::Task<SpotifyAPI::TokenResponse> refreshVia(
    API api, QString refreshToken, QString clientID, CancellationToken cancellation)
{
    SpotifyAPI::TokenResponse response
        = co_await api->refreshAccessToken(std::move(refreshToken), std::move(clientID), std::move(cancellation));
    co_return response;
}

QCoro::Task<SpotifyAPI::UserProfile> currentUserVia(API api, QString token, CancellationToken cancellation)
{
    SpotifyAPI::UserProfile profile = co_await api->getCurrentUser(std::move(token), std::move(cancellation));
    co_return profile;
}

/// The API together with the clock it waits on, so both live as long as any operation.
struct LiveAPI
{
    // Declared before `api` because members are destroyed in reverse order: the clock is still
    // held while the API's destructor runs. The braces in `liveValue()` follow the same order.
    std::shared_ptr<Clock> clock;
    SpotifyAPI api;
};

} // namespace

// The returned function owns a copy of the keychain handle, so it does not depend on the caller's.
// It remembers no credentials between calls.
SpotifyAPI::CredentialProvider SpotifyClient::credentialProvider(ChannelKeychain keychain)
{
    return [keychain]() -> std::optional<SpotifyAPI::ClientCredentials> {
        const std::optional<QString> id = keychain.string(SpotifyKeychainClient::clientIDEntry());
        // Presence is tested first, since an empty optional must not be dereferenced. Without a
        // usable ID the secret is not read at all. An ID of "abc" with an empty secret passes here
        // and ends at the next test, so half a pair is never returned.
        if (!id || id->isEmpty())
            return std::nullopt;
        const std::optional<QString> secret = keychain.string(SpotifyKeychainClient::clientSecretEntry());
        if (!secret || secret->isEmpty())
            return std::nullopt;
        return SpotifyAPI::ClientCredentials { *id, *secret };
    };
}

// Each field's lambda holds its own reference to `api`, which must not be null: the coroutines
// dereference it without a check.
SpotifyClient SpotifyClient::over(std::shared_ptr<SpotifyAPI> api)
{
    SpotifyClient client;
    // This lambda is not a coroutine itself; it copies `api` into the parameter of one. Parameters
    // live in the coroutine's frame, captures only in the function object, so a suspended call can
    // go on after the client is destroyed. Keep `co_await` out of these lambdas, or that no longer
    // holds.
    client.searchByISRC = [api](QString isrc, std::optional<QUuid> trackID, CancellationToken cancellation) {
        return searchByISRCVia(api, std::move(isrc), trackID, std::move(cancellation));
    };
    client.searchByArtistTitle
        = [api](QString artist, QString title, std::optional<QUuid> trackID, CancellationToken cancellation) {
              return searchByArtistTitleVia(api, std::move(artist), std::move(title), trackID, std::move(cancellation));
          };
    client.saveToLibrary
        = [api](QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken cancellation) {
              return libraryVia(api, true, std::move(trackID), std::move(token), internalID, std::move(cancellation));
          };
    // Shares its coroutine with `saveToLibrary`; the `false` alone makes it a removal.
    client.removeFromLibrary
        = [api](QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken cancellation) {
              return libraryVia(api, false, std::move(trackID), std::move(token), internalID, std::move(cancellation));
          };
    client.getUserPlaylists = [api](QString token, CancellationToken cancellation) {
        return playlistsVia(api, std::move(token), std::move(cancellation));
    };
    client.addToPlaylist = [api](QString playlistID, QString trackID, QString token, std::optional<QUuid> internalID,
                               CancellationToken cancellation) {
        return addToPlaylistVia(
            api, std::move(playlistID), std::move(trackID), std::move(token), internalID, std::move(cancellation));
    };
    client.exchangeCode
        = [api](QString code, QString verifier, QString redirectURI, QString clientID, CancellationToken cancellation) {
              return exchangeCodeVia(api, std::move(code), std::move(verifier), std::move(redirectURI),
                  std::move(clientID), std::move(cancellation));
          };
    client.refreshToken = [api](QString token, QString clientID, CancellationToken cancellation) {
        return refreshVia(api, std::move(token), std::move(clientID), std::move(cancellation));
    };
    client.getCurrentUser = [api](QString token, CancellationToken cancellation) {
        return currentUserVia(api, std::move(token), std::move(cancellation));
    };
    return client;
}

// Each call builds a separate API object, so sharing one token and one rate-limit pause depends on
// copying a single result, not on calling this again.
SpotifyClient SpotifyClient::liveValue()
{
    const Settings &settings = Settings::standard();
    const std::shared_ptr<Clock> clock = dependency<WebServiceClock>();
    // Filled by position: API host, accounts host, credential provider, and a last option left at
    // `{}`.
    SpotifyAPI::Options options { hostSetting(settings, SpotifyHosts::apiBaseURL()),
        hostSetting(settings, SpotifyHosts::accountsBaseURL()),
        credentialProvider(ChannelKeychain(ChannelInstanceID(QStringLiteral("spotify")))), {} };
    auto live = std::make_shared<LiveAPI>(LiveAPI { clock, SpotifyAPI(std::move(options), clock) });
    // Aliasing constructor: the pointer is to the `api` member, but the reference count is that of
    // the whole `LiveAPI`, so the clock stays too. A `shared_ptr` made from `&live->api` alone
    // would have its own count and try to delete a member that was never allocated separately.
    return over(std::shared_ptr<SpotifyAPI>(live, &live->api));
}

SpotifyClient SpotifyClient::testValue()
{
    SpotifyClient client;
    // An empty optional means "no match", not a failure. The stubs ignore their arguments, the
    // cancellation token included.
    client.searchByISRC
        = [](QString, std::optional<QUuid>, CancellationToken) { return readyTask(std::optional<TrackResult>()); };
    client.searchByArtistTitle = [](QString, QString, std::optional<QUuid>, CancellationToken) {
        return readyTask(std::optional<TrackResult>());
    };
    client.saveToLibrary = [](QString, QString, std::optional<QUuid>, CancellationToken) { return readyTask(); };
    client.removeFromLibrary = [](QString, QString, std::optional<QUuid>, CancellationToken) { return readyTask(); };
    client.getUserPlaylists
        = [](QString, CancellationToken) { return readyTask(QList<SpotifyAPI::PlaylistSummary>()); };
    client.addToPlaylist
        = [](QString, QString, QString, std::optional<QUuid>, CancellationToken) { return readyTask(); };
    client.exchangeCode = [](QString, QString, QString, QString, CancellationToken) {
        return readyTask(SpotifyAPI::TokenResponse {
            QStringLiteral("test-access-token"), QStringLiteral("test-refresh-token"), 3600 });
    };
    // Handing this `std::nullopt` to a live `storeTokens` leaves the stored refresh token in
    // place.
    client.refreshToken = [](QString, QString, CancellationToken) {
        return readyTask(SpotifyAPI::TokenResponse { QStringLiteral("test-access-token"), std::nullopt, 3600 });
    };
    client.getCurrentUser = [](QString, CancellationToken) {
        return readyTask(SpotifyAPI::UserProfile { QStringLiteral("test-user"), QStringLiteral("Test User") });
    };
    return client;
}

} // namespace tunestead
