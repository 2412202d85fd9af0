/*
 * Runs the launch migration against a fixture database, in-memory settings and a memory keychain,
 * then checks the rows, keychain entries and log lines it leaves. Tests build the state of an
 * older version with raw settings, raw rows or keychain entries, run the whole launch or a single
 * step, and read the result back. A second launch within a test works on what the first one left,
 * which is how retries and repeat runs are covered. Log text is compared word for word in many
 * places, so rewording a migration message means changing the expectations here too.
 */
#include "app/channels/channel_instance_migration.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/channel_registry.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/database/channel_outbox.h"
#include "app/persistence/database/channel_publication.h"
#include "app/persistence/services/persistence_fixture.h"
#include "app/persistence/services/user_defaults_format_migration.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"

#include <QTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

namespace Legacy = LegacyChannelSettings;

// Tests store old settings under the names the production code reads. The literal names are pinned
// separately by oldSettingsKeepTheirStoredNames, since a renamed key would otherwise change on
// both sides and go unnoticed.
const QString kEnabledChannels = ChannelRegistry::enabledChannelsSetting().name;
const QString kVisibility = UserDefaultsFormatMigration::activityPubVisibilityKey().name;

using MigrationEntries = QMap<QString, QString>;
using ConfigByInstance = QMap<QString, TextMap>;

// The template an activitypub instance is expected to get when none is stored. It is written out
// here instead of being read from the production code, so a changed default fails the tests.
const QString kTemplate = u"🎵 {{title}} by {{artist}}\n\n{{appleMusicURL}}\n\n#NowPlaying #Tunestead"_s;
// The order counts: the index of an identifier is also its expected sort_order. An upgrade from
// old settings appends lbCompatible and customRocksky, at 11 and 12.
const QStringList kSeedIDs { u"lastfm"_s, u"listenbrainz"_s, u"maloja"_s, u"rocksky"_s, u"appleMusic"_s, u"spotify"_s,
    u"deezer"_s, u"files"_s, u"shortcuts"_s, u"activitypub"_s, u"bluesky"_s };

/// What the first launch gives each instance when nothing of the old settings is stored.
TextMap defaultsOf(const QString &instanceID)
{
    // No baseURL is listed for lbCompatible: without a stored server address the key is left out
    // of the configuration, not stored as empty text.
    if (instanceID == u"lastfm" || instanceID == u"listenbrainz" || instanceID == u"lbCompatible")
        return { { u"autoPublish"_s, u"true"_s } };
    // A false default is still written as a key. Were it left out, the config backfill would find
    // the key missing at the next launch.
    if (instanceID == u"files")
        return { { u"exportJSONL"_s, u"true"_s }, { u"exportCSV"_s, u"false"_s } };
    // The workflow names have no defaults, so an instance gets those keys only from stored
    // settings.
    if (instanceID == u"shortcuts")
        return { { u"autoPublish"_s, u"false"_s } };
    if (instanceID == u"activitypub")
        return { { u"autoPostEnabled"_s, u"false"_s }, { u"autoTemplate"_s, kTemplate },
            { u"visibility"_s, u"public"_s } };
    if (instanceID == u"bluesky")
        return { { u"autoPostEnabled"_s, u"false"_s },
            { u"autoTemplate"_s, u"Now listening to {{title}} by {{artist}} {{appleMusicURL}}"_s },
            { u"manualTemplate"_s, u"{{title}} by {{artist}} {{appleMusicURL}}"_s } };
    // Kinds without options, such as maloja or spotify, keep an empty configuration and are
    // therefore not named in the config backfill's log line.
    return {};
}

/// The memory keychain with two kinds of trouble: a keyring that cannot be read, and writes
/// refused for chosen services only.
class TroubledKeychainStore : public MemoryKeychainStore
{
public:
    // Holds keychain service names, not instance identifiers. Only set() looks at it, so reads and
    // removals go on working; setEntries() uses set() as well, so entries of a failing service
    // have to be stored before it is listed here.
    QSet<QString> failingServices;
    // The error to report while the keyring is in trouble; reset it to make the store usable again
    // for the next launch.
    std::optional<KeychainError> unavailable;
    /// With `unavailable`: read, but one keyring of several stayed locked.
    bool partlyRead = false;

    KeychainStatus status() const override
    {
        // With partlyRead the ordinary status is reported although unavailableError() still
        // returns the error. Code that looked at the status alone would take the keyring for
        // complete and finish the backfill too early.
        return unavailable && !partlyRead ? KeychainStatus::Unavailable : MemoryKeychainStore::status();
    }
    std::optional<KeychainError> unavailableError() const override { return unavailable; }
    QCoro::Task<void> set(const QString &service, const QString &account, const QString &value) override
    {
        // Checked at every call, so a test can change failingServices between two launches and the
        // same store object follows.
        if (failingServices.contains(service))
            return refuse();
        return MemoryKeychainStore::set(service, account, value);
    }

private:
    static QCoro::Task<void> refuse()
    {
        // This text comes back at the end of the expected log lines, after the prefix "The Secret
        // Service reported an error: ", so change both together.
        throw KeychainError::failed(u"the keyring refused the item"_s);
        // Never reached, but it makes the function a coroutine: the exception is kept in the
        // returned task and thrown to whoever awaits it. Without it the throw would leave set() at
        // the call itself.
        co_return;
    }
};

/// The migration's lines since the capture began: its diagnostics-log entries, and its
/// system-log lines with their levels ("info: ...", "error: ...").
class MigrationLog
{
public:
    /// A diagnostics log in the test run's own data folder, which lives as long as the process
    /// (the folders of single tests do not).
    static void setUp() { DiagnosticsManager::create({}, std::nullopt, {}, u"support@tunestead.org"_s); }

