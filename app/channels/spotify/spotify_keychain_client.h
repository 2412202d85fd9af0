#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/spotify_credentials.h"

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// The account data of a Spotify instance in its keychain, as the sign-in and the settings page
/// keep it. Reads answer at once (none, or false, when the entry is missing or unreadable);
/// writes reach the keyring and are awaited, and fail with the keychain's error.
struct SpotifyKeychainClient
{
    /// An "accessToken" entry can be read (an empty text counts); no other entry is looked at.
    std::function<bool()> hasCredentials;
    /// Writes "accessToken", then "refreshToken" when one is given (else the stored one stays),
    /// then "tokenExpiresAt" as expiry text. The first failing write ends it; earlier ones stay.
    std::function<QCoro::Task<void>(QString accessToken, std::optional<QString> refreshToken, QDateTime expiresAt)>
        storeTokens;
    /// Deletes "accessToken", "refreshToken", "tokenExpiresAt", "userID" and "username"; never
    /// fails. The client ID and secret stay.
    std::function<QCoro::Task<void>()> clearCredentials;
    std::function<std::optional<QString>()> clientID;
    std::function<std::optional<QString>()> userID;
    std::function<QCoro::Task<void>(QString)> setUserID;
    std::function<std::optional<QString>()> username;
    std::function<QCoro::Task<void>(QString)> setUsername;

    static constexpr const char *dependencyName = "spotifyKeychainClient";
    /// Over the keychain of the instance "spotify".
    static SpotifyKeychainClient liveValue();
    /// Inert: no credentials, a placeholder client ID, writes and clearing do nothing.
    static SpotifyKeychainClient testValue();

    static SpotifyKeychainClient over(ChannelKeychain keychain);

    static QString clientIDEntry() { return SpotifyCredentials::clientIDEntry(); }
    static QString clientSecretEntry() { return SpotifyCredentials::clientSecretEntry(); }
    static QString accessTokenEntry() { return SpotifyCredentials::accessTokenEntry(); }
    static QString refreshTokenEntry() { return SpotifyCredentials::refreshTokenEntry(); }
    static QString tokenExpiresAtEntry() { return SpotifyCredentials::tokenExpiresAtEntry(); }
    static QString userIDEntry() { return SpotifyCredentials::userIDEntry(); }
    static QString usernameEntry() { return SpotifyCredentials::usernameEntry(); }
};

} // namespace tunestead
