#pragma once

#include "app/persistence/database/track_with_context.h"
#include "kit/settings/setting_key.h"

namespace tunestead {

class PostDialogWindow;
class Settings;

/// The window in which the user posts one listen by hand to the connected Mastodon-compatible
/// server: the remembered manual template, a visibility menu starting from "activityPubVisibility",
/// a preview, Cancel and Post. A successful post remembers the edited template and closes the
/// window; a status posted by hand is no publication of the listen.
class ActivityPubPostDialog
{
public:
    ActivityPubPostDialog() = delete;

    /// Closes an open one, then opens a new dialog for the listen. GUI thread.
    static void show(const TrackWithContext &track);
    static void dismiss();
    /// The open dialog, or null.
    static PostDialogWindow *window();

    /// The window for a listen, not yet shown. `defaults` holds the manual template, the default
    /// visibility and "showHints"; the clients come from the dependency container.
    static PostDialogWindow *makeWindow(const TrackWithContext &track, Settings &defaults);

    /// "activityPubManualTemplate"; written only by a successful post of this dialog.
    static SettingKey<QString> manualTemplateKey();
    static int characterLimit() { return 500; }
    static QString notConnectedMessage() { return QStringLiteral("Not connected to any server"); }
};

} // namespace tunestead
