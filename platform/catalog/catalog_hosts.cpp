/*
 * Pairs the name of each catalog setting with its default address; each call builds a new key, and
 * no state is kept here.
 */
#include "platform/catalog/catalog_hosts.h"

namespace tunestead::CatalogHosts {

SettingKey<QString> iTunesBaseURL()
{
    return { QStringLiteral("iTunesBaseURL"), QStringLiteral("https://itunes.apple.com") };
}

SettingKey<QString> musicBrainzBaseURL()
{
    return { QStringLiteral("musicBrainzBaseURL"), QStringLiteral("https://musicbrainz.org") };
}

SettingKey<QString> musicBrainzContactURL()
{
    return { QStringLiteral("musicBrainzContactURL"), QStringLiteral("https://tunestead.org") };
}

} // namespace tunestead::CatalogHosts