    MigrationLog()
    {
        // The logger is shared by the whole process and still holds the entries of earlier tests.
        // With 40 entries present, diagnostics() starts reading at index 40.
        m_mark = DiagnosticsManager::logger()->entries().size();
        // Qt's message handler is a plain function without user data, so it finds its log through
        // this static pointer. Only one MigrationLog may live at a time, because a second one
        // would take the pointer over and clear it when destroyed.
        current() = this;
        m_previous = qInstallMessageHandler(&MigrationLog::handle);
    }
    ~MigrationLog()
    {
        // A failed QCOMPARE returns from the test function early, so the handler is put back in
        // the destructor, which also runs on that path. The pointer is cleared afterwards;
        // handle() accepts a null one.
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }

    QStringList diagnostics() const
    {
        QStringList texts;
        const auto entries = DiagnosticsManager::logger()->entries();
        for (qsizetype i = m_mark; i < entries.size(); ++i) {
            // Entries are picked by the source file that logged them, with any line number.
            // Renaming or splitting the migration's source file would leave this list empty, and
            // the prefix has to follow.
            if (entries[i].location.startsWith(u"channel_instance_migration.cpp:L"))
                texts << entries[i].message;
        }
        return texts;
    }
    QStringList system() const { return m_system; }

private:
    static MigrationLog *&current()
    {
        // A function-local static needs no definition outside the class; returning a reference
        // lets the constructor and destructor assign to it.
        static MigrationLog *log = nullptr;
        return log;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        MigrationLog *log = current();
        // Categories are compared as text because the context holds plain C strings, whose
        // addresses say nothing about equality. Messages of other categories are dropped, not
        // passed on to the previous handler, for as long as the log lives.
        if (!log || QLatin1String(context.category) != QLatin1String(TUNESTEAD_BUNDLE_ID ".ChannelInstanceMigration"))
            return;
        // Any level besides info and critical becomes "other", so a message logged at an
        // unexpected level fails the comparison.
        const QString level = type == QtInfoMsg ? u"info"_s : type == QtCriticalMsg ? u"error"_s : u"other"_s;
        log->m_system << level + u": "_s + message;
    }

    qsizetype m_mark = 0;
    QStringList m_system;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// Qt Test calls init() and cleanup() around each test function and also around each row of its
// data table, so no row sees the database, settings or keychain of another.
class ChannelInstanceMigrationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PersistenceFixture> m_fixture;
    // The environment receives this as a raw pointer, so the settings have to live until the
    // migration's task has ended; waiting for the task inside the test function ensures that.
    std::unique_ptr<Settings> m_settings;
    // Shared with the environment and with every ChannelKeychain made below, so they all work on
    // the same entries and the same simulated failures.
    std::shared_ptr<TroubledKeychainStore> m_keychain;

    PersistenceFixture &db() { return *m_fixture; }

    ChannelInstanceMigration::Environment environment()
    {
        // The date is fixed at the moment of the call. A launch after db().advance() gets a later
        // one, so rows created again would be told apart by createdAt.
        return { db().database, m_settings.get(), m_keychain, DateGenerator::constant(db().now()) };
    }

    void launch() { waitForTask(ChannelInstanceMigration::runAtLaunch(environment())); }

    QList<ChannelInstance> instances()
    {
        // Decodes whole rows into ChannelInstance, whose kind is a ChannelType. Tests that look at
        // rows still holding legacy spellings read the columns as text instead.
        return db().read([](SQLite::Database &database) {
            SQLite::Statement statement(database, "SELECT * FROM channel_instances ORDER BY sort_order ASC");
            return records::fetchAll<ChannelInstance>(statement);
        });
    }

    std::optional<ChannelInstance> instance(const QString &id)
    {
        for (const ChannelInstance &stored : instances()) {
            if (stored.instanceID.rawValue == id)
                return stored;
        }
        // Tests that dereference the result at once have inserted the row themselves or checked
        // the number of rows first.
        return std::nullopt;
    }

    /// A row as an older version wrote it; the kind may be a legacy spelling.
    void insertRow(
        const QString &id, const QString &type, const QString &name, qint64 sortOrder, const TextMap &config = {})
    {
        // Written with plain SQL because a ChannelInstance holds its kind as a ChannelType, which
        // has no value for a text like "lbCompatible1".
        db().write([this, id, type, name, sortOrder, config](SQLite::Database &database) {
            SQLite::Statement statement(database,
                "INSERT INTO channel_instances (instance_id, channel_type, "
                "display_name, is_enabled, config, sort_order, created_at) "
                "VALUES (?, ?, ?, 0, ?, ?, ?)");
            // Six values for seven columns: is_enabled is the literal 0 in the statement, so
            // config follows directly after name. The list must keep the order of the
            // placeholders.
            records::bindAll(statement, { id, type, name, config, sortOrder, db().now() });
            statement.exec();
        });
    }

    void setEntries(const ChannelKeychain &keychain, const MigrationEntries &entries)
    {
        // Adds to what the keychain holds: entries under other names stay, an entry of the same
        // name is overwritten.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            waitForTask(m_keychain->set(keychain.service(), it.key(), it.value()));
    }

    MigrationEntries entries(const ChannelKeychain &keychain) const
    {
        MigrationEntries found;
        // An account that is listed but yields no value shows up as "<unreadable>", so a
        // comparison can tell it from an account that is not there.
        for (const QString &account : m_keychain->accounts(keychain.service()))
            found.insert(account, m_keychain->string(keychain.service(), account).value_or(u"<unreadable>"_s));
        return found;
    }

    ChannelKeychain instanceKeychain(const QString &id) const
    {
        // The identifier may be a legacy one: "lbCompatible1:3F2A" gives the service an instance
        // used before its rename, "lbCompatible:3F2A" the one it uses afterwards.
        return ChannelKeychain(ChannelInstanceID(id), m_keychain);
    }
    // Old keychains belong to a kind, not to an instance, so two servers of the same kind have a
    // single old keychain between them.
    ChannelKeychain legacyKeychain(ChannelType type) const { return ChannelKeychain::legacy(type, m_keychain); }

