#pragma once

#include "app/persistence/services/activity_pub_post_visibility.h"

#include <QString>

#include <optional>

namespace tunestead {

/// The weighted length of a post as Mastodon counts it: every link ("http://" or "https://" up to
/// the next white space) counts 23, everything else one per user-perceived character.
int activityPubCharacterCount(const QString &text);

/// The visibility named by its raw text ("public", "unlisted", "private", "direct"), exactly as
/// written; none for any other text.
std::optional<ActivityPubPostVisibility> activityPubPostVisibility(const QString &rawText);

} // namespace tunestead
