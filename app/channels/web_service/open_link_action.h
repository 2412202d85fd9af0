#pragma once

#include "app/channels/web_service/copy_link_action.h"
#include "app/dependencies/open_url_client.h"

namespace tunestead {

/// The "open" track action of the channel types whose listens have a page on the service.
namespace OpenLinkAction {

/// Identifier "open", `label`, no symbol; opens the page through `opener` when it is an http or
/// https address (the page comes from outside data). Without such a page it does nothing.
ChannelTrackAction make(QString label, CopyLinkAction::Test isAvailable, CopyLinkAction::Test isEnabled,
    CopyLinkAction::PageOf page, OpenURLClient opener);

} // namespace OpenLinkAction

} // namespace tunestead
