#pragma once

#include "kit/settings/setting_key.h"

#include <QString>

namespace tunestead {

/// Where the public ListenBrainz service lives; settings so a mirror or a test server can stand in.
namespace ListenBrainzHosts {

/// "listenBrainzAPIBaseURL", default "https://api.listenbrainz.org".
SettingKey<QString> apiBaseURL();
/// "listenBrainzSiteURL", default "https://listenbrainz.org": recording and search pages.
SettingKey<QString> siteURL();

} // namespace ListenBrainzHosts

} // namespace tunestead
