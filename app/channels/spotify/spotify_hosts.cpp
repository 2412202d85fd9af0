#include "app/channels/spotify/spotify_hosts.h"

#include "kit/settings/settings.h"

namespace tunestead::SpotifyHosts {

SettingKey<QString> apiBaseURL()
{
    return { QStringLiteral("spotifyAPIBaseURL"), QStringLiteral("https://api.spotify.com") };
}

SettingKey<QString> accountsBaseURL()
{
    return { QStringLiteral("spotifyAccountsBaseURL"), QStringLiteral("https://accounts.spotify.com") };
}

QString baseURL(const Settings &settings, const SettingKey<QString> &key)
{
    QString text = settings.value(key).trimmed();
    if (text.isEmpty())
        text = key.defaultValue;
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace tunestead::SpotifyHosts
