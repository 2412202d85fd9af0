/*
 * Pairs the name each recognition setting is stored under with its default value, and holds the
 * limit on sample length and the privacy text.
 */
#include "platform/recognition/recognition_service_settings.h"

#include <algorithm>

namespace tunestead {

SettingKey<QString> RecognitionServiceSettings::recognitionService()
{
    return { QStringLiteral("recognitionService"), auddServiceName() };
}

SettingKey<int> RecognitionServiceSettings::recognitionSampleSeconds()
{
    return { QStringLiteral("recognitionSampleSeconds"), 10 };
}

SettingKey<QString> RecognitionServiceSettings::auddHost()
{
    return { QStringLiteral("auddHost"), QStringLiteral("https://api.audd.io") };
}

SettingKey<QString> RecognitionServiceSettings::acrcloudHost()
{
    return { QStringLiteral("acrcloudHost"), QString() };
}

// Both bounds are allowed: 0 gives 1, 12 stays 12 and 30 gives 12. The key itself sets no range,
// so code that reads the setting has to call this.
int RecognitionServiceSettings::clampedSampleSeconds(int seconds)
{
    return std::clamp(seconds, shortestSampleSeconds, longestSampleSeconds);
}

QString RecognitionServiceSettings::privacyNote()
{
    return QStringLiteral("Only short audio samples go to the recognition service you chose, and only while "
                          "listening is on.");
}

} // namespace tunestead
