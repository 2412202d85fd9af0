/*
 * Picks the settings widget for a channel instance by its channel type. The function here builds
 * no page itself: it returns a closure that keeps its own copy of the page environment and can be
 * called again for each instance to show. A call makes one new page, moves the send callback into
 * it and, for the types with a case of their own, passes the environment along. Types without a
 * case end in the basic page, so the result is never null.
 */
#include "app/ui/channel_pages/channel_pages.h"

#include "app/ui/channel_pages/activity_pub_settings_page.h"
#include "app/ui/channel_pages/apple_music_settings_page.h"
#include "app/ui/channel_pages/bluesky_settings_page.h"
#include "app/ui/channel_pages/custom_rocksky_settings_page.h"
#include "app/ui/channel_pages/deezer_settings_page.h"
#include "app/ui/channel_pages/files_settings_page.h"
#include "app/ui/channel_pages/lastfm_settings_page.h"
#include "app/ui/channel_pages/lb_compatible_settings_page.h"
#include "app/ui/channel_pages/listen_brainz_settings_page.h"
#include "app/ui/channel_pages/maloja_settings_page.h"
#include "app/ui/channel_pages/rocksky_settings_page.h"
#include "app/ui/channel_pages/shortcuts_settings_page.h"
#include "app/ui/channel_pages/spotify_settings_page.h"
#include "app/ui/main_window/basic_channel_page.h"

namespace tunestead {

ChannelSettingsPageFactory channelSettingsPageFactory(ChannelPageEnvironment environment)
{
    // The environment is captured by copy because the parameter is gone once the function returns.
    // The return type is spelled out because the branches return pointers to different classes,
    // which a deduced return type would not accept.
    return [environment](const ChannelInstance &instance, ChannelSettingsPage::Send send) -> ChannelSettingsPage * {
        switch (instance.channelType) {
        case ChannelType::listenbrainz:
            return new ListenBrainzSettingsPage(instance, std::move(send), environment);
        case ChannelType::lbCompatible:
            return new LBCompatibleSettingsPage(instance, std::move(send), environment);
        case ChannelType::maloja:
            return new MalojaSettingsPage(instance, std::move(send), environment);
        case ChannelType::rocksky:
            return new RockskySettingsPage(instance, std::move(send), environment);
        case ChannelType::customRocksky:
            return new CustomRockskySettingsPage(instance, std::move(send), environment);
        case ChannelType::lastfm:
            return new LastFMSettingsPage(instance, std::move(send), environment);
        case ChannelType::spotify:
            return new SpotifySettingsPage(instance, std::move(send), environment);
        case ChannelType::files:
            return new FilesSettingsPage(instance, std::move(send), environment);
        case ChannelType::shortcuts:
            return new ShortcutsSettingsPage(instance, std::move(send), environment);
        case ChannelType::appleMusic:
            return new AppleMusicSettingsPage(instance, std::move(send), environment);
        case ChannelType::deezer:
            return new DeezerSettingsPage(instance, std::move(send), environment);
        case ChannelType::activitypub:
            return new ActivityPubSettingsPage(instance, std::move(send), environment);
        case ChannelType::bluesky:
            return new BlueskySettingsPage(instance, std::move(send), environment);
        // Leaves the switch so that the fallback below serves the types not listed, among them a
        // new type that has not been given a case.
        default:
            break;
        }
        // No parent is passed to the page, so the caller must give it one or delete it.
        return new BasicChannelPage(instance, std::move(send));
    };
}

} // namespace tunestead
