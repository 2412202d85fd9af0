#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tunestead {

class Settings;

/// The settings window's tabs, in their order. The raw values equal the case names; the
/// in-memory shared key "selectedSettingsTab" holds one of them.
enum class SettingsTabID
{
    settings,
    permissions,
    about,
};

namespace settings_tab_id {

inline constexpr std::array<SettingsTabID, 3> allCases = { SettingsTabID::settings, SettingsTabID::permissions,
    SettingsTabID::about };

QString rawValue(SettingsTabID tab);
/// None for any text but the three raw values.
std::optional<SettingsTabID> fromRawValue(const QString &text);

/// The tab "selectedSettingsTab" names among `sharedKeys`; `settings` while it names none.
SettingsTabID selected(const Settings &sharedKeys);
void select(Settings &sharedKeys, SettingsTabID tab);

} // namespace settings_tab_id

} // namespace tunestead
