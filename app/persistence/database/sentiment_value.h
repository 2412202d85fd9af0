#pragma once

#include "app/persistence/database/raw_values.h"

namespace tunestead {

/// The user's sentiment about a track; a track without one has none.
enum class SentimentValue
{
    liked
};

template<> struct RawValues<SentimentValue>
{
    static constexpr const char *typeName = "SentimentValue";
    static constexpr std::array<const char *, 1> texts = { "liked" };
};

} // namespace tunestead
