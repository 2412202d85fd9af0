/*
 * Carries channel data from older storage forms into the channel instance table and per-instance
 * keychain entries. `runAtLaunch` drives it in a fixed order: rename old identifiers in the
 * database, move keychain entries to match, fill an empty table from stored settings or defaults,
 * add missing configuration keys, and finally move remaining legacy credentials. The steps are
 * repeatable: each looks at what is stored and finds nothing to do once its work is done. Database
 * work is passed as callables to the database's read and write calls, while keychain moves go
 * through `moveEntry`, which never overwrites an entry the target already has.
 */
#include "app/channels/channel_instance_migration.h"

#include "app/channels/bluesky_templates.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/channel_registry.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/services/user_defaults_format_migration.h"
#include "basics/diagnosing/log_line.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QLoggingCategory>
#include <QSet>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>

namespace tunestead {

// Info is the lowest level enabled by default, so the progress messages below appear while debug
// output stays off.
Q_LOGGING_CATEGORY(lcChannelInstanceMigration, TUNESTEAD_BUNDLE_ID ".ChannelInstanceMigration", QtInfoMsg)

namespace {

const QString kSourceFile = QString::fromUtf8(__FILE__);

// Callers pass their own function name and line, because `__LINE__` used in here would point at
// this helper.
void logInfo(const QString &message, const char *function, int line)
{
    writeLogLine(lcChannelInstanceMigration, LogLevel::info, LogMark::none, message, kSourceFile, function, line);
}

void logError(const QString &message, const char *function, int line)
{
    writeLogLine(lcChannelInstanceMigration, LogLevel::error, LogMark::failure, message, kSourceFile, function, line);
}

/// The workflow settings of the Shortcuts type, each under its configuration key.
QList<std::pair<QString, SettingKey<QString>>> shortcutsWorkflows()
{
    return {
        { QStringLiteral("autoWorkflow"), LegacyChannelSettings::shortcutsAutoWorkflow() },
        { QStringLiteral("manualWorkflow"), LegacyChannelSettings::shortcutsManualWorkflow() },
        { QStringLiteral("onLikeWorkflow"), LegacyChannelSettings::shortcutsOnLikeWorkflow() },
        { QStringLiteral("onUnlikeWorkflow"), LegacyChannelSettings::shortcutsOnUnlikeWorkflow() },
        { QStringLiteral("onForgetWorkflow"), LegacyChannelSettings::shortcutsOnForgetWorkflow() },
    };
}

/// Earlier versions gave Bluesky instances empty templates, which can never be posted: such a
/// template counts as missing, so it gets the default.
bool isEmptyBlueskyTemplate(const ChannelInstance &instance, const QString &key)
{
    // `value` gives an empty string for an absent key too, so this is also true for a template
    // that is missing altogether. Other keys and other kinds never match, so an empty text there
    // is left as it is.
    return instance.channelType == ChannelType::bluesky
        && (key == BlueskyTemplates::autoTemplateKey() || key == BlueskyTemplates::manualTemplateKey())
        && instance.config.value(key).isEmpty();
}

QString boolText(bool value)
{
    // Configuration values are texts, so flags are stored as these two words.
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void addWhenPresent(TextMap &config, const QString &key, const Settings &settings, const SettingKey<QString> &setting)
{
    // A blank setting leaves the key out instead of storing blank text. The key then still counts
    // as missing, and a later `backfillMissingConfigKeys` can add it once the setting has a value.
    const QString value = settings.value(setting);
    if (isPresent(value))
        config.insert(key, value);
}

/// The visibility setting as a raw text; the older data form still reads, in case this runs
/// before the settings format migration.
QString activityPubVisibility(const Settings &settings)
{
    // Read raw, because the type of the stored value tells which of the two forms it is in.
    const QVariant stored = settings.rawValue(UserDefaultsFormatMigration::activityPubVisibilityKey().name);
    std::optional<ActivityPubPostVisibility> visibility;
    if (stored.typeId() == QMetaType::QString)
        visibility = fromRawValue<ActivityPubPostVisibility>(stored.toString());
    else if (stored.typeId() == QMetaType::QByteArray)
        visibility = UserDefaultsFormatMigration::decodeLegacyVisibility(stored.toByteArray());
    // Public is the fallback when the setting is absent, has another type, or does not decode to a
    // known visibility.
    return rawValue(visibility.value_or(ActivityPubPostVisibility::public_));
}

QStringList legacySpellingsOf(ChannelType type)
{
    for (const auto &[kind, spellings] : ChannelInstanceMigration::legacyChannelIDs()) {
        if (kind == type)
            return spellings;
    }
    // Most kinds were never renamed and have no old spellings.
    return {};
}

/// Null when the keychain can be used, else why not. Waits for the store's first load.
QCoro::Task<std::optional<QString>> keychainProblem(std::shared_ptr<KeychainStore> store)
{
    // The store pointer is taken by value so that the coroutine holds its own share of it while
    // suspended; a reference could dangle.
    if (!store)
        co_return QStringLiteral("no keychain store");
    const bool loaded = co_await store->ready();
    // Partly read (a keyring of several stayed locked) is not enough: an entry it hides would
    // count as absent and never be moved.
    if (loaded && store->isAvailable() && !store->unavailableError())
        co_return std::nullopt;
    // A store can be unusable without giving a reason, so a general text stands in. The result
    // must not be null here, since null means usable.
    const std::optional<KeychainError> error = store->unavailableError();
    co_return error ? error->description() : QStringLiteral("the keychain is not available");
}

// `kept` means the target already had a value, which wins; the old entry is removed all the same.
// Only `moved` makes `moveRenamedKeychainItems` log a success, and `absent` is no failure, so it
// does not hold back the backfill flag.
enum class EntryMove
{
    absent,
    kept,
    moved,
    failed
};

struct EntryMoveResult
{
    EntryMove outcome = EntryMove::absent;
    // Filled only when the outcome is `failed`.
    QString error;
};

/// Moves one entry: written to `to` unless `to` has its own, then removed from `from`. Gone
/// from the old keychain, a credential cannot come back once the user removed it.
QCoro::Task<EntryMoveResult> moveEntry(ChannelKeychain from, ChannelKeychain to, QString key)
{
    // Nothing under the old service: either it never existed or an earlier run already moved it.
    // This is what makes repeated runs harmless.
    const std::optional<QString> value = from.string(key);
    if (!value)
        co_return EntryMoveResult { EntryMove::absent, {} };
    // Checked before writing, so a newer credential saved under the current identifier is not
    // replaced by the old one.
    const bool kept = to.string(key).has_value();
    if (!kept) {
        // The text is carried out of the handlers so that both kinds of exception end in the same
        // `failed` result. Returning there also skips the removal below, so the old entry survives
        // for another try.
        std::optional<QString> error;
        try {
            co_await to.set(*value, key);
        } catch (const KeychainError &failure) {
            error = failure.description();
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
        }
        if (error)
            co_return EntryMoveResult { EntryMove::failed, *error };
    }
    // Removal comes last. If the process stops between the write and this line, both copies exist,
    // and the next run finds the target filled, reports `kept` and only removes the old one.
    co_await from.removeEntry(key);
    co_return EntryMoveResult { kept ? EntryMove::kept : EntryMove::moved, {} };
}

QList<ChannelInstance> fetchInstances(SQLite::Database &db, const char *sql)
{
    SQLite::Statement statement(db, sql);
    return records::fetchAll<ChannelInstance>(statement);
}

// Hands all rows to a single write call. The lambda has its own copy of the list, and as a local
// of the coroutine it lives until the awaited write is finished.
QCoro::Task<void> insertAll(std::shared_ptr<TrackDatabase> database, QList<ChannelInstance> instances)
{
    auto work = [instances](SQLite::Database &db) {
        for (const ChannelInstance &instance : instances)
            records::insert(db, instance);
    };
    co_await database->write(work);
}

/// The old identifier a renamed instance identifier had under each legacy spelling of its
/// kind: "lbCompatible" had "lbCompatible1", "lbCompatible:3F2A" had "lbCompatible1:3F2A".
QStringList formerIdentifiers(const QString &identifier)
{
    // Empty for kinds without old spellings, which lets the caller skip the keychain entirely.
    QStringList former;
    for (const auto &[type, spellings] : ChannelInstanceMigration::legacyChannelIDs()) {
        const QString raw = rawValue(type);
        for (const QString &spelling : spellings) {
            // The bare identifier and the one with a suffix are told apart so that an identifier
            // that merely begins with the same letters is not taken for this kind; the colon is
            // required. For "lbCompatible:3F2A", `mid(12)` gives ":3F2A", which is appended to
            // "lbCompatible1".
            if (identifier == raw)
                former.append(spelling);
            else if (identifier.startsWith(raw + QLatin1Char(':')))
                former.append(spelling + identifier.mid(raw.size()));
        }
    }
    return former;
}

} // namespace

// The production wiring. The settings pointer is not owned, whereas the database and keychain are
// shared.
ChannelInstanceMigrationEnvironment ChannelInstanceMigrationEnvironment::live(std::shared_ptr<TrackDatabase> database)
{
    return { std::move(database), &Settings::standard(), dependency<ChannelKeychainStore>(), DateGenerator::live() };
}

// Single source for the renames: the database update, the keychain move and the reading of the old
// enabled list all take their spellings from here, so they stay in step.
QList<ChannelInstanceMigration::LegacySpellings> ChannelInstanceMigration::legacyChannelIDs()
{
    return {
        { ChannelType::lbCompatible, { QStringLiteral("lbCompatible1") } },
        { ChannelType::customRocksky, { QStringLiteral("rockskyCompatible") } },
    };
}

// The order matters, because both `seedDefaults` and `migrateFromUserDefaults` number the sort
// order by position. The two kinds missing here, `lbCompatible` and `customRocksky`, are added
// only when old settings are migrated.
QList<ChannelType> ChannelInstanceMigration::seedChannelTypes()
{
    return { ChannelType::lastfm, ChannelType::listenbrainz, ChannelType::maloja, ChannelType::rocksky,
        ChannelType::appleMusic, ChannelType::spotify, ChannelType::deezer, ChannelType::files, ChannelType::shortcuts,
        ChannelType::activitypub, ChannelType::bluesky };
}

// The accounts to look for under each kind's legacy service. Once the backfill flag is set, a key
// added here no longer reaches that installation, because both users of this list have then had
// their turn.
QList<ChannelInstanceMigration::LegacyKeychainEntries> ChannelInstanceMigration::legacyKeychainKeys()
{
    return {
        { ChannelType::lastfm, { QStringLiteral("sessionKey"), QStringLiteral("username") } },
        { ChannelType::listenbrainz, { QStringLiteral("userToken"), QStringLiteral("username") } },
        { ChannelType::lbCompatible, { QStringLiteral("userToken"), QStringLiteral("username") } },
        { ChannelType::activitypub,
            { QStringLiteral("accessToken"), QStringLiteral("serverURL"), QStringLiteral("username") } },
    };
}

// Defaults to false, so an installation without the setting still runs the backfill.
SettingKey<bool> ChannelInstanceMigration::didBackfillLegacyKeychainSetting()
{
    return { QStringLiteral("didBackfillLegacyKeychain"), false };
}

// Builds the configuration an instance of this kind would have had under the old settings. It
// serves both new rows and the backfill, so a key added here also reaches existing instances at
// the next launch, with the old setting's value or its default.
TextMap ChannelInstanceMigration::defaultConfig(ChannelType type, const Settings &settings)
{
    TextMap config;
    switch (type) {
    case ChannelType::lastfm:
        config.insert(
            QStringLiteral("autoPublish"), boolText(settings.value(LegacyChannelSettings::lastFMAutoScrobble())));
        break;
    case ChannelType::listenbrainz:
        config.insert(
            QStringLiteral("autoPublish"), boolText(settings.value(LegacyChannelSettings::listenBrainzAutoScrobble())));
        break;
    case ChannelType::lbCompatible:
        config.insert(QStringLiteral("autoPublish"),
            boolText(settings.value(LegacyChannelSettings::lbCompatible1AutoScrobble())));
        addWhenPresent(config, QStringLiteral("baseURL"), settings, LegacyChannelSettings::lbCompatible1BaseURL());
        break;
    case ChannelType::files:
        config.insert(
            QStringLiteral("exportJSONL"), boolText(settings.value(LegacyChannelSettings::filesExportJSONL())));
        config.insert(QStringLiteral("exportCSV"), boolText(settings.value(LegacyChannelSettings::filesExportCSV())));
        addWhenPresent(
            config, QStringLiteral("folderBookmark"), settings, LegacyChannelSettings::filesExportFolderBookmark());
        break;
    case ChannelType::shortcuts:
        config.insert(
            QStringLiteral("autoPublish"), boolText(settings.value(LegacyChannelSettings::shortcutsAutoSend())));
        // Only workflows that have a name are stored; the others leave no key behind.
        for (const auto &[key, setting] : shortcutsWorkflows())
            addWhenPresent(config, key, settings, setting);
        break;
    case ChannelType::activitypub:
        config.insert(QStringLiteral("autoPostEnabled"),
            boolText(settings.value(LegacyChannelSettings::activityPubAutoPostEnabled())));
        config.insert(QStringLiteral("autoTemplate"), settings.value(LegacyChannelSettings::activityPubAutoTemplate()));
        config.insert(QStringLiteral("visibility"), activityPubVisibility(settings));
        break;
    case ChannelType::bluesky:
        // No old settings are read for this kind: automatic posting starts off and the templates
        // are the built-in ones.
        config.insert(QStringLiteral("autoPostEnabled"), QStringLiteral("false"));
        config.insert(BlueskyTemplates::autoTemplateKey(), BlueskyTemplates::defaultAutoTemplate());
        config.insert(BlueskyTemplates::manualTemplateKey(), BlueskyTemplates::defaultManualTemplate());
        break;
    // These kinds have no default keys. They are listed one by one, without a `default` label, so
    // that a compiler can warn when a new kind is not handled here.
    case ChannelType::appleMusic:
    case ChannelType::deezer:
    case ChannelType::rocksky:
    case ChannelType::customRocksky:
    case ChannelType::maloja:
    case ChannelType::spotify:
        break;
    }
    return config;
}

// The defaults without the server address, which `defaultConfig` copies from the old settings of
// the one compatible server. For other kinds there is no such key and the removal does nothing.
TextMap ChannelInstanceMigration::addedInstanceConfig(ChannelType type, const Settings &settings)
{
    TextMap config = defaultConfig(type, settings);
    config.remove(QStringLiteral("baseURL"));
    return config;
}

// Only the compatible server had a name of its own in the settings; a blank one falls back to the
// fixed text.
QString ChannelInstanceMigration::legacyDisplayName(ChannelType type, const Settings &settings)
{
    if (type == ChannelType::lbCompatible) {
        const QString stored = settings.value(LegacyChannelSettings::lbCompatible1DisplayName());
        return isPresent(stored) ? stored : QStringLiteral("ListenBrainz-compatible");
    }
    return displayName(type);
}

// Each step relies on the ones before it. Renaming comes first because the keychain move derives
// old identifiers from the new ones. Filling the table comes before the configuration backfill,
// which completes the rows that `seedDefaults` inserts with an empty configuration. The credential
// backfill is last because it only serves instances that exist.
QCoro::Task<void> ChannelInstanceMigration::runAtLaunch(Environment environment)
{
    auto rename = [](SQLite::Database &db) { renameLegacyChannelIDs(db); };
    co_await environment.database->write(rename);
    co_await moveRenamedKeychainItems(environment);
    co_await migrateIfNeeded(environment);
    co_await backfillMissingConfigKeys(environment);
    co_await backfillKeychainCredentialsIfNeeded(environment);
}

// Rewrites kinds and identifiers, both bare and with a suffix, in the instance table and in the
// two tables that refer to it. A second run matches no rows, as the old spellings are gone by
// then.
void ChannelInstanceMigration::renameLegacyChannelIDs(SQLite::Database &db)
{
    const auto run = [&db](const std::string &sql, std::initializer_list<FieldValue> values) {
        SQLite::Statement statement(db, sql);
        records::bindAll(statement, values);
        statement.exec();
    };
    for (const auto &[type, spellings] : legacyChannelIDs()) {
        const QString newValue = rawValue(type);
        for (const QString &legacy : spellings) {
            const QString newPrefix = newValue + QLatin1Char(':');
            const QString legacyPrefix = legacy + QLatin1Char(':');
            // SQL's `substr` counts from 1, so the suffix starts one past the prefix length.
            // "lbCompatible1:" has 14 characters, so position 15 of "lbCompatible1:3F2A" yields
            // "3F2A", and the row becomes "lbCompatible:3F2A".
            const qint64 suffixStart = legacyPrefix.size() + 1;
            run("UPDATE channel_instances SET channel_type = ? WHERE channel_type = ?", { newValue, legacy });
            run("UPDATE channel_instances SET instance_id = ? WHERE instance_id = ?", { newValue, legacy });
            // `||` binds tighter than `LIKE`, so the pattern is the whole prefix followed by `%`.
            // The colon in the prefix keeps a longer name such as "lbCompatible12" from matching.
            run("UPDATE channel_instances\nSET instance_id = ? || substr(instance_id, ?)\nWHERE instance_id LIKE ? || "
                "'%'",
                { newPrefix, suffixStart, legacyPrefix });
            // A table name cannot be a bound parameter, so it is joined into the text; it comes
            // only from this fixed list. Both tables must follow the rename, or their rows would
            // point at identifiers that no longer exist.
            for (const std::string table : { "channel_outbox", "channel_publications" }) {
                run("UPDATE " + table + " SET channel_id = ? WHERE channel_id = ?", { newValue, legacy });
                run("UPDATE " + table + "\nSET channel_id = ? || substr(channel_id, ?)\nWHERE channel_id LIKE ? || '%'",
                    { newPrefix, suffixStart, legacyPrefix });
            }
        }
    }
}

// Runs at every launch and has no flag of its own: entries already moved are no longer found under
// the old service. It works from the identifiers now in the database, so it has to follow
// `renameLegacyChannelIDs`.
QCoro::Task<void> ChannelInstanceMigration::moveRenamedKeychainItems(Environment environment)
{
    auto work = [](SQLite::Database &db) {
        QStringList identifiers;
        SQLite::Statement statement(db, "SELECT instance_id FROM channel_instances");
        while (statement.executeStep())
            identifiers.append(QString::fromStdString(statement.getColumn(0).getString()));
        return identifiers;
    };
    const QStringList identifiers = co_await environment.database->read(work);

    QList<std::pair<ChannelKeychain, ChannelKeychain>> moves;
    for (const QString &identifier : identifiers) {
        const ChannelKeychain current(ChannelInstanceID(identifier), environment.keychain);
        // Made for every instance of a renamed kind, whether or not that row ever had the old
        // identifier. Without old entries the loop below simply finds no keys.
        for (const QString &former : formerIdentifiers(identifier))
            moves.append({ ChannelKeychain(ChannelInstanceID(former), environment.keychain), current });
    }
    // Leaving early here means that launches without such instances do not wait for the keychain
    // to load.
    if (moves.isEmpty())
        co_return;
    // Nothing can be read from a keychain that is not there: the next launch tries again.
    const std::optional<QString> problem = co_await keychainProblem(environment.keychain);
    if (problem)
        co_return;

    for (const auto &move : moves) {
        const ChannelKeychain &from = move.first;
        const ChannelKeychain &to = move.second;
        bool movedAny = false;
        // A list taken up front, since `moveEntry` removes entries from this service while the
        // loop runs.
        const QStringList keys = environment.keychain->accounts(from.service());
        for (const QString &key : keys) {
            const EntryMoveResult result = co_await moveEntry(from, to, key);
            // One failed entry does not stop the others. It stays under the old service, where the
            // next launch finds it again.
            if (result.outcome == EntryMove::failed) {
                logError(QStringLiteral("Failed to move keychain entry '") + key + QStringLiteral("' from ")
                        + from.instanceID().rawValue + QStringLiteral(" to ") + to.instanceID().rawValue
                        + QStringLiteral(": ") + result.error,
                    "moveRenamedKeychainItems", __LINE__);
            }
            movedAny = movedAny || result.outcome == EntryMove::moved;
        }
        if (movedAny) {
            logInfo(QStringLiteral("Moved keychain entries of renamed channel instance ") + from.instanceID().rawValue
                    + QStringLiteral(" to ") + to.instanceID().rawValue,
                "moveRenamedKeychainItems", __LINE__);
        }
    }
}

// An empty table is the only trigger, so existing instances are never touched here.
QCoro::Task<void> ChannelInstanceMigration::migrateIfNeeded(Environment environment)
{
    auto count
        = [](SQLite::Database &db) { return db.execAndGet("SELECT COUNT(*) FROM channel_instances").getInt64(); };
    const qint64 stored = co_await environment.database->read(count);
    if (stored > 0)
        co_return;
    // Asks whether the list was ever stored, not what it holds. A stored but empty list therefore
    // still takes the migration path, where the instances come out disabled but keep their old
    // configuration.
    if (environment.settings->contains(ChannelRegistry::enabledChannelsSetting().name))
        co_await migrateFromUserDefaults(environment);
    else
        co_await seedDefaults(environment);
}

// Creates one instance per kind, with the kind's raw value as its identifier. The credential
// backfill recognises the migrated instance by exactly that identifier.
QCoro::Task<void> ChannelInstanceMigration::migrateFromUserDefaults(Environment environment)
{
    const Settings &settings = *environment.settings;
    const QStringList enabledChannels = settings.value(ChannelRegistry::enabledChannelsSetting());
    const QDateTime now = environment.date();

    QList<ChannelType> types = seedChannelTypes();
    // Appended after the 11 seed kinds, so they get sort orders 11 and 12 and are last to claim a
    // display name.
    types << ChannelType::lbCompatible << ChannelType::customRocksky;
    QList<ChannelInstance> instances;
    QSet<QString> names;
    for (const ChannelType type : types) {
        bool enabled = enabledChannels.contains(rawValue(type));
        // The stored list may still hold a kind under its old spelling; either form enables the
        // instance.
        for (const QString &spelling : legacySpellingsOf(type))
            enabled = enabled || enabledChannels.contains(spelling);

        // Display names are unique: a stored name that another instance has would fail the
        // insert at every launch, so it gets a number instead.
        const QString wanted = legacyDisplayName(type, settings);
        QString name = wanted;
        // Counts up from 2 until a name is free: with "Home" taken the result is "Home 2", and
        // with that taken too, "Home 3".
        for (int number = 2; names.contains(name); ++number)
            name = wanted + QLatin1Char(' ') + QString::number(number);
        if (name != wanted) {
            logInfo(QStringLiteral("Display name '") + wanted + QStringLiteral("' is taken; naming the ")
                    + rawValue(type) + QStringLiteral(" instance '") + name + QStringLiteral("'"),
                "migrateFromUserDefaults", __LINE__);
        }
        names.insert(name);

        // The size is read before the append, so sort orders run from 0 without gaps.
        instances.append({ ChannelInstanceID(rawValue(type)), type, name, enabled, defaultConfig(type, settings),
            qint64(instances.size()), now });
    }

    // Rows go in before the keychain is touched. If the insert throws, the old credentials are
    // still where they were for the next launch.
    co_await insertAll(environment.database, instances);
    logInfo(QStringLiteral("Migrated ") + QString::number(instances.size())
            + QStringLiteral(" channel instances from the stored settings"),
        "migrateFromUserDefaults", __LINE__);

    const QList<LegacyKeychainEntries> legacyEntries = legacyKeychainKeys();
    for (const LegacyKeychainEntries &entries : legacyEntries)
        co_await copyKeychainEntries(environment, entries.first, entries.second);
}

// Used when there are no old settings to carry over. The instances start disabled and with an
// empty configuration, which `backfillMissingConfigKeys` fills later in the same launch.
QCoro::Task<void> ChannelInstanceMigration::seedDefaults(Environment environment)
{
    const QDateTime now = environment.date();
    QList<ChannelInstance> instances;
    for (const ChannelType type : seedChannelTypes())
        instances.append(
            { ChannelInstanceID(rawValue(type)), type, displayName(type), false, {}, qint64(instances.size()), now });
    co_await insertAll(environment.database, instances);
    logInfo(
        QStringLiteral("Seeded ") + QString::number(instances.size()) + QStringLiteral(" default channel instances"),
        "seedDefaults", __LINE__);
}

// Adds keys that `defaultConfig` knows and a stored instance lacks. Values already present are
// kept, apart from empty Bluesky templates: a Files instance with `exportJSONL` set to "false" and
// no `exportCSV` gains only the latter.
QCoro::Task<void> ChannelInstanceMigration::backfillMissingConfigKeys(Environment environment)
{
    auto fetch = [](SQLite::Database &db) { return fetchInstances(db, "SELECT * FROM channel_instances"); };
    const QList<ChannelInstance> instances = co_await environment.database->read(fetch);

    QList<ChannelInstance> changed;
    // Taken by value, because the copy is edited before it is put in the list of changed
    // instances.
    for (ChannelInstance instance : instances) {
        bool gained = false;
        const TextMap defaults = defaultConfig(instance.channelType, *environment.settings);
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            if (!instance.config.contains(it.key()) || isEmptyBlueskyTemplate(instance, it.key())) {
                instance.config.insert(it.key(), it.value());
                gained = true;
            }
        }
        if (gained)
            changed.append(instance);
    }
    // The usual case once everything is filled in: no write and no log line.
    if (changed.isEmpty())
        co_return;

