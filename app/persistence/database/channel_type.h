#pragma once

#include "app/persistence/database/channel_capability.h"
#include "app/persistence/database/raw_values.h"

#include <QSet>
#include <QString>

namespace tunestead {

/// The kinds of channel. The raw values are the lasting identity of a kind wherever one is stored.
enum class ChannelType
{
    lastfm,
    listenbrainz,
    lbCompatible,
    appleMusic,
    deezer,
    files,
    shortcuts,
    activitypub,
    rocksky,
    customRocksky,
    bluesky,
    maloja,
    spotify,
};

template<> struct RawValues<ChannelType>
{
    static constexpr const char *typeName = "ChannelType";
    static constexpr std::array<const char *, 13> texts = {
        "lastfm",
        "listenbrainz",
        "lbCompatible",
        "appleMusic",
        "deezer",
        "files",
        "shortcuts",
        "activitypub",
        "rocksky",
        "customRocksky",
        "bluesky",
        "maloja",
        "spotify",
    };
};

/// The name shown to the user for a kind of channel.
QString displayName(ChannelType type);

/// What a kind can do; a new set from the constant table on each call.
QSet<ChannelCapability> capabilities(ChannelType type);

inline size_t qHash(ChannelType type, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(type), seed);
}

} // namespace tunestead
