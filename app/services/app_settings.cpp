/*
 * Builds a fresh key from a name and a default on each call; renaming one leaves values saved
 * under the old name unread.
 */
#include "app/services/app_settings.h"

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
    return { QStringLiteral("isMenuBarMenuPresented"), false };
}

} // namespace tunestead