    auto work = [changed](SQLite::Database &db) {
        for (const ChannelInstance &instance : changed)
            records::update(db, instance);
    };
    co_await environment.database->write(work);
    QStringList identifiers;
    for (const ChannelInstance &instance : changed)
        identifiers.append(instance.instanceID.rawValue);
    logInfo(QStringLiteral("Backfilled config keys for ") + QString::number(changed.size())
            + QStringLiteral(" channel instances: ") + identifiers.join(QStringLiteral(", ")),
        "backfillMissingConfigKeys", __LINE__);
}

// Moves credentials from the legacy per-kind services to the migrated instances. The flag is set
// only after a run without failures; until then each launch tries again, and entries already moved
// count as absent.
QCoro::Task<void> ChannelInstanceMigration::backfillKeychainCredentialsIfNeeded(Environment environment)
{
    Settings &settings = *environment.settings;
    if (settings.value(didBackfillLegacyKeychainSetting()))
        co_return;

    auto fetch = [](SQLite::Database &db) {
        return fetchInstances(db, "SELECT * FROM channel_instances ORDER BY sort_order ASC");
    };
    const QList<ChannelInstance> instances = co_await environment.database->read(fetch);

    bool failed = false;
    // An unreadable keychain would look empty, and the backfill would be marked done with
    // nothing moved.
    const std::optional<QString> problem = co_await keychainProblem(environment.keychain);
    if (problem) {
        failed = true;
        logError(QStringLiteral("Legacy keychain backfill could not use the keychain: ") + *problem,
            "backfillKeychainCredentialsIfNeeded", __LINE__);
    } else {
        const QList<LegacyKeychainEntries> legacyEntries = legacyKeychainKeys();
        for (const LegacyKeychainEntries &entries : legacyEntries) {
            const ChannelType type = entries.first;
            const QStringList &keys = entries.second;
            const ChannelKeychain legacy = ChannelKeychain::legacy(type, environment.keychain);
            for (const ChannelInstance &instance : instances) {
                // Only the instance migrated from the old keychain (the kind's raw value as its
                // identifier) gets its credentials: other instances of the kind are other
                // servers or accounts.
                if (instance.channelType != type || instance.instanceID.rawValue != rawValue(type))
                    continue;
                const ChannelKeychain target(instance.instanceID, environment.keychain);
                for (const QString &key : keys) {
                    const EntryMoveResult result = co_await moveEntry(legacy, target, key);
                    // Absent, kept and moved are all fine. A failure is noted and the loop goes
                    // on, so one bad entry does not hold up the rest.
                    if (result.outcome != EntryMove::failed)
                        continue;
                    failed = true;
                    logError(QStringLiteral("Failed to backfill keychain entry '") + key + QStringLiteral("' for ")
                            + instance.instanceID.rawValue + QStringLiteral(": ") + result.error,
                        "backfillKeychainCredentialsIfNeeded", __LINE__);
                }
            }
        }
    }

    // Returning before the flag is set is what brings about the retry.
    if (failed) {
        logInfo(QStringLiteral("Legacy keychain backfill had failures, will retry next launch"),
            "backfillKeychainCredentialsIfNeeded", __LINE__);
        co_return;
    }
    // Also reached when no instance matched or no legacy entry existed, so the keychain is not
    // searched again at later launches.
    settings.setValue(didBackfillLegacyKeychainSetting(), true);
    logInfo(QStringLiteral("Legacy keychain backfill completed"), "backfillKeychainCredentialsIfNeeded", __LINE__);
}

// Despite the name, the entries are moved: `moveEntry` removes each from the legacy service once
// the target has a value.
QCoro::Task<void> ChannelInstanceMigration::copyKeychainEntries(
    Environment environment, ChannelType type, QStringList keys)
{
    // Left to the backfill that follows when the keychain cannot be used now.
    const std::optional<QString> problem = co_await keychainProblem(environment.keychain);
    if (problem)
        co_return;
    const ChannelKeychain legacy = ChannelKeychain::legacy(type, environment.keychain);
    const ChannelKeychain target(ChannelInstanceID(rawValue(type)), environment.keychain);
    for (const QString &key : keys) {
        const EntryMoveResult result = co_await moveEntry(legacy, target, key);
        // Logged and nothing more. The entry remains in the legacy service, and the backfill at
        // the end of the same launch tries it again as long as its flag is not set.
        if (result.outcome == EntryMove::failed) {
            logError(QStringLiteral("Failed to copy keychain entry '") + key + QStringLiteral("' for ") + rawValue(type)
                    + QStringLiteral(": ") + result.error,
                "copyKeychainEntries", __LINE__);
        }
    }
}

} // namespace tunestead
