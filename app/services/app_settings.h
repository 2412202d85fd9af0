#pragma once

#include "kit/settings/setting_key.h"

namespace tunestead {

/// The user defaults and in-memory shared keys the start-up reads and the windows write.
struct AppSettings
{
    AppSettings() = delete;

    /// "showWindowOnAppLaunch", true: the main window comes up shortly after launch.
    static SettingKey<bool> showWindowOnAppLaunch();
    /// "hasSeenWelcomeWindow", false: the welcome window opens shortly after launch while unset.
    static SettingKey<bool> hasSeenWelcomeWindow();
    /// "isMenuBarMenuPresented" among the in-memory shared keys: whether the tray menu is open.
    static SettingKey<bool> isMenuBarMenuPresented();
};

} // namespace tunestead
