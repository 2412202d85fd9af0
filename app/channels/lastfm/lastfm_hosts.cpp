/*
 * Names the settings that hold the Last.fm addresses, with their defaults, and turns a stored
 * address into a URL.
 */
#include "app/channels/lastfm/lastfm_hosts.h"

#include "app/channels/web_service/web_service_support.h"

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
    // Strict mode makes a malformed address an invalid URL instead of a silently corrected one.
    return QUrl(hostSetting(settings, key), QUrl::StrictMode);
}

} // namespace tunestead::LastFMHosts
