#include "app/ui/channel_pages/channel_pages.h"

#include "app/ui/channel_pages/activity_pub_settings_page.h"
#include "app/ui/channel_pages/bluesky_settings_page.h"
#include "app/ui/channel_pages/listen_brainz_settings_page.h"
#include "app/ui/main_window/basic_channel_page.h"

namespace tunestead {

ChannelSettingsPageFactory channelSettingsPageFactory(ChannelPageEnvironment environment)
{
    return [environment](const ChannelInstance &instance, ChannelSettingsPage::Send send) -> ChannelSettingsPage * {
        switch (instance.channelType) {
        case ChannelType::listenbrainz:
            return new ListenBrainzSettingsPage(instance, std::move(send), environment);
        case ChannelType::activitypub:
            return new ActivityPubSettingsPage(instance, std::move(send), environment);
        case ChannelType::bluesky:
            return new BlueskySettingsPage(instance, std::move(send), environment);
        default:
            break;
        }
        return new BasicChannelPage(instance, std::move(send));
    };
}

} // namespace tunestead
