/*
 * Builds, on every call, a setting key that pairs a name with the public Spotify host as its
 * default.
 */
#include "app/channels/spotify/spotify_hosts.h"

namespace tunestead::SpotifyHosts {

SettingKey<QString> apiBaseURL()
{
    return { QStringLiteral("spotifyAPIBaseURL"), QStringLiteral("https://api.spotify.com") };
}

SettingKey<QString> accountsBaseURL()
{
    return { QStringLiteral("spotifyAccountsBaseURL"), QStringLiteral("https://accounts.spotify.com") };
}

} // namespace tunestead::SpotifyHosts
