#pragma once

#include "kit/settings/setting_key.h"

#include <QString>

namespace tunestead {

/// Where Spotify lives; settings so a test server can stand in.
namespace SpotifyHosts {

/// "spotifyAPIBaseURL", default "https://api.spotify.com": the Web API (paths below "/v1").
SettingKey<QString> apiBaseURL();
/// "spotifyAccountsBaseURL", default "https://accounts.spotify.com": "/api/token" and "/authorize".
SettingKey<QString> accountsBaseURL();

} // namespace SpotifyHosts

} // namespace tunestead
