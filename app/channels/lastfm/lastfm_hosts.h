#pragma once

#include "kit/settings/setting_key.h"

#include <QString>
#include <QUrl>

namespace tunestead {

class Settings;

/// Where Last.fm lives; settings so a test server or a mirror can stand in.
namespace LastFMHosts {

/// "lastFMAPIBaseURL", default "https://ws.audioscrobbler.com": the web API (path "/2.0/").
SettingKey<QString> apiBaseURL();
/// "lastFMWebsiteURL", default "https://www.last.fm": the authorization page.
SettingKey<QString> websiteURL();

/// The setting's address with white space and trailing slashes dropped.
QUrl baseURL(const Settings &settings, const SettingKey<QString> &key);

} // namespace LastFMHosts

} // namespace tunestead
