/*
 * Builds the setting keys for the ListenBrainz API and site addresses, each pairing a setting name
 * with its public default.
 */
#include "app/channels/listenbrainz/listen_brainz_hosts.h"

namespace tunestead::ListenBrainzHosts {

SettingKey<QString> apiBaseURL()
{
    return { QStringLiteral("listenBrainzAPIBaseURL"), QStringLiteral("https://api.listenbrainz.org") };
}

SettingKey<QString> siteURL()
{
    return { QStringLiteral("listenBrainzSiteURL"), QStringLiteral("https://listenbrainz.org") };
}

} // namespace tunestead::ListenBrainzHosts
