#pragma once

#include "app/channels/bluesky_templates.h"
#include "app/persistence/database/track_with_context.h"

namespace tunestead {

class PostDialogWindow;
class Settings;

/// The window in which the user posts one listen by hand to the connected Bluesky account: the
/// manual template of the Bluesky instance ("manualTemplate", the default one while it is missing
/// or empty), a preview, Cancel and Post. A successful post stores the edited template in the
/// instance, records the post's record URI as the listen's publication and closes the window.
class BlueskyPostDialog
{
public:
    BlueskyPostDialog() = delete;

    /// Closes an open one, then opens a new dialog for the listen. GUI thread.
    static void show(const TrackWithContext &track);
    static void dismiss();
    /// The open dialog, or null.
    static PostDialogWindow *window();

    /// The window for a listen, not yet shown; `settings` holds "showHints". The clients and
    /// the channel registry come from the dependency container.
    static PostDialogWindow *makeWindow(const TrackWithContext &track, Settings &settings);

    static QString manualTemplateKey() { return BlueskyTemplates::manualTemplateKey(); }
    static int characterLimit() { return 300; }
    static QString sessionExpiredMessage()
    {
        return QStringLiteral("Session expired. Please reconnect in Bluesky channel settings.");
    }
};

} // namespace tunestead
