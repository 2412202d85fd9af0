#pragma once

#include "kit/settings/setting_key.h"

#include <QString>

namespace tunestead {

/// Where the public Rocksky service lives; settings so a test server can stand in.
namespace RockskyHosts {

/// "rockskyAPIBaseURL", default "https://audioscrobbler.rocksky.app": the scrobbling API.
SettingKey<QString> apiBaseURL();
/// "rockskyXRPCBaseURL", default "https://api.rocksky.app": the record queries.
SettingKey<QString> xrpcBaseURL();
/// "rockskySiteURL", default "https://rocksky.app": the scrobble pages.
SettingKey<QString> siteURL();

} // namespace RockskyHosts

} // namespace tunestead
