#pragma once

#include "kit/settings/setting_key.h"

#include <QString>

namespace tunestead {

/// The per-type channel settings of the versions before channel instances, under the names those
/// versions stored them. The launch migration turns them into each type's configuration; the
/// diagnostics sections and the type-level configured checks still read them.
namespace LegacyChannelSettings {

/// "lastFMAutoScrobble", true.
SettingKey<bool> lastFMAutoScrobble();
/// "listenBrainzAutoScrobble", true.
SettingKey<bool> listenBrainzAutoScrobble();
/// "lbCompatible1AutoScrobble", true.
SettingKey<bool> lbCompatible1AutoScrobble();
/// "lbCompatible1BaseURL", empty: the server of the ListenBrainz-compatible instance saved last.
SettingKey<QString> lbCompatible1BaseURL();
/// "lbCompatible1DisplayName", empty: the display name of the ListenBrainz-compatible type.
SettingKey<QString> lbCompatible1DisplayName();
/// "filesExportJSONL", true.
SettingKey<bool> filesExportJSONL();
/// "filesExportCSV", false.
SettingKey<bool> filesExportCSV();
/// "filesExportFolderBookmark", empty: the export folder, kept by `ExportsFolderAccess`.
SettingKey<QString> filesExportFolderBookmark();
/// "shortcutsAutoSend", false.
SettingKey<bool> shortcutsAutoSend();
/// "shortcutsAutoWorkflow", empty.
SettingKey<QString> shortcutsAutoWorkflow();
/// "shortcutsManualWorkflow", empty.
SettingKey<QString> shortcutsManualWorkflow();
/// "shortcutsOnLikeWorkflow", empty.
SettingKey<QString> shortcutsOnLikeWorkflow();
/// "shortcutsOnUnlikeWorkflow", empty.
SettingKey<QString> shortcutsOnUnlikeWorkflow();
/// "shortcutsOnForgetWorkflow", empty.
SettingKey<QString> shortcutsOnForgetWorkflow();
/// "activityPubAutoPostEnabled", false.
SettingKey<bool> activityPubAutoPostEnabled();
/// "activityPubAutoTemplate": the post template of automatic Mastodon posts.
SettingKey<QString> activityPubAutoTemplate();

} // namespace LegacyChannelSettings

} // namespace tunestead