    bool didBackfill() const { return m_settings->value(ChannelInstanceMigration::didBackfillLegacyKeychainSetting()); }

private Q_SLOTS:
    // Has to come before the first MigrationLog, whose constructor already asks the logger for its
    // entries.
    void initTestCase() { MigrationLog::setUp(); }

    void init()
    {
        m_fixture = std::make_unique<PersistenceFixture>();
        m_settings = Settings::createInMemory();
        m_keychain = std::make_shared<TroubledKeychainStore>();
    }

    void cleanup()
    {
        m_fixture.reset();
        m_settings.reset();
        m_keychain.reset();
    }

    void freshInstallSeedsTheSingleInstanceKinds()
    {
        MigrationLog log;
        launch();

        const QList<ChannelInstance> seeded = instances();
        QCOMPARE(seeded.size(), 11);
        for (qsizetype i = 0; i < seeded.size(); ++i) {
            const ChannelInstance &stored = seeded.at(i);
            QCOMPARE(stored.instanceID.rawValue, kSeedIDs.at(i));
            QCOMPARE(rawValue(stored.channelType), kSeedIDs.at(i));
            QCOMPARE(stored.displayName, displayName(stored.channelType));
            QVERIFY(!stored.isEnabled);
            // Sort orders start at 0 and have no gaps.
            QCOMPARE(stored.sortOrder, i);
            QCOMPARE(stored.createdAt, db().now());
            // Seeding writes empty configurations; the values compared here come from the config
            // backfill later in the same launch.
            QCOMPARE(stored.config, defaultsOf(kSeedIDs.at(i)));
        }
        // The second line names 6 of the 11 instances. The other five, maloja, rocksky,
        // appleMusic, spotify and deezer, have no defaults and stay unchanged.
        const QStringList lines {
            u"Seeded 11 default channel instances"_s,
            u"Backfilled config keys for 6 channel instances: lastfm, listenbrainz, files, shortcuts, activitypub, bluesky"_s,
            u"Legacy keychain backfill completed"_s,
        };
        QCOMPARE(log.diagnostics(), lines);
        QCOMPARE(
            log.system(), (QStringList { u"info: "_s + lines[0], u"info: "_s + lines[1], u"info: "_s + lines[2] }));
        QVERIFY(didBackfill());

        // Every later launch finds the rows current.
        db().advance(3600);
        // The clock has moved on, so an instance created anew would differ from the first list in
        // createdAt.
        launch();
        QCOMPARE(instances(), seeded);
        // The capture is still running, so an unchanged list shows that the second launch logged
        // nothing at all.
        QCOMPARE(log.diagnostics(), lines);
    }

    void upgradeFromLegacySettings_data()
    {
        // Every row stores enabledChannels, since the presence of that key selects the migration
        // from old settings; without it the launch would seed the eleven defaults.
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QString>("lbCompatibleName");
        QTest::addColumn<ConfigByInstance>("configs"); // the instances whose config differs from defaultsOf

        // The expected identifiers stand in sort order, not in the order of the stored list: files
        // has index 7 and lbCompatible index 11, so files comes first.
        QTest::newRow("lbCompatible1 and files enabled")
            << QVariantMap { { kEnabledChannels, QStringList { u"lbCompatible1"_s, u"files"_s } } }
            << QStringList { u"files"_s, u"lbCompatible"_s } << u"ListenBrainz-compatible"_s << ConfigByInstance {};
        // An empty list still counts as stored, so all thirteen instances are created, each of
        // them disabled.
        QTest::newRow("nothing enabled") << QVariantMap { { kEnabledChannels, QStringList {} } } << QStringList {}
                                         << u"ListenBrainz-compatible"_s << ConfigByInstance {};
        // Covers the odd values. The unknown kind is dropped, and the display name keeps its outer
        // spaces because only a fully blank one is replaced. The text "false" is read as a
        // Boolean. A workflow of white space gives no key, while an empty ActivityPub template is
        // kept as empty text and does not fall back to the default. Instances not listed in the
        // map must have the configuration of defaultsOf().
        QTest::newRow("stored options")
            << QVariantMap { { kEnabledChannels, QStringList { u"rockskyCompatible"_s, u"lastfm"_s, u"unknown"_s } },
                   { Legacy::lbCompatible1DisplayName().name, u" My Server "_s },
                   { Legacy::lbCompatible1BaseURL().name, u"https://lb.example.org"_s },
                   { Legacy::lbCompatible1AutoScrobble().name, false },
                   { Legacy::lastFMAutoScrobble().name, u"false"_s }, // as an INI file gives it back
                   { Legacy::filesExportCSV().name, true }, { Legacy::filesExportJSONL().name, false },
                   { LegacyChannelSettings::filesExportFolderBookmark().name, u"L2hvbWUvbXVzaWM="_s },
                   { Legacy::shortcutsAutoSend().name, true }, { Legacy::shortcutsAutoWorkflow().name, u"Log Song"_s },
                   { Legacy::shortcutsManualWorkflow().name, u"  \n"_s },
                   { Legacy::shortcutsOnForgetWorkflow().name, u"Forget"_s },
                   { Legacy::activityPubAutoPostEnabled().name, true },
                   { Legacy::activityPubAutoTemplate().name, QString() }, { kVisibility, u"unlisted"_s } }
            << QStringList { u"lastfm"_s, u"customRocksky"_s } << u" My Server "_s
            << ConfigByInstance {
                   { u"lastfm"_s, { { u"autoPublish"_s, u"false"_s } } },
                   { u"lbCompatible"_s,
                       { { u"autoPublish"_s, u"false"_s }, { u"baseURL"_s, u"https://lb.example.org"_s } } },
                   { u"files"_s,
                       { { u"exportJSONL"_s, u"false"_s }, { u"exportCSV"_s, u"true"_s },
                           { u"folderBookmark"_s, u"L2hvbWUvbXVzaWM="_s } } },
                   { u"shortcuts"_s,
                       { { u"autoPublish"_s, u"true"_s }, { u"autoWorkflow"_s, u"Log Song"_s },
                           { u"onForgetWorkflow"_s, u"Forget"_s } } },
                   { u"activitypub"_s,
                       { { u"autoPostEnabled"_s, u"true"_s }, { u"autoTemplate"_s, QString() },
                           { u"visibility"_s, u"unlisted"_s } } },
               };
        // White space alone counts as nothing stored: the name falls back to the kind's display
        // name and no baseURL key is written.
        const QVariantMap blanks { { kEnabledChannels, QStringList { u"appleMusic"_s } },
            { Legacy::lbCompatible1DisplayName().name, u" \t"_s }, { Legacy::lbCompatible1BaseURL().name, u" "_s } };
        QTest::newRow("blank name, blank URL")
            << blanks << QStringList { u"appleMusic"_s } << u"ListenBrainz-compatible"_s << ConfigByInstance {};
        // An older form stores the visibility as bytes holding a quoted JSON string; the nine
        // bytes of "private" with its quotes must come out as the bare word.
        QTest::newRow("visibility in the older data form")
            << QVariantMap { { kEnabledChannels, QStringList { u"activitypub"_s } },
                   { kVisibility, QByteArray("\"private\"") } }
            << QStringList { u"activitypub"_s } << u"ListenBrainz-compatible"_s
            << ConfigByInstance { { u"activitypub"_s,
                   { { u"autoPostEnabled"_s, u"false"_s }, { u"autoTemplate"_s, kTemplate },
                       { u"visibility"_s, u"private"_s } } } };
        // A text that is no known visibility is not copied into the configuration; the default,
        // public, is used.
        QTest::newRow("unknown visibility")
            << QVariantMap { { kEnabledChannels, QStringList {} }, { kVisibility, u"Followers"_s } } << QStringList {}
            << u"ListenBrainz-compatible"_s << ConfigByInstance {};
    }

