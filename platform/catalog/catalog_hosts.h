#pragma once

#include "kit/settings/setting_key.h"

#include <QString>

namespace tunestead {

/// Where the online music catalog lives; settings so a mirror or a test server can stand in.
namespace CatalogHosts {

/// "iTunesBaseURL", default "https://itunes.apple.com": look-up by identifier and search.
SettingKey<QString> iTunesBaseURL();
/// "musicBrainzBaseURL", default "https://musicbrainz.org": look-up by ISRC.
SettingKey<QString> musicBrainzBaseURL();
/// "musicBrainzContactURL", default "https://tunestead.org": named in the User-Agent, as
/// MusicBrainz asks every client to say how its developers can be reached.
SettingKey<QString> musicBrainzContactURL();

} // namespace CatalogHosts

} // namespace tunestead
