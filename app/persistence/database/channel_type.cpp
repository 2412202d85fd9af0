/*
 * Holds the fixed tables behind each channel type: its two names and its set of capabilities. Both
 * are switches over the enum, so a new type needs a case in namesOf() and another in
 * capabilities(). Without them it would have empty names and no capabilities.
 */
#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/channel_type_names.h"

namespace tunestead {

namespace {

struct Names
{
    /// What the user sees for the type wherever types are listed.
    const char *displayName;
    /// What heads the type's actions (the channel kinds' `defaultDisplayName`).
    const char *ownName;
};

// There is no default case, which lets a compiler that checks enum switches point out a type that
// was left out.
Names namesOf(ChannelType type)
{
    switch (type) {
    case ChannelType::lastfm:
        return { "Last.fm", "Last.fm" };
    case ChannelType::listenbrainz:
        return { "ListenBrainz", "ListenBrainz" };
    case ChannelType::lbCompatible:
        return { "ListenBrainz-compatible", "ListenBrainz-compatible" };
    case ChannelType::appleMusic:
        return { "Apple Music", "Apple Music" };
    case ChannelType::deezer:
        return { "Deezer", "Deezer" };
    case ChannelType::files:
        // The one type whose two names differ: displayName() gives "Local Files" and
        // defaultDisplayName() gives "Files".
        return { "Local Files", "Files" };
    case ChannelType::shortcuts:
        // Workflows are this desktop's counterpart of the other platform's Shortcuts.
        return { "Workflows", "Workflows" };
    case ChannelType::activitypub:
        return { "Mastodon / ActivityPub", "Mastodon / ActivityPub" };
    case ChannelType::rocksky:
        return { "Rocksky", "Rocksky" };
    case ChannelType::customRocksky:
        return { "Custom Rocksky instance", "Custom Rocksky instance" };
    case ChannelType::bluesky:
        return { "Bluesky", "Bluesky" };
    case ChannelType::maloja:
        return { "Maloja", "Maloja" };
    case ChannelType::spotify:
        return { "Spotify", "Spotify" };
    }
    // Reached only by a value that has no case, such as an integer cast to the enum; the names are
    // then empty, not null.
    return { "", "" };
}

} // namespace

QString displayName(ChannelType type)
{
    return QString::fromUtf8(namesOf(type).displayName);
}

QString defaultDisplayName(ChannelType type)
{
    return QString::fromUtf8(namesOf(type).ownName);
}

QSet<ChannelCapability> capabilities(ChannelType type)
{
    using C = ChannelCapability;
    switch (type) {
    case ChannelType::lastfm:
        return { C::publishing, C::enrichment, C::nowPlaying, C::trackActions, C::feedback };
    case ChannelType::listenbrainz:
        // The only type with all six capabilities; lastfm has the same set without deletion.
        return { C::publishing, C::enrichment, C::nowPlaying, C::trackActions, C::feedback, C::deletion };
    case ChannelType::lbCompatible:
        // Unlike listenbrainz itself, compatible servers get neither enrichment nor trackActions.
        return { C::publishing, C::nowPlaying, C::feedback, C::deletion };
    case ChannelType::appleMusic:
        // appleMusic, deezer and spotify lack publishing, so code that delivers listens cannot
        // assume every type has it.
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
        // A custom instance has the rocksky set without enrichment and trackActions.
        return { C::publishing, C::nowPlaying };
    case ChannelType::spotify:
        return { C::enrichment, C::trackActions, C::feedback };
    }
    return {};
}

} // namespace tunestead
