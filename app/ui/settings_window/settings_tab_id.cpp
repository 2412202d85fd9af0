/*
 * Turns tabs into stored texts and back, and keeps the selected tab under one key of the settings
 * it is given. Reading and writing share `rawValue`, so what `select` writes `selected` finds
 * again.
 */
#include "app/ui/settings_window/settings_tab_id.h"

#include "app/music_recognition/recognition_settings.h"
#include "kit/settings/settings.h"

namespace tunestead::settings_tab_id {

QString rawValue(SettingsTabID tab)
{
    switch (tab) {
    case SettingsTabID::settings:
        return QStringLiteral("settings");
    case SettingsTabID::permissions:
        return QStringLiteral("permissions");
    case SettingsTabID::about:
        break;
    }
    return QStringLiteral("about");
}

std::optional<SettingsTabID> fromRawValue(const QString &text)
{
    for (const SettingsTabID tab : allCases) {
        // The match is exact: "about" gives the About tab, "About" gives none.
        if (rawValue(tab) == text)
            return tab;
    }
    return std::nullopt;
}

SettingsTabID selected(const Settings &sharedKeys)
{
    return fromRawValue(sharedKeys.value(RecognitionSettings::selectedSettingsTab())).value_or(SettingsTabID::settings);
}

void select(Settings &sharedKeys, SettingsTabID tab)
{
    sharedKeys.setValue(RecognitionSettings::selectedSettingsTab(), rawValue(tab));
}

} // namespace tunestead::settings_tab_id
