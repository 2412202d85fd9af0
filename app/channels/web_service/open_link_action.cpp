/*
 * Builds a track action that looks up the listen's page when performed and hands it to the opener
 * if it is a web address.
 */
#include "app/channels/web_service/open_link_action.h"

#include "app/channels/web_service/web_service_support.h"
#include "kit/async/ready_task.h"

namespace tunestead {

namespace OpenLinkAction {

ChannelTrackAction make(QString label, CopyLinkAction::Test isAvailable, CopyLinkAction::Test isEnabled,
    CopyLinkAction::PageOf page, OpenURLClient opener)
{
    ChannelTrackAction open;
    open.id = QStringLiteral("open");
    open.label = ChannelTrackAction::fixedLabel(std::move(label));
    open.isAvailable = std::move(isAvailable);
    open.isEnabled = std::move(isEnabled);
    // Both callables are captured by copy, as the action outlives this call.
    open.perform = [page, opener](TrackWithContext context) {
        // The page comes from outside data: only a web address is opened.
        if (const std::optional<QUrl> link = page(context); link && isWebAddress(*link))
            opener.open(*link);
        // Reached with or without a page; the opener's result is not passed on.
        return readyTask();
    };
    return open;
}

} // namespace OpenLinkAction

} // namespace tunestead
