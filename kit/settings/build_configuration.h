#pragma once

#include "kit/settings/setting_key.h"

namespace tunestead {

/// Values the build may carry (CMake cache variables of the same names, empty by default and
/// never committed). Each is a setting whose default is the built-in value, so the settings file
/// can supply one as well. They are credentials of the application: never log them.
namespace BuildConfiguration {

/// TUNESTEAD_LASTFM_API_KEY.
SettingKey<QString> lastFMAPIKey();
/// TUNESTEAD_LASTFM_SHARED_SECRET.
SettingKey<QString> lastFMSharedSecret();
/// TUNESTEAD_ERROR_TRACKING_DSN; empty means error tracking is off.
SettingKey<QString> errorTrackingDSN();

} // namespace BuildConfiguration

} // namespace tunestead
