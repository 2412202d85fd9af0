#pragma once

#include "kit/settings/setting_key.h"

#include <QString>

namespace tunestead {

class Settings;

/// Where Spotify lives; settings so a test server can stand in.
namespace SpotifyHosts {

/// "spotifyAPIBaseURL", default "https://api.spotify.com": the Web API (paths below "/v1").
SettingKey<QString> apiBaseURL();
/// "spotifyAccountsBaseURL", default "https://accounts.spotify.com": "/api/token" and "/authorize".
SettingKey<QString> accountsBaseURL();

/// The setting's address, trimmed, without slashes at its end; the default when it is blank.
QString baseURL(const Settings &settings, const SettingKey<QString> &key);

} // namespace SpotifyHosts

} // namespace tunestead
