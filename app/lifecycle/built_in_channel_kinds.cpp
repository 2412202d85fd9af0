/*
 * Calls one static factory per channel type and returns the resulting kinds in a fixed order.
 * Nothing is cached here: each call runs all the factories again, so a caller that needs one
 * stable set has to keep the list it received.
 */
#include "app/lifecycle/built_in_channel_kinds.h"

#include "app/channels/activitypub/activity_pub_channel.h"
#include "app/channels/apple_music/apple_music_channel.h"
#include "app/channels/bluesky/bluesky_channel.h"
#include "app/channels/custom_rocksky/custom_rocksky_channel.h"
#include "app/channels/deezer/deezer_channel.h"
#include "app/channels/files/files_channel.h"
#include "app/channels/lastfm/lastfm_channel_kind.h"
#include "app/channels/lb_compatible/lb_compatible1_channel.h"
#include "app/channels/listenbrainz/listen_brainz_channel_kind.h"
#include "app/channels/maloja/maloja_channel.h"
#include "app/channels/rocksky/rocksky_channel_kind.h"
#include "app/channels/shortcuts/shortcuts_channel.h"
#include "app/channels/spotify/spotify_channel.h"

namespace tunestead {

QList<ChannelKindPointer> builtInChannelKinds()
{
    // The braces make the factories run left to right, in list order. A new channel type needs its
    // include above and an entry here.
    return { ListenBrainzChannelKind::make(), LBCompatible1ChannelKind::make(), LastFMChannelKind::make(),
        RockskyChannelKind::make(), CustomRockskyChannelKind::make(), MalojaChannelKind::make(),
        FilesChannelKind::make(), ActivityPubChannelKind::make(), SpotifyChannelKind::make(),
        BlueskyChannelKind::make(), ShortcutsChannelKind::make(), AppleMusicChannel::makeKind(),
        DeezerChannel::makeKind() };
}

} // namespace tunestead
