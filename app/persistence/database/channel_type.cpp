#include "app/persistence/database/channel_type.h"

namespace tunestead {

QString displayName(ChannelType type)
{
    switch (type) {
    case ChannelType::lastfm:
        return QStringLiteral("Last.fm");
    case ChannelType::listenbrainz:
        return QStringLiteral("ListenBrainz");
    case ChannelType::lbCompatible:
        return QStringLiteral("ListenBrainz-compatible");
    case ChannelType::appleMusic:
        return QStringLiteral("Apple Music");
    case ChannelType::deezer:
        return QStringLiteral("Deezer");
    case ChannelType::files:
        return QStringLiteral("Local Files");
    case ChannelType::shortcuts:
        return QStringLiteral("Shortcuts");
    case ChannelType::activitypub:
        return QStringLiteral("Mastodon / ActivityPub");
    case ChannelType::rocksky:
        return QStringLiteral("Rocksky");
    case ChannelType::customRocksky:
        return QStringLiteral("Custom Rocksky instance");
    case ChannelType::bluesky:
        return QStringLiteral("Bluesky");
    case ChannelType::maloja:
        return QStringLiteral("Maloja");
    case ChannelType::spotify:
        return QStringLiteral("Spotify");
    }
    return {};
}

QSet<ChannelCapability> capabilities(ChannelType type)
{
    using C = ChannelCapability;
    switch (type) {
    case ChannelType::lastfm:
        return { C::publishing, C::enrichment, C::nowPlaying, C::trackActions, C::feedback };
    case ChannelType::listenbrainz:
        return { C::publishing, C::enrichment, C::nowPlaying, C::trackActions, C::feedback, C::deletion };
    case ChannelType::lbCompatible:
        return { C::publishing, C::nowPlaying, C::feedback, C::deletion };
    case ChannelType::appleMusic:
        return { C::trackActions };
    case ChannelType::deezer:
        return { C::enrichment, C::trackActions };
    case ChannelType::files:
    case ChannelType::shortcuts:
    case ChannelType::activitypub:
    case ChannelType::bluesky:
    case ChannelType::maloja:
        return { C::publishing };
    case ChannelType::rocksky:
        return { C::publishing, C::enrichment, C::nowPlaying, C::trackActions };
    case ChannelType::customRocksky:
        return { C::publishing, C::nowPlaying };
    case ChannelType::spotify:
        return { C::enrichment, C::trackActions, C::feedback };
    }
    return {};
}

} // namespace tunestead
