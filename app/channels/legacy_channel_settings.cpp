/*
 * Ties the name of each older channel setting to the default used with it, building a new
 * `SettingKey` on every call and touching no storage itself. The strings are the link to values
 * already saved, so renaming one would make its old value unreachable.
 */
#include "app/channels/legacy_channel_settings.h"

namespace tunestead::LegacyChannelSettings {

SettingKey<bool> lastFMAutoScrobble()
{
    return { QStringLiteral("lastFMAutoScrobble"), true };
}

SettingKey<bool> listenBrainzAutoScrobble()
{
    return { QStringLiteral("listenBrainzAutoScrobble"), true };
}

SettingKey<bool> lbCompatible1AutoScrobble()
{
    return { QStringLiteral("lbCompatible1AutoScrobble"), true };
}

SettingKey<QString> lbCompatible1BaseURL()
{
    return { QStringLiteral("lbCompatible1BaseURL"), QString() };
}

SettingKey<QString> lbCompatible1DisplayName()
{
    return { QStringLiteral("lbCompatible1DisplayName"), QString() };
}

SettingKey<bool> filesExportJSONL()
{
    return { QStringLiteral("filesExportJSONL"), true };
}

// The two export formats differ in their defaults: JSONL is on and CSV is off.
SettingKey<bool> filesExportCSV()
{
    return { QStringLiteral("filesExportCSV"), false };
}

SettingKey<QString> filesExportFolderBookmark()
{
    return { QStringLiteral("filesExportFolderBookmark"), QString() };
}

SettingKey<bool> shortcutsAutoSend()
{
    return { QStringLiteral("shortcutsAutoSend"), false };
}

SettingKey<QString> shortcutsAutoWorkflow()
{
    return { QStringLiteral("shortcutsAutoWorkflow"), QString() };
}

SettingKey<QString> shortcutsManualWorkflow()
{
    return { QStringLiteral("shortcutsManualWorkflow"), QString() };
}

SettingKey<QString> shortcutsOnLikeWorkflow()
{
    return { QStringLiteral("shortcutsOnLikeWorkflow"), QString() };
}

SettingKey<QString> shortcutsOnUnlikeWorkflow()
{
    return { QStringLiteral("shortcutsOnUnlikeWorkflow"), QString() };
}

SettingKey<QString> shortcutsOnForgetWorkflow()
{
    return { QStringLiteral("shortcutsOnForgetWorkflow"), QString() };
}

SettingKey<bool> activityPubAutoPostEnabled()
{
    return { QStringLiteral("activityPubAutoPostEnabled"), false };
}

SettingKey<QString> activityPubAutoTemplate()
{
    // The parts in double braces are ordinary text at this point; nothing here fills them in. The
    // doubled line breaks put a blank line between the title line, the link and the hashtags.
    return { QStringLiteral("activityPubAutoTemplate"),
        QStringLiteral("🎵 {{title}} by {{artist}}\n\n{{appleMusicURL}}\n\n#NowPlaying #Tunestead") };
}

} // namespace tunestead::LegacyChannelSettings
