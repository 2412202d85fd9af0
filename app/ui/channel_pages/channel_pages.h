#pragma once

#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/main_window/channel_settings_page.h"

namespace tunestead {

/// The settings page of each channel type, for the main window's detail pane. A type without a
/// page of its own yet gets the basic page.
ChannelSettingsPageFactory channelSettingsPageFactory(ChannelPageEnvironment environment = {});

} // namespace tunestead
