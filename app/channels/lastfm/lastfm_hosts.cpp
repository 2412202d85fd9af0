#include "app/channels/lastfm/lastfm_hosts.h"

#include "kit/settings/settings.h"

namespace tunestead::LastFMHosts {

SettingKey<QString> apiBaseURL()
{
    return { QStringLiteral("lastFMAPIBaseURL"), QStringLiteral("https://ws.audioscrobbler.com") };
}

SettingKey<QString> websiteURL()
{
    return { QStringLiteral("lastFMWebsiteURL"), QStringLiteral("https://www.last.fm") };
}

QUrl baseURL(const Settings &settings, const SettingKey<QString> &key)
{
    QString text = settings.value(key).trimmed();
    if (text.isEmpty())
        text = key.defaultValue;
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text, QUrl::StrictMode);
}

} // namespace tunestead::LastFMHosts
