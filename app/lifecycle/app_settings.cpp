/*
 * Names the shell's settings with the values they have until written; the menu's key comes from
 * MenuBarIcon, so both use one definition.
 */
#include "app/lifecycle/app_settings.h"

#include "app/ui/menu_bar/menu_bar_icon.h"

namespace tunestead {

SettingKey<bool> AppSettings::showWindowOnAppLaunch()
{
    return { QStringLiteral("showWindowOnAppLaunch"), true };
}

SettingKey<bool> AppSettings::hasSeenWelcomeWindow()
{
    return { QStringLiteral("hasSeenWelcomeWindow"), false };
}

SettingKey<bool> AppSettings::isMenuBarMenuPresented()
{
    return MenuBarIcon::isMenuBarMenuPresented();
}

} // namespace tunestead
