#pragma once

#include "app/persistence/services/activity_pub_post_visibility.h"
#include "kit/settings/setting_key.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tunestead {

class Settings;

/// Launch-time rewrites of settings whose stored form changed between versions.
class UserDefaultsFormatMigration
{
public:
    UserDefaultsFormatMigration() = delete;

    /// "activityPubVisibility", "public": the default visibility of new Mastodon posts, a raw text
    /// of `ActivityPubPostVisibility`.
    static SettingKey<QString> activityPubVisibilityKey();

    /// Older versions kept "activityPubVisibility" as data holding the JSON encoding of the raw
    /// text; this rewrites such a value as plain text, or removes it when it names no known
    /// visibility. Any other value (none, or text already) is left alone. Safe to run again.
    static void migrateActivityPubVisibility(Settings &settings);
    /// The same on the application's standard settings.
    static void migrateActivityPubVisibility();

    /// The visibility the older stored form holds: a JSON text (a top-level fragment) whose
    /// content is exactly one of the raw texts; none for anything else.
    static std::optional<ActivityPubPostVisibility> decodeLegacyVisibility(const QByteArray &data);
};

} // namespace tunestead
