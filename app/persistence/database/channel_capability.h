#pragma once

#include "app/persistence/database/raw_values.h"

#include <QHashFunctions>

namespace tunestead {

/// What a kind of channel can do. Declarative only; it has no stored form.
enum class ChannelCapability
{
    publishing,
    enrichment,
    nowPlaying,
    trackActions,
    feedback,
    deletion,
};

template<> struct RawValues<ChannelCapability>
{
    static constexpr const char *typeName = "ChannelCapability";
    static constexpr std::array<const char *, 6> texts = {
        "publishing",
        "enrichment",
        "nowPlaying",
        "trackActions",
        "feedback",
        "deletion",
    };
};

inline size_t qHash(ChannelCapability capability, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(capability), seed);
}

} // namespace tunestead
