#pragma once

#include "kit/settings/setting_key.h"

namespace tunestead {

/// The user defaults of recognition. Read at every use, so a change applies to the next hearing.
struct RecognitionSettings
{
    RecognitionSettings() = delete;

    /// "minimumConfidence", 0.5: a hearing whose confidence is below it is rejected.
    static SettingKey<double> minimumConfidence();
    /// "deduplicationWindow", 300 seconds: a confirmed song whose track was the last one heard
    /// at most this long ago is not saved again.
    static SettingKey<double> deduplicationWindow();
    /// "startListeningOnLaunch", false: recognition starts at the end of the start-up task.
    static SettingKey<bool> startListeningOnLaunch();
    /// "selectedSettingsTab" among the in-memory shared keys: the settings window's tab, by its
    /// raw value ("settings", "permissions", "about").
    static SettingKey<QString> selectedSettingsTab();
};

} // namespace tunestead
