#pragma once

#include "kit/settings/setting_key.h"

#include <QString>

namespace tunestead {

/// The settings and keychain entries of the recognition service the live session asks.
struct RecognitionServiceSettings
{
    RecognitionServiceSettings() = delete;

    /// "recognitionService", "audd": which service recognizes the samples, "audd" or "acrcloud".
    static SettingKey<QString> recognitionService();
    /// "recognitionSampleSeconds", 10: the length of each sample, 1 to 12 seconds (AudD takes no
    /// longer samples).
    static SettingKey<int> recognitionSampleSeconds();
    /// "auddHost", "https://api.audd.io": the AudD API.
    static SettingKey<QString> auddHost();
    /// "acrcloudHost", empty: the identification host of the ACRCloud project, like
    /// "identify-eu-west-1.acrcloud.com".
    static SettingKey<QString> acrcloudHost();

    static constexpr int shortestSampleSeconds = 1;
    static constexpr int longestSampleSeconds = 12;
    /// The setting, kept within the lengths the services take.
    static int clampedSampleSeconds(int seconds);

    static QString auddServiceName() { return QStringLiteral("audd"); }
    static QString acrcloudServiceName() { return QStringLiteral("acrcloud"); }

    /// The keychain service of the recognition credentials (no channel instance owns them).
    static QString keychainService() { return QStringLiteral(TUNESTEAD_BUNDLE_ID ".recognition"); }
    static QString auddTokenAccount() { return QStringLiteral("auddToken"); }
    static QString acrAccessKeyAccount() { return QStringLiteral("acrAccessKey"); }
    static QString acrSecretAccount() { return QStringLiteral("acrSecret"); }

    /// What leaves the computer, for every text that speaks of privacy.
    static QString privacyNote();
};

} // namespace tunestead
