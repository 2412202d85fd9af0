/*
 * Gives access to the Spotify account's keychain entries through callable fields. Reads answer at
 * once with an optional, while writes return a task to await. Storing and clearing touch several
 * entries, so they run as free coroutines that own their copy of the keychain handle; the other
 * fields make a single keychain call.
 */
#include "app/channels/spotify/spotify_keychain_client.h"

#include "app/channels/spotify/oauth_token_provider.h"
#include "kit/async/ready_task.h"

namespace tunestead {

namespace {

using Client = SpotifyKeychainClient;

// The writes run one after another, and an exception from one ends the coroutine. The expiry comes
// last, so it is written only after the tokens it belongs to.
QCoro::Task<void> storeTokensIn(
    ChannelKeychain keychain, QString accessToken, std::optional<QString> refreshToken, QDateTime expiresAt)
{
    const auto accessTokenEntry = Client::accessTokenEntry();
    co_await keychain.set(std::move(accessToken), accessTokenEntry);
    // Without a new refresh token the stored entry is left alone, so the earlier one stays usable.
    if (refreshToken) {
        const auto refreshTokenEntry = Client::refreshTokenEntry();
        co_await keychain.set(std::move(*refreshToken), refreshTokenEntry);
    }
    const QString expiry = OAuthTokenProvider::expiryText(expiresAt);
    const auto expiryEntry = Client::tokenExpiresAtEntry();
    co_await keychain.set(expiry, expiryEntry);
}

// The client ID and secret are not in the list: clearing the account leaves the app's own
// credentials for the next sign-in.
QCoro::Task<void> clearAccount(ChannelKeychain keychain)
{
    // Each removal ignores its own failure, so the next always runs.
    for (const QString &entry : { Client::accessTokenEntry(), Client::refreshTokenEntry(),
             Client::tokenExpiresAtEntry(), Client::userIDEntry(), Client::usernameEntry() })
        co_await keychain.removeEntry(entry);
}

} // namespace

SpotifyKeychainClient SpotifyKeychainClient::over(ChannelKeychain keychain)
{
    SpotifyKeychainClient client;
    // Looks only for an access token entry; an expired token still counts, and the refresh token
    // is not consulted.
    client.hasCredentials = [keychain] { return keychain.string(accessTokenEntry()).has_value(); };
    client.storeTokens = [keychain](QString accessToken, std::optional<QString> refreshToken, QDateTime expiresAt) {
        return storeTokensIn(keychain, std::move(accessToken), std::move(refreshToken), std::move(expiresAt));
    };
    client.clearCredentials = [keychain] { return clearAccount(keychain); };
    client.clientID = [keychain] { return keychain.string(clientIDEntry()); };
    client.userID = [keychain] { return keychain.string(userIDEntry()); };
    client.setUserID = [keychain](QString value) { return keychain.set(std::move(value), userIDEntry()); };
    client.username = [keychain] { return keychain.string(usernameEntry()); };
    client.setUsername = [keychain](QString value) { return keychain.set(std::move(value), usernameEntry()); };
    return client;
}

SpotifyKeychainClient SpotifyKeychainClient::liveValue()
{
    return over(ChannelKeychain(ChannelInstanceID(QStringLiteral("spotify"))));
}

// A signed-out account with a client ID set. Writes are not remembered: after `storeTokens`,
// `hasCredentials` still answers false.
SpotifyKeychainClient SpotifyKeychainClient::testValue()
{
    SpotifyKeychainClient client;
    client.hasCredentials = [] { return false; };
    client.storeTokens = [](QString, std::optional<QString>, QDateTime) { return readyTask(); };
    client.clearCredentials = [] { return readyTask(); };
    client.clientID = []() -> std::optional<QString> { return QStringLiteral("test-client-id"); };
    client.userID = []() -> std::optional<QString> { return std::nullopt; };
    client.setUserID = [](QString) { return readyTask(); };
    client.username = []() -> std::optional<QString> { return std::nullopt; };
    client.setUsername = [](QString) { return readyTask(); };
    return client;
}

} // namespace tunestead
