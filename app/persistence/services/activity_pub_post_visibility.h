#pragma once

#include "app/persistence/database/raw_values.h"

#include <array>

namespace tunestead {

/// Who sees a post on a Mastodon-compatible server; stored and encoded as its raw text.
enum class ActivityPubPostVisibility
{
    public_,
    unlisted,
    private_,
    direct,
};

template<> struct RawValues<ActivityPubPostVisibility>
{
    static constexpr const char *typeName = "ActivityPubPostVisibility";
    static constexpr std::array<const char *, 4> texts = {
        "public",
        "unlisted",
        "private",
        "direct",
    };
};

} // namespace tunestead
