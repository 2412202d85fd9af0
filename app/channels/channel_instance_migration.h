#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/stored_form.h"
#include "app/persistence/database/track_database.h"
#include "kit/async/generators.h"
#include "kit/keychain/keychain_store.h"
#include "kit/settings/setting_key.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <utility>

namespace SQLite {
class Database;
}

namespace tunestead {

class Settings;

/// What the launch migration of channel settings works on.
struct ChannelInstanceMigrationEnvironment
{
    std::shared_ptr<TrackDatabase> database;
    /// The application's user defaults, which hold the channel settings of older versions; must
    /// outlive the migration.
    Settings *settings = nullptr;
    /// The store under every channel keychain, legacy and per instance.
    std::shared_ptr<KeychainStore> keychain;
    /// The creation time of the instances made here.
    DateGenerator date;

    /// The given database, the standard settings, the channel keychain store of the container
    /// in force and the live date.
    static ChannelInstanceMigrationEnvironment live(std::shared_ptr<TrackDatabase> database);
};

/// Brings the stored channel instances in line with the forms of older versions, at every
/// launch before the registry loads them: legacy spellings of kinds are renamed, the first run
/// creates the instances (from the old settings, or a default set), configuration keys that
/// instances lack are filled in, and the old per-type keychains are moved into the instances'.
/// Each step is safe to run again and changes nothing once the stored data is current.
class ChannelInstanceMigration
{
public:
    using Environment = ChannelInstanceMigrationEnvironment;
    /// A kind with the texts older versions stored where its raw value stands now.
    using LegacySpellings = std::pair<ChannelType, QStringList>;
    /// An old per-type keychain and the entry names that move out of it.
    using LegacyKeychainEntries = std::pair<ChannelType, QStringList>;

    ChannelInstanceMigration() = delete;

    /// lbCompatible: "lbCompatible1"; customRocksky: "rockskyCompatible".
    static QList<LegacySpellings> legacyChannelIDs();
    /// The eleven single-instance kinds, in the order the first run creates them.
    static QList<ChannelType> seedChannelTypes();
    /// lastfm: sessionKey, username; listenbrainz and lbCompatible: userToken, username;
    /// activitypub: accessToken, serverURL, username.
    static QList<LegacyKeychainEntries> legacyKeychainKeys();
    /// The configuration an instance of the type gets from the old settings (their defaults
    /// when nothing is stored); Booleans as "true" or "false".
    static TextMap defaultConfig(ChannelType type, const Settings &settings);
    /// The configuration of an instance the user adds: `defaultConfig`, which the next launch's
    /// backfill would give it, without the old settings' server address, which is the address
    /// accepted last for another server of the type.
    static TextMap addedInstanceConfig(ChannelType type, const Settings &settings);
    /// The type's display name; for lbCompatible the old "lbCompatible1DisplayName" when it is
    /// not blank.
    static QString legacyDisplayName(ChannelType type, const Settings &settings);
    /// "didBackfillLegacyKeychain": set once a backfill ended without a failed write.
    static SettingKey<bool> didBackfillLegacyKeychainSetting();

    /// The whole launch sequence: the renames in one write transaction, the keychain moves of
    /// renamed instances, `migrateIfNeeded`, `backfillMissingConfigKeys` and
    /// `backfillKeychainCredentialsIfNeeded`. The first step that throws ends it and its error
    /// reaches the caller, who logs it and goes on loading the instances; the next launch runs
    /// everything again.
    static QCoro::Task<void> runAtLaunch(Environment environment);

    /// Rewrites legacy spellings in `channel_instances` (kind and identifier) and in the instance
    /// identifiers of `channel_outbox` and `channel_publications`: "lbCompatible1" becomes
    /// "lbCompatible", "lbCompatible1:3F2A" becomes "lbCompatible:3F2A". Runs inside the caller's
    /// write transaction; throws the first failing statement's error.
    static void renameLegacyChannelIDs(SQLite::Database &db);

    /// Moves the keychain entries of each instance whose identifier was renamed from its old
    /// service to its new one, so a renamed instance keeps its credentials. An entry the new
    /// keychain already has is kept. Keychain failures are logged, never thrown, and the move is
    /// tried again at the next launch; throws database errors.
    static QCoro::Task<void> moveRenamedKeychainItems(Environment environment);

    /// Creates the instances while `channel_instances` is empty: from the old settings when
    /// "enabledChannels" is stored, else the default set.
    static QCoro::Task<void> migrateIfNeeded(Environment environment);
    /// The thirteen instances of the old settings, in one transaction, then their credentials
    /// from the old keychains. A display name that another instance already has gets a number.
    static QCoro::Task<void> migrateFromUserDefaults(Environment environment);
    /// The eleven single-instance kinds, disabled, with empty configurations.
    static QCoro::Task<void> seedDefaults(Environment environment);
    /// Adds the keys of `defaultConfig` that an instance lacks; keys present are never changed.
    static QCoro::Task<void> backfillMissingConfigKeys(Environment environment);
    /// Until one run ends without a failed write: moves each old keychain's entries into the
    /// keychain of the instance that was migrated from it (the one whose identifier is the
    /// kind's raw value). Entries the instance has are kept; throws database errors only.
    static QCoro::Task<void> backfillKeychainCredentialsIfNeeded(Environment environment);
    /// Moves the entries `keys` of the type's old keychain into the keychain of the instance
    /// named by the type's raw value; failures are logged. Never throws.
    static QCoro::Task<void> copyKeychainEntries(Environment environment, ChannelType type, QStringList keys);
};

} // namespace tunestead
