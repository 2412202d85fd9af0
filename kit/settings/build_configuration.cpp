/*
 * Pairs each build-time credential with a setting name, so Settings::value() gives the stored text
 * when there is one and the compiled-in text otherwise.
 */
#include "kit/settings/build_configuration.h"

namespace tunestead::BuildConfiguration {

SettingKey<QString> lastFMAPIKey()
{
    return { QStringLiteral("lastFMAPIKey"), QStringLiteral(TUNESTEAD_LASTFM_API_KEY) };
}

SettingKey<QString> lastFMSharedSecret()
{
    return { QStringLiteral("lastFMSharedSecret"), QStringLiteral(TUNESTEAD_LASTFM_SHARED_SECRET) };
}

SettingKey<QString> errorTrackingDSN()
{
    return { QStringLiteral("errorTrackingDSN"), QStringLiteral(TUNESTEAD_ERROR_TRACKING_DSN) };
}

} // namespace tunestead::BuildConfiguration