    void upgradeFromLegacySettings()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, enabled);
        QFETCH(QString, lbCompatibleName);
        QFETCH(ConfigByInstance, configs);
        // Raw values are needed because some rows store a type the setting does not declare, such
        // as the text "false" for a Boolean or bytes for the visibility.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            m_settings->setRawValue(it.key(), it.value());

        MigrationLog log;
        launch();

        const QList<ChannelInstance> migrated = instances();
        QStringList expectedIDs = kSeedIDs;
        // The two kinds that can have several servers follow the eleven single ones: 11 + 2 = 13
        // rows.
        expectedIDs << u"lbCompatible"_s << u"customRocksky"_s;
        QCOMPARE(migrated.size(), expectedIDs.size());
        QStringList enabledIDs;
        for (qsizetype i = 0; i < migrated.size(); ++i) {
            const ChannelInstance &row = migrated.at(i);
            QCOMPARE(row.instanceID.rawValue, expectedIDs.at(i));
            // An identifier without a suffix is the raw value of its kind, so the expected kind
            // can be read from it.
            QCOMPARE(row.channelType, ChannelInstanceID(expectedIDs.at(i)).channelType().value());
            QCOMPARE(row.sortOrder, i);
            QCOMPARE(row.createdAt, db().now());
            QCOMPARE(row.displayName,
                row.channelType == ChannelType::lbCompatible ? lbCompatibleName : displayName(row.channelType));
            QCOMPARE(row.config, configs.value(row.instanceID.rawValue, defaultsOf(row.instanceID.rawValue)));
            if (row.isEnabled)
                enabledIDs << row.instanceID.rawValue;
        }
        QCOMPARE(enabledIDs, enabled);
        // value() gives an empty string for an index that does not exist, so a missing log line
        // fails the comparison instead of ending the test run.
        QCOMPARE(log.diagnostics().value(0), u"Migrated 13 channel instances from the stored settings"_s);
        // Coming directly after the migration line, this also shows that the migrated instances
        // already had all their configuration keys: the config backfill logged nothing in between.
        QCOMPARE(log.diagnostics().value(1), u"Legacy keychain backfill completed"_s);
    }

    // Older versions' settings files hold these names; a renamed key would lose what they stored.
    void oldSettingsKeepTheirStoredNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        // The literal serves as the row's label as well as the expected value, so a failure names
        // the affected key.
        const auto row
            = [](const QString &name, const QString &stored) { QTest::newRow(qPrintable(stored)) << name << stored; };
        row(kEnabledChannels, u"enabledChannels"_s);
        row(Legacy::lbCompatible1DisplayName().name, u"lbCompatible1DisplayName"_s);
        row(Legacy::lastFMAutoScrobble().name, u"lastFMAutoScrobble"_s);
        row(Legacy::listenBrainzAutoScrobble().name, u"listenBrainzAutoScrobble"_s);
        row(Legacy::lbCompatible1AutoScrobble().name, u"lbCompatible1AutoScrobble"_s);
        row(Legacy::lbCompatible1BaseURL().name, u"lbCompatible1BaseURL"_s);
        row(Legacy::filesExportJSONL().name, u"filesExportJSONL"_s);
        row(Legacy::filesExportCSV().name, u"filesExportCSV"_s);
        row(LegacyChannelSettings::filesExportFolderBookmark().name, u"filesExportFolderBookmark"_s);
        row(Legacy::shortcutsAutoSend().name, u"shortcutsAutoSend"_s);
        row(Legacy::shortcutsAutoWorkflow().name, u"shortcutsAutoWorkflow"_s);
        row(Legacy::shortcutsManualWorkflow().name, u"shortcutsManualWorkflow"_s);
        row(Legacy::shortcutsOnLikeWorkflow().name, u"shortcutsOnLikeWorkflow"_s);
        row(Legacy::shortcutsOnUnlikeWorkflow().name, u"shortcutsOnUnlikeWorkflow"_s);
        row(Legacy::shortcutsOnForgetWorkflow().name, u"shortcutsOnForgetWorkflow"_s);
        row(Legacy::activityPubAutoPostEnabled().name, u"activityPubAutoPostEnabled"_s);
        row(Legacy::activityPubAutoTemplate().name, u"activityPubAutoTemplate"_s);
        row(kVisibility, u"activityPubVisibility"_s);
        // Under another name the flag would read as unset, and a backfill that had already
        // finished would run again.
        row(ChannelInstanceMigration::didBackfillLegacyKeychainSetting().name, u"didBackfillLegacyKeychain"_s);
    }

    void oldSettingsKeepTheirStoredNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QCOMPARE(name, stored);
    }

    void clashingLegacyDisplayNameGetsANumber_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("taken"); // the instance whose name it is
        QTest::addColumn<QString>("lbCompatibleName");
        QTest::addColumn<QString>("takenName");

        // Last.fm is instance 0 and takes its name first; lbCompatible comes at 11, finds the name
        // used and becomes "Last.fm 2".
        QTest::newRow("Last.fm") << u"Last.fm"_s << u"lastfm"_s << u"Last.fm 2"_s << u"Last.fm"_s;
        // Here lbCompatible, at 11, comes before customRocksky, at 12. It keeps the name and the
        // later instance gets the number, even though the name is that kind's own.
        QTest::newRow("the next kind's name") << u"Custom Rocksky instance"_s << u"customRocksky"_s
                                              << u"Custom Rocksky instance"_s << u"Custom Rocksky instance 2"_s;
    }

    void clashingLegacyDisplayNameGetsANumber()
    {
        QFETCH(QString, stored);
        QFETCH(QString, taken);
        QFETCH(QString, lbCompatibleName);
        QFETCH(QString, takenName);
        m_settings->setRawValue(kEnabledChannels, QStringList { u"lbCompatible1"_s });
        m_settings->setRawValue(Legacy::lbCompatible1DisplayName().name, stored);

        MigrationLog log;
        launch();
        QCOMPARE(instances().size(), 13);
        QCOMPARE(instance(u"lbCompatible"_s)->displayName, lbCompatibleName);
        QCOMPARE(instance(taken)->displayName, takenName);
        // Both rows clash over the stored text, so the message quotes it whichever instance ends
        // up with the number.
        QVERIFY(log.diagnostics().value(0).startsWith(u"Display name '"_s + stored + u"' is taken"_s));
    }

    void renamesLegacySpellings_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");

        // Six identifiers for each of three tables make 18 rows, so a table left out of the
        // renaming is noticed.
        for (const char *table : { "channel_instances", "channel_outbox", "channel_publications" }) {
            const QString name = QString::fromLatin1(table);
            QTest::addRow("%s: bare", table) << name << u"lbCompatible1"_s << u"lbCompatible"_s;
            QTest::addRow("%s: with suffix", table) << name << u"lbCompatible1:3F2A"_s << u"lbCompatible:3F2A"_s;
            QTest::addRow("%s: Rocksky", table) << name << u"rockskyCompatible:0B1C"_s << u"customRocksky:0B1C"_s;
            QTest::addRow("%s: current", table) << name << u"lbCompatible:07be"_s << u"lbCompatible:07be"_s;
            // It begins with "lbCompatible1" but goes on with a digit, not a colon. Replacing the
            // bare prefix would turn it into "lbCompatible0", so the whole part before the colon
            // has to match.
            QTest::addRow("%s: longer word", table) << name << u"lbCompatible10"_s << u"lbCompatible10"_s;
            QTest::addRow("%s: single kind", table) << name << u"lastfm"_s << u"lastfm"_s;
        }
    }

    void renamesLegacySpellings()
    {
        QFETCH(QString, table);
        QFETCH(QString, stored);
        QFETCH(QString, expected);

        if (table == u"channel_instances") {
            // Takes the text before the first colon, "lbCompatible1" from "lbCompatible1:3F2A", or
            // the whole text when there is no colon.
            const QString type = stored.section(u':', 0, 0);
            // "lbCompatible10" is not a kind, so the row gets a current one; otherwise the check
            // of the kind at the end would fail for a reason unrelated to the renaming.
            insertRow(stored, type == u"lbCompatible10" ? u"lbCompatible"_s : type, u"Server"_s, 0);
        } else {
            // Outbox entries and publications both refer to a listen, so one has to be stored
            // first.
            const ListenEvent listen = db().addListen(db().addTrack(), db().now());
            if (table == u"channel_outbox") {
                const ChannelOutbox entry { numberedUuid(1), listen.id, ChannelInstanceID(stored),
                    OutboxStatus::pending, 0, std::nullopt, std::nullopt };
                db().write([entry](SQLite::Database &database) { records::insert(database, entry); });
            } else {
                const ChannelPublication publication { numberedUuid(1), listen.id, ChannelInstanceID(stored),
                    db().now(), std::nullopt, std::nullopt };
                db().write([publication](SQLite::Database &database) { records::insert(database, publication); });
            }
        }

        const auto rename
            = [](SQLite::Database &database) { ChannelInstanceMigration::renameLegacyChannelIDs(database); };
        const auto storedIDs = [table](SQLite::Database &database) {
            // The identifier column is named differently in channel_instances. Table and column
            // names cannot be bound as statement parameters, so they are joined into the text.
            const std::string column = table == u"channel_instances" ? "instance_id" : "channel_id";
            SQLite::Statement statement(database, "SELECT " + column + " FROM " + table.toStdString());
            QStringList ids;
            while (statement.executeStep())
                ids << QString::fromStdString(statement.getColumn(0).getString());
            return ids;
        };
        // The second pass meets identifiers that are already current and must leave them alone,
        // since the renaming runs at every launch.
        for (int run = 0; run < 2; ++run) {
            db().write(rename);
            QCOMPARE(db().read(storedIDs), QStringList { expected });
        }
        if (table == u"channel_instances") {
            const QString type = db().read([](SQLite::Database &database) {
                return QString::fromStdString(
                    database.execAndGet("SELECT channel_type FROM channel_instances").getString());
            });
            // Only current spellings convert to a ChannelType, so this shows that the kind column
            // was rewritten along with the identifier.
            QVERIFY(fromRawValue<ChannelType>(type).has_value());
        }
    }

    void renameThatCollidesChangesNothing()
    {
        // This row could be renamed without trouble. The next one would become "lbCompatible", an
        // identifier the third row already has, and that makes the statement fail.
        insertRow(u"lbCompatible1:3F2A"_s, u"lbCompatible1"_s, u"Old server"_s, 0);
        insertRow(u"lbCompatible1"_s, u"lbCompatible1"_s, u"Old"_s, 1);
        insertRow(u"lbCompatible"_s, u"lbCompatible"_s, u"New"_s, 2);
        const auto rename
            = [](SQLite::Database &database) { ChannelInstanceMigration::renameLegacyChannelIDs(database); };
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception, db().write(rename));
        const QStringList ids = db().read([](SQLite::Database &database) {
            SQLite::Statement statement(database, "SELECT instance_id FROM channel_instances ORDER BY sort_order");
            QStringList found;
            while (statement.executeStep())
                found << QString::fromStdString(statement.getColumn(0).getString());
            return found;
        });
        // Even the row without a clash has its old spelling: the exception leaves the write
        // transaction, which undoes everything done in it.
        QCOMPARE(ids, (QStringList { u"lbCompatible1:3F2A"_s, u"lbCompatible1"_s, u"lbCompatible"_s }));
    }

    void renamedInstanceKeepsItsKeychainEntries()
    {
        insertRow(u"lbCompatible1:3F2A"_s, u"lbCompatible1"_s, u"My server"_s, 0);
        insertRow(u"rockskyCompatible:0B1C"_s, u"rockskyCompatible"_s, u"My Rocksky"_s, 1);
        const ChannelKeychain oldServer = instanceKeychain(u"lbCompatible1:3F2A"_s);
        const ChannelKeychain newServer = instanceKeychain(u"lbCompatible:3F2A"_s);
        const ChannelKeychain oldRocksky = instanceKeychain(u"rockskyCompatible:0B1C"_s);
        setEntries(oldServer, { { u"userToken"_s, u"token-1"_s }, { u"username"_s, u"old name"_s } });
        setEntries(newServer, { { u"username"_s, u"signed in again"_s } });
        setEntries(oldRocksky, { { u"apiKey"_s, u"key-2"_s } });

        // The first launch cannot write the Rocksky entry; the next one moves it.
        m_keychain->failingServices = { instanceKeychain(u"customRocksky:0B1C"_s).service() };
        MigrationLog log;
        launch();
        // The token moves over, while the user name in the new keychain wins over the old one.
        QCOMPARE(entries(newServer),
            (MigrationEntries { { u"userToken"_s, u"token-1"_s }, { u"username"_s, u"signed in again"_s } }));
        // The old user name is gone as well, although it was not copied; the old service ends up
        // empty.
        QCOMPARE(entries(oldServer), MigrationEntries {});
        // An entry is removed from the old service only once it is stored in the new one, so a
        // refused write loses nothing.
        QCOMPARE(entries(oldRocksky), (MigrationEntries { { u"apiKey"_s, u"key-2"_s } }));
        QVERIFY(log.diagnostics().contains(
            u"🔴 Failed to move keychain entry 'apiKey' from rockskyCompatible:0B1C to customRocksky:0B1C: The Secret Service reported an error: the keyring refused the item"_s));
        QVERIFY(log.diagnostics().contains(
            u"Moved keychain entries of renamed channel instance lbCompatible1:3F2A to lbCompatible:3F2A"_s));

        m_keychain->failingServices.clear();
        // The first launch has already renamed the row, so this one finds no legacy identifier in
        // the database and must still look into the old service.
        launch();
        QCOMPARE(
            entries(instanceKeychain(u"customRocksky:0B1C"_s)), (MigrationEntries { { u"apiKey"_s, u"key-2"_s } }));
        QCOMPARE(entries(oldRocksky), MigrationEntries {});
    }

    void keychainBackfill_data()
    {
        QTest::addColumn<MigrationEntries>("legacy"); // the old lastfm keychain
        QTest::addColumn<MigrationEntries>("before"); // the lastfm instance's keychain
        QTest::addColumn<MigrationEntries>("after");

        QTest::newRow("both entries") << MigrationEntries { { u"sessionKey"_s, u"sk"_s }, { u"username"_s, u"ann"_s } }
                                      << MigrationEntries {}
                                      << MigrationEntries { { u"sessionKey"_s, u"sk"_s }, { u"username"_s, u"ann"_s } };
        QTest::newRow("the instance's own entry is kept")
            << MigrationEntries { { u"sessionKey"_s, u"old"_s }, { u"username"_s, u"ann"_s } }
            << MigrationEntries { { u"sessionKey"_s, u"mine"_s } }
            << MigrationEntries { { u"sessionKey"_s, u"mine"_s }, { u"username"_s, u"ann"_s } };
        QTest::newRow("only what the old keychain has")
            << MigrationEntries { { u"username"_s, u"ann"_s } } << MigrationEntries {}
            << MigrationEntries { { u"username"_s, u"ann"_s } };
        // The names that move for lastfm are sessionKey and username; "password" is neither, so it
        // is not copied and stays where it was.
        QTest::newRow("entries that did not move are left alone")
            << MigrationEntries { { u"password"_s, u"pw"_s } } << MigrationEntries {} << MigrationEntries {};
    }

    void keychainBackfill()
    {
        QFETCH(MigrationEntries, legacy);
        QFETCH(MigrationEntries, before);
        QFETCH(MigrationEntries, after);
        launch(); // a fresh install, as an earlier version left it
        // The launch above has set the flag, which would make the next backfill skip its work.
        m_settings->remove(ChannelInstanceMigration::didBackfillLegacyKeychainSetting());
        setEntries(legacyKeychain(ChannelType::lastfm), legacy);
        setEntries(instanceKeychain(u"lastfm"_s), before);

        MigrationLog log;
        launch();
        QCOMPARE(entries(instanceKeychain(u"lastfm"_s)), after);
        // What moved is gone from the old keychain; the rest stays there.
        MigrationEntries left = legacy;
        // Both names are expected to be gone even where the instance kept its own value: in the
        // row with "mine", the old session key is removed without being copied.
        left.remove(u"sessionKey"_s);
        left.remove(u"username"_s);
        QCOMPARE(entries(legacyKeychain(ChannelType::lastfm)), left);
        QCOMPARE(log.diagnostics(), QStringList { u"Legacy keychain backfill completed"_s });
        QVERIFY(didBackfill());
    }

    void legacyCredentialsGoOnlyToTheMigratedInstance()
    {
        launch();
        m_settings->remove(ChannelInstanceMigration::didBackfillLegacyKeychainSetting());
        // The added server sorts before the migrated one, 11 against 12, so code that simply took
        // the first instance of the kind would hand it the wrong credentials.
        insertRow(u"lbCompatible:07be"_s, u"lbCompatible"_s, u"Another server"_s, 11);
        insertRow(u"lbCompatible"_s, u"lbCompatible"_s, u"ListenBrainz-compatible"_s, 12);
        const MigrationEntries token { { u"userToken"_s, u"secret"_s }, { u"username"_s, u"ann"_s } };
        setEntries(legacyKeychain(ChannelType::lbCompatible), token);

        launch();
        QCOMPARE(entries(instanceKeychain(u"lbCompatible"_s)), token);
        QCOMPARE(entries(instanceKeychain(u"lbCompatible:07be"_s)), MigrationEntries {});
    }

    void failedBackfillWritesAreRetriedAndRemovedCredentialsStayRemoved()
    {
        m_settings->setRawValue(kEnabledChannels, QStringList { u"lastfm"_s, u"activitypub"_s });
        setEntries(legacyKeychain(ChannelType::lastfm), { { u"sessionKey"_s, u"sk"_s }, { u"username"_s, u"ann"_s } });
        setEntries(legacyKeychain(ChannelType::activitypub), { { u"accessToken"_s, u"at"_s } });
        const QString activityPubService = instanceKeychain(u"activitypub"_s).service();
        m_keychain->failingServices = { activityPubService };

        MigrationLog log;
        launch();
        QCOMPARE(entries(instanceKeychain(u"lastfm"_s)),
            (MigrationEntries { { u"sessionKey"_s, u"sk"_s }, { u"username"_s, u"ann"_s } }));
        QCOMPARE(entries(instanceKeychain(u"activitypub"_s)), MigrationEntries {});
        // The same entry is refused twice in one launch: first when the new instances receive
        // their credentials ("copy"), then in the backfill that follows ("backfill"). The second
        // failure keeps the flag unset.
        const QStringList firstLaunch {
            u"Migrated 13 channel instances from the stored settings"_s,
            u"🔴 Failed to copy keychain entry 'accessToken' for activitypub: The Secret Service reported an error: the keyring refused the item"_s,
            u"🔴 Failed to backfill keychain entry 'accessToken' for activitypub: The Secret Service reported an error: the keyring refused the item"_s,
            u"Legacy keychain backfill had failures, will retry next launch"_s,
        };
        QCOMPARE(log.diagnostics(), firstLaunch);
        // Index 0 is the info line about the 13 instances. The system log shows the failure by its
        // level, without the red mark of the diagnostics entry.
        QCOMPARE(log.system().value(1),
            u"error: Failed to copy keychain entry 'accessToken' for activitypub: The Secret Service reported an error: the keyring refused the item"_s);
        QVERIFY(!didBackfill());

        // The user signs out of Last.fm before the next launch, which can write again.
        waitForTask(instanceKeychain(u"lastfm"_s).removeAllEntries());
        m_keychain->failingServices.clear();
        launch();
        // The first launch took the Last.fm entries out of the old keychain when it moved them, so
        // the repeated backfill has nothing with which to undo the sign-out.
        QCOMPARE(entries(instanceKeychain(u"lastfm"_s)), MigrationEntries {});
        QCOMPARE(entries(instanceKeychain(u"activitypub"_s)), (MigrationEntries { { u"accessToken"_s, u"at"_s } }));
        // The same capture covers both launches, so the four lines of the first are skipped.
        QCOMPARE(log.diagnostics().mid(firstLaunch.size()), QStringList { u"Legacy keychain backfill completed"_s });
        QVERIFY(didBackfill());
    }

    void unavailableKeychainKeepsTheBackfillPending_data()
    {
        QTest::addColumn<bool>("partlyRead");
        QTest::newRow("locked") << false;
        // An entry the locked keyring hides would count as absent and never be moved.
        QTest::newRow("partly read") << true;
    }

    void unavailableKeychainKeepsTheBackfillPending()
    {
        QFETCH(bool, partlyRead);
        m_settings->setRawValue(kEnabledChannels, QStringList { u"lastfm"_s });
        setEntries(legacyKeychain(ChannelType::lastfm), { { u"sessionKey"_s, u"sk"_s } });
        m_keychain->unavailable = KeychainError::locked(u"the login keyring is locked"_s);
        m_keychain->partlyRead = partlyRead;

        MigrationLog log;
        launch();
        // A locked keyring does not stop the database steps: the instances are created and only
        // the credentials wait.
        QCOMPARE(instances().size(), 13);
        QVERIFY(!didBackfill());
        QVERIFY(log.diagnostics().contains(
            u"🔴 Legacy keychain backfill could not use the keychain: The keyring is locked: the login keyring is locked"_s));
        QCOMPARE(log.diagnostics().last(), u"Legacy keychain backfill had failures, will retry next launch"_s);

        m_keychain->unavailable.reset();
        launch();
        // The old entry was left in place while the keyring was in trouble, so this launch can
        // still move it.
        QCOMPARE(entries(instanceKeychain(u"lastfm"_s)), (MigrationEntries { { u"sessionKey"_s, u"sk"_s } }));
        QVERIFY(didBackfill());
    }

    void finishedBackfillNeverRunsAgain()
    {
        launch();
        // Stored after the flag was set, so the entry would be moved if the backfill ran once
        // more.
        setEntries(legacyKeychain(ChannelType::lastfm), { { u"sessionKey"_s, u"sk"_s } });
        MigrationLog log;
        launch();
        QCOMPARE(entries(instanceKeychain(u"lastfm"_s)), MigrationEntries {});
        QCOMPARE(log.diagnostics(), QStringList {});
    }

    void configBackfillAddsOnlyMissingKeys_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<TextMap>("stored");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<TextMap>("expected");

        QTest::newRow("a stored value wins") << u"lastfm"_s << TextMap { { u"autoPublish"_s, u"false"_s } }
                                             << QVariantMap { { Legacy::lastFMAutoScrobble().name, true } }
                                             << TextMap { { u"autoPublish"_s, u"false"_s } };
        // exportCSV keeps "true" against the setting's false, and the unknown key stays; only
        // exportJSONL is taken from the settings.
        QTest::newRow("missing keys from the settings")
            << u"files"_s << TextMap { { u"exportCSV"_s, u"true"_s }, { u"custom"_s, u"x"_s } }
            << QVariantMap { { Legacy::filesExportJSONL().name, false }, { Legacy::filesExportCSV().name, false } }
            << TextMap { { u"exportCSV"_s, u"true"_s }, { u"custom"_s, u"x"_s }, { u"exportJSONL"_s, u"false"_s } };
        const TextMap blueskyDefaults = defaultsOf(u"bluesky"_s);
        // For the Bluesky templates an empty text counts as missing and is replaced by the
        // default. The other stored key, autoPostEnabled, is kept.
        QTest::newRow("the empty Bluesky templates of earlier versions")
            << u"bluesky"_s
            << TextMap { { u"autoPostEnabled"_s, u"true"_s }, { u"autoTemplate"_s, QString() },
                   { u"manualTemplate"_s, QString() } }
            << QVariantMap {}
            << TextMap { { u"autoPostEnabled"_s, u"true"_s }, { u"autoTemplate"_s, blueskyDefaults[u"autoTemplate"_s] },
                   { u"manualTemplate"_s, blueskyDefaults[u"manualTemplate"_s] } };
        QTest::newRow("a Bluesky template of the user's")
            << u"bluesky"_s << TextMap { { u"autoTemplate"_s, u"Heard {{title}}"_s } } << QVariantMap {}
            << TextMap { { u"autoPostEnabled"_s, u"false"_s }, { u"autoTemplate"_s, u"Heard {{title}}"_s },
                   { u"manualTemplate"_s, blueskyDefaults[u"manualTemplate"_s] } };
        QTest::newRow("a kind without defaults") << u"spotify"_s << TextMap {} << QVariantMap {} << TextMap {};
        // The backfill goes by kind, so a server with a suffix in its identifier also gets the
        // address from the old settings when it has none.
        QTest::newRow("an added server") << u"lbCompatible"_s << TextMap {}
                                         << QVariantMap { { Legacy::lbCompatible1BaseURL().name,
                                                u"https://lb.example.org"_s } }
                                         << TextMap { { u"autoPublish"_s, u"true"_s },
                                                { u"baseURL"_s, u"https://lb.example.org"_s } };
    }

    void configBackfillAddsOnlyMissingKeys()
    {
        QFETCH(QString, type);
        QFETCH(TextMap, stored);
        QFETCH(QVariantMap, settings);
        QFETCH(TextMap, expected);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            m_settings->setRawValue(it.key(), it.value());
        const QString id = type == u"lbCompatible" ? u"lbCompatible:07be"_s : type;
        insertRow(id, type, u"Mine"_s, 0, stored);

        MigrationLog log;
        // Runs this step alone, so the log holds no lines from seeding or the keychain.
        waitForTask(ChannelInstanceMigration::backfillMissingConfigKeys(environment()));
        QCOMPARE(instance(id)->config, expected);
        // When nothing is missing the step logs nothing; otherwise the count is 1, as the table
        // holds a single row.
        const QStringList lines = expected == stored
            ? QStringList {}
            : QStringList { u"Backfilled config keys for 1 channel instances: "_s + id };
        QCOMPARE(log.diagnostics(), lines);
    }
};

// The include that follows has to stay below the class: a Q_OBJECT class declared in a .cpp file
// gets its meta-object code from there, and that code needs the full declaration.
TUNESTEAD_TEST(ChannelInstanceMigrationTest)
#include "channel_instance_migration_test.moc"
