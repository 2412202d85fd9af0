/*
 * Holds the names of a Spotify instance's keychain entries and tests whether the four needed ones
 * are filled.
 */
#include "app/channels/spotify_credentials.h"

#include "app/channels/channel_keychain.h"

namespace tunestead {

// These texts are the lookup keys themselves: after changing one, values stored under the old name
// are no longer found.
QString SpotifyCredentials::clientIDEntry()
{
    return QStringLiteral("clientID");
}

QString SpotifyCredentials::clientSecretEntry()
{
    return QStringLiteral("clientSecret");
}

QString SpotifyCredentials::accessTokenEntry()
{
    return QStringLiteral("accessToken");
}

QString SpotifyCredentials::refreshTokenEntry()
{
    return QStringLiteral("refreshToken");
}

QString SpotifyCredentials::tokenExpiresAtEntry()
{
    return QStringLiteral("tokenExpiresAt");
}

QString SpotifyCredentials::userIDEntry()
{
    return QStringLiteral("userID");
}

QString SpotifyCredentials::usernameEntry()
{
    return QStringLiteral("username");
}

bool SpotifyCredentials::areStored(const ChannelKeychain &keychain)
{
    // The expiry, user ID and username are left out, so their absence does not make the result
    // false.
    for (const QString &entry : { clientIDEntry(), clientSecretEntry(), accessTokenEntry(), refreshTokenEntry() }) {
        const std::optional<QString> value = keychain.string(entry);
        if (!value || value->isEmpty())
            return false;
    }
    return true;
}

} // namespace tunestead
