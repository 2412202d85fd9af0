/*
 * Builds each settings key from its name and default at every call, so readers and writers share
 * both; changing a name would leave values stored under the old one unread.
 */
#include "app/music_recognition/recognition_settings.h"

namespace tunestead {

SettingKey<double> RecognitionSettings::minimumConfidence()
{
    return { QStringLiteral("minimumConfidence"), 0.5 };
}

SettingKey<double> RecognitionSettings::deduplicationWindow()
{
    return { QStringLiteral("deduplicationWindow"), 300.0 };
}

SettingKey<bool> RecognitionSettings::startListeningOnLaunch()
{
    return { QStringLiteral("startListeningOnLaunch"), false };
}

SettingKey<QString> RecognitionSettings::selectedSettingsTab()
{
    return { QStringLiteral("selectedSettingsTab"), QStringLiteral("settings") };
}

} // namespace tunestead
