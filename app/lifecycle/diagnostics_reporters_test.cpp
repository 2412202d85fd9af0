/*
 * Checks the text of the diagnostics report, from the helper functions that mask and summarise
 * values up to the rendered pages. Fixtures put known rows into a real database file in a
 * temporary folder and replace the report's sources with in-memory settings and an in-memory
 * keychain. The sections look these sources up when they are called, so a test first creates the
 * sources, then fills them, and only then builds sections. Whole pages are compared with golden
 * files, while single rules are checked on one section's map of lines. Dates are fixed and in UTC,
 * so the expected text does not depend on the machine or the day.
 */
#include "app/channels/channel_keychain.h"
#include "app/channels/channel_registry.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/lifecycle/channel_diagnostics_helper.h"
#include "app/lifecycle/diagnostics_reporters.h"
#include "app/music_recognition/recognition_settings.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/database/channel_outbox.h"
#include "app/persistence/database/channel_publication.h"
#include "app/persistence/database/listen_event.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/track.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/services/user_defaults_format_migration.h"
#include "app/services/app_settings.h"
#include "app/services/folder_access/exports_folder_access.h"
#include "app/services/notification_service.h"
#include "app/ui/local_time_test_support.h"
#include "app/url_scheme_handling/widget_open_router.h"
#include "basics/app_details/app_details.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "kit/deps/dependencies.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/Database.h>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// Gives a moment in March 2025, so utc(3, 10) is 2025-03-03T10:00Z. The explicit UTC keeps the
// machine's zone out of stored rows and expected text.
QDateTime utc(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2025, 3, day), QTime(hour, minute), Qt::UTC);
}

// Pads the number with zeros to the twelve digits of a UUID's last group: numbered(100) ends in
// 000000000100. Distinct numbers of up to twelve digits therefore give distinct, repeatable ids.
QUuid numbered(int n)
{
    return QUuid::fromString(u"00000000-0000-0000-0000-%1"_s.arg(n, 12, 10, QLatin1Char('0')));
}

/// A database file with a track and one listen per outbox entry or publication added.
class StoreFixture
{
public:
    // Opens the database and waits for it, then inserts the one track that the later listens refer
    // to. It has the id numbered(1), which addListen() repeats, so the two must change together.
    explicit StoreFixture(const QString &path)
        : database(waitForTask(TrackDatabase::open(path)))
    {
        Track track;
        track.id = numbered(1);
        track.title = u"Song"_s;
        track.artist = u"Band"_s;
        track.firstHeardAt = utc(1, 8);
        write([track](SQLite::Database &db) { records::insert(db, track); });
    }

    // Adds another listen of the same track at the same time and answers its id. Ids count up from
    // 100, so two entries never share a listen.
    QUuid addListen()
    {
        const ListenEvent listen { numbered(100 + m_listens++), numbered(1), utc(1, 9) };
        write([listen](SQLite::Database &db) { records::insert(db, listen); });
        return listen.id;
    }

    // Adds an outbox row with a listen of its own. The channel is an instance id, such as "lastfm"
    // or "lbCompatible:0A1B", not merely a type. Passing no last attempt describes an entry that
    // has not been tried.
    void addEntry(const QString &channel, OutboxStatus status, std::optional<QDateTime> lastAttempt,
        std::optional<QString> errorMessage = {})
    {
        // The braces are evaluated before the write below, so addListen() has finished its own
        // write by the time the entry that names the listen is inserted.
        const ChannelOutbox entry { numbered(500 + m_entries++), addListen(), ChannelInstanceID(channel), status, 1,
            lastAttempt, errorMessage };
        write([entry](SQLite::Database &db) { records::insert(db, entry); });
    }

    // Adds a publication with a listen of its own. It shares the counter with addEntry() but
    // starts from 900: after three entries the first publication is number 903.
    void addPublication(const QString &channel, const QDateTime &at)
    {
        const ChannelPublication publication { numbered(900 + m_entries++), addListen(), ChannelInstanceID(channel), at,
            std::nullopt, std::nullopt };
        write([publication](SQLite::Database &db) { records::insert(db, publication); });
    }

    // Adds a channel instance whose id defaults to the type's raw value, which makes it the type's
    // own instance. An explicit id such as "lbCompatible:1A2B" describes a further instance of the
    // same type.
    void addInstance(ChannelType type, TextMap config, bool enabled = true, std::optional<QString> id = {})
    {
        const QString instanceID = id.value_or(rawValue(type));
        const ChannelInstance instance { ChannelInstanceID(instanceID), type, instanceID, enabled, std::move(config), 0,
            utc(1, 7) };
        write([instance](SQLite::Database &db) { records::insert(db, instance); });
    }

    // Blocks until the write is done, so the rows are in place when a test opens the same file
    // through a second connection.
    template<typename F> void write(F fn) { waitForTask(database->write(std::move(fn))); }

    std::shared_ptr<TrackDatabase> database;

private:
    int m_listens = 0;
    int m_entries = 0;
};

/// The report sections over fixed sources: in-memory settings and keychain, a database path in
/// a folder of the test's own, an export folder, ISO dates.
struct Sources
{
    QTemporaryDir folder;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    bool loginItem = false;
    qint64 queue = 0;
    ExportsFolderState exports;
    // Declared last and so destroyed first, while the settings, keychain and folder that its
    // closures reach through the captured pointer still exist. Moving it above them would reverse
    // that.
    DependencyScope scope;

    Sources()
    {
        scope.set<ChannelKeychainStore>(keychain);
        // The closures capture this object rather than its values, so a test may still set
        // loginItem, queue or exports after construction. The object must therefore stay where it
        // was built and not be copied or moved.
        scope.set<DiagnosticsSources>({
            .settings = [this]() -> Settings & { return *settings; },
            .databasePath = [this] { return databasePath(); },
            .isLoginItemEnabled = [this] { return loginItem; },
            .baselineQueueCount = [this] { return queue; },
            .exportsFolder = [this] { return exports; },
            .formatDate = [](const QDateTime &date) { return date.toUTC().toString(Qt::ISODate); },
        });
    }

    // Only names the file. It comes into being when a StoreFixture is opened on this path, so a
    // test without one runs as an installation without a database.
    QString databasePath() const { return folder.filePath(u"tracks.sqlite"_s); }

    // Stores the value for the type's own instance, whose id is the raw value. Entries for an
    // added instance would need that instance's id instead.
    void store(ChannelType type, const QString &key, const QString &value)
    {
        waitForTask(ChannelKeychain(ChannelInstanceID(rawValue(type)), keychain).set(value, key));
    }
    // Writes to the same in-memory store, but through the keychain of the older layout, to show
    // that the sections pass over such values.
    void storeLegacy(ChannelType type, const QString &key, const QString &value)
    {
        waitForTask(ChannelKeychain::legacy(type, keychain).set(value, key));
    }
};

/// The application's sections as the report renders them: everything after the log.
QString renderedSections()
{
    // The fixed generation time and the empty log inputs keep the page the same from run to run.
    // The reporters read the sources here, so the caller's Sources object must still be alive.
    const auto report = DiagnosticsReportGenerator::generate(
        u"report.html"_s, DiagnosticsSetup::reporters(), std::nullopt, {}, {}, utc(2, 12));
    const QString html = QString::fromUtf8(report.html);
    const QString logEnd = u"<h2>Session Logs</h2><table class=\"log\"></table></section>\n"_s;
    const qsizetype start = html.indexOf(logEnd);
    // Without the marker of an empty log the whole page is returned, so the golden comparison
    // fails and the page is kept for inspection.
    if (start < 0)
        return html;
    return html.mid(start + logEnd.size()).remove(u"</body></html>\n"_s);
}

/// Compares with the golden file; a differing page is written to the build tree for a look.
bool matchesGolden(const QString &actual, const QString &name)
{
    QFile golden(QStringLiteral(TUNESTEAD_LIFECYCLE_TESTDATA) + u'/' + name);
    // A golden file that cannot be read counts as empty text. A page with content then differs and
    // is written out, which is also how a first version of a new golden file can be obtained.
    const QString expected = golden.open(QIODevice::ReadOnly) ? QString::fromUtf8(golden.readAll()) : QString();
    if (expected == actual)
        return true;
    QFile out(QStringLiteral(TUNESTEAD_LIFECYCLE_OUTPUT) + u'/' + name);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(actual.toUtf8());
    qWarning().noquote() << "differs from" << golden.fileName() << "- the page made now is" << out.fileName();
    return false;
}

// Builds the sections in report order until the title matches, so the earlier ones run as well. An
// unknown title gives an empty map; looking up a line in it yields a null string, which fails a
// comparison with "true" or "false".
QMap<QString, QString> sectionNamed(const QString &title)
{
    for (const auto &reporter : DiagnosticsSetup::reporters()) {
        const auto section = reporter();
        if (section.title == title)
            return section.body;
    }
    return {};
}

} // namespace

// Exercises the helper functions directly, with text or a database connection passed in, so the
// replaced sources are not needed. Database rows are written through StoreFixture and read back
// through the helper's own connection.
class ChannelDiagnosticsHelperTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Up to eight characters are hidden altogether; from nine on the first three and last three
    // stay. The five asterisks are the same for any length, so the result does not tell how long
    // the value was.
    void mask_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::newRow("empty") << QString() << u"*****"_s;
        QTest::newRow("eight characters") << u"abcdefgh"_s << u"*****"_s;
        QTest::newRow("nine characters") << u"abcdefghi"_s << u"abc*****ghi"_s;
        QTest::newRow("ten characters") << u"abcdefghij"_s << u"abc*****hij"_s;
        // Three flags, two letters with a combining accent, one thumb with a skin tone and two
        // plain letters make eight visible characters, though they take 22 UTF-16 units. Counting
        // units would wrongly leave parts showing.
        QTest::newRow("user-perceived characters")
            << u"🇫🇷🇩🇪🇮🇹éé👍🏽ab"_s.replace(u"é"_s, u"e\u0301"_s) << u"*****"_s;
        // Ten visible characters: the three kept at each end are the thumb, b, c and h, the thumb,
        // j. Cutting by UTF-16 units would split an emoji from its skin tone.
        QTest::newRow("emoji kept whole") << u"👍🏽bcdefgh👍🏽"_s + u"j"_s << u"👍🏽bc*****h👍🏽j"_s;
    }

    void mask()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(ChannelDiagnosticsHelper::mask(text), masked);
    }

    void reportableErrorMessage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a plain message") << u"The token was rejected."_s << u"The token was rejected."_s;
        // The path and the query go together, since a query may carry a token. Scheme and host
        // remain to tell which service answered.
        QTest::newRow("an address keeps only its host")
            << u"HTTP 401 from https://api.listenbrainz.org/1/submit-listens?token=abc"_s
            << u"HTTP 401 from https://api.listenbrainz.org"_s;
        QTest::newRow("a body after the first line is dropped")
            << u"Invalid response\n{\"error\": \"bad\", \"token\": \"x\"}"_s << u"Invalid response"_s;
        // The 32-character word mixes letters and digits and is shortened by the same
        // three-and-three pattern as mask(), while the words around it stay readable.
        QTest::newRow("a token is masked") << u"Session key 5f3a9fa3336f7289c18327deb882cf99 was revoked"_s
                                           << u"Session key 5f4*****f99 was revoked"_s;
        // At 35 letters this word is longer than the masked token above, so length alone must not
        // trigger masking.
        QTest::newRow("a long word without digits stays")
            << u"Unacknowledgedcommunicationsfailure happened"_s << u"Unacknowledgedcommunicationsfailure happened"_s;
    }

    void reportableErrorMessage()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(ChannelDiagnosticsHelper::reportableErrorMessage(stored), shown);
    }

    void aVeryLongMessageIsCut()
    {
        // The input has 502 characters, and 200 remain including the ellipsis, so 199 come from
        // the message. The long run has no digits; otherwise it would be masked as a token and
        // never reach the limit.
        const QString shown = ChannelDiagnosticsHelper::reportableErrorMessage(QString(500, u'a') + u" b");
        QCOMPARE(shown.size(), 200);
        QVERIFY(shown.endsWith(u"…"));
    }

    // The sparkline runs from the oldest attempt on the left to the newest on the right, with a
    // full block for a success and a low one for a failure. It is empty when there is no history
    // or nothing failed.
    void publishStats_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("sparkline");
        QTest::addColumn<QStringList>("errors");
        // "<channel> <status> <hour or -> [message]".
        QTest::newRow("none") << QStringList {} << u"lastfm"_s << u"No publish history"_s << QString()
                              << QStringList {};
        // The percentage is cut off, not rounded: two of three is 66.67 and shows as 66.
        QTest::newRow("newest failed, two older completed")
            << QStringList { u"lastfm completed 1"_s, u"lastfm completed 2"_s, u"lastfm failed 3 Rejected"_s }
            << u"lastfm"_s << u"2/3 succeeded (66%)"_s << u"██▁"_s << QStringList { u"Rejected"_s };
        QTest::newRow("pending and in-flight entries never count")
            << QStringList { u"lastfm pending 1"_s, u"lastfm inFlight 2"_s, u"lastfm completed 3"_s } << u"lastfm"_s
            << u"1/1 succeeded (100%)"_s << QString() << QStringList {};
        QTest::newRow("another type's entries never count")
            << QStringList { u"lastfm failed 1 Nope"_s, u"listenbrainz completed 2"_s } << u"listenbrainz"_s
            << u"1/1 succeeded (100%)"_s << QString() << QStringList {};
        // An instance belongs to a type when its id is the type's name or that name followed by a
        // colon. "lbCompatible1" merely starts with the same letters, so its success is left out
        // and the result is 1 of 2 rather than 2 of 3.
        QTest::newRow("every instance of a type that has several")
            << QStringList { u"lbCompatible completed 1"_s, u"lbCompatible:0A1B failed 2 Down"_s,
                   u"lbCompatible1 completed 3"_s }
            << u"lbCompatible"_s << u"1/2 succeeded (50%)"_s << u"█▁"_s << QStringList { u"Down"_s };
        // The failure at hour 3 has no message, so it counts in 0/5 but takes no place among the
        // errors. That lets E2 in as the third, and E1 falls beyond the limit.
        QTest::newRow("at most three errors, newest first; a failure without a message still counts")
            << QStringList { u"lastfm failed 1 E1"_s, u"lastfm failed 2 E2"_s, u"lastfm failed 3"_s,
                   u"lastfm failed 4 E4"_s, u"lastfm failed 5 E5"_s }
            << u"lastfm"_s << u"0/5 succeeded (0%)"_s << u"▁▁▁▁▁"_s << QStringList { u"E5"_s, u"E4"_s, u"E2"_s };
        // Twelve attempts at hours 1 to 12, of which only the first failed, plus one failure that
        // was never tried. A limit of ten leaves hours 3 to 12, all completed; counting either
        // failure would break the 10/10.
        QStringList twelve;
        for (int hour = 1; hour <= 12; ++hour)
            twelve << (hour == 1 ? u"lastfm failed 1 Oldest"_s : u"lastfm completed %1"_s.arg(hour));
        twelve << u"lastfm failed - Never tried"_s;
        QTest::newRow("only the ten latest attempts; entries without one drop out first")
            << twelve << u"lastfm"_s << u"10/10 succeeded (100%)"_s << QString() << QStringList {};
    }

    void publishStats()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, type);
        QFETCH(QString, summary);
        QFETCH(QString, sparkline);
        QFETCH(QStringList, errors);
        QTemporaryDir folder;
        StoreFixture store(folder.filePath(u"tracks.sqlite"_s));
        for (const QString &entry : entries) {
            // Splits a row at spaces into channel, status and hour. Whatever follows is joined
            // again as the message, so messages may contain spaces.
            const QStringList parts = entry.split(u' ');
            const auto status = fromRawValue<OutboxStatus>(parts[1]);
            // A dash means no attempt; a number is an hour on 3 March and must lie between 0 and
            // 23. The hours, not the order of insertion, decide which entries are newest.
            const auto when = parts[2] == u"-" ? std::nullopt : std::optional<QDateTime>(utc(3, parts[2].toInt()));
            store.addEntry(parts[0], *status, when,
                parts.size() > 3 ? std::optional<QString>(parts.mid(3).join(u' ')) : std::nullopt);
        }
        // Reads through a separate connection while the writing one is still open, as the helper
        // does not share the application's database object.
        auto db = ChannelDiagnosticsHelper::openDatabase(folder.filePath(u"tracks.sqlite"_s));
        QVERIFY(db);
        const auto stats = ChannelDiagnosticsHelper::publishStats(*db, *fromRawValue<ChannelType>(type), 10);
        QCOMPARE(stats.summary(), summary);
        QCOMPARE(stats.sparkline(), sparkline);
        QCOMPARE(stats.recentErrors, errors);
    }

    // The newest publication is looked up across a type's instances. The one for
    // "customRocksky:00FF" is the latest of all, yet it must not move the date of rocksky, which
    // stays at 4 March.
    void lastPublicationAndInstanceConfiguration()
    {
        QTemporaryDir folder;
        StoreFixture store(folder.filePath(u"tracks.sqlite"_s));
        store.addPublication(u"rocksky"_s, utc(2, 10));
        store.addPublication(u"rocksky"_s, utc(4, 10));
        store.addPublication(u"customRocksky:00FF"_s, utc(5, 10));
        store.addInstance(ChannelType::maloja, { { u"baseURL"_s, u"https://maloja.example.org"_s } });
        auto db = ChannelDiagnosticsHelper::openDatabase(folder.filePath(u"tracks.sqlite"_s));
        QVERIFY(db);
        QCOMPARE(ChannelDiagnosticsHelper::lastPublishedAt(*db, ChannelType::rocksky), utc(4, 10));
        QCOMPARE(ChannelDiagnosticsHelper::lastPublishedAt(*db, ChannelType::customRocksky), utc(5, 10));
        QCOMPARE(ChannelDiagnosticsHelper::lastPublishedAt(*db, ChannelType::lastfm), std::nullopt);
        QCOMPARE(ChannelDiagnosticsHelper::instanceConfig(*db, ChannelType::maloja),
            (TextMap { { u"baseURL"_s, u"https://maloja.example.org"_s } }));
        // A type without an instance answers none rather than an empty map, so callers can tell a
        // missing instance from one without settings.
        QCOMPARE(ChannelDiagnosticsHelper::instanceConfig(*db, ChannelType::lastfm), std::nullopt);
    }

    // SQLite can create a missing file on opening, which would turn a mere report into a change on
    // disk. A missing database must give no connection and leave the folder as it was.
    void withoutADatabaseFileNoneIsMade()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"tracks.sqlite"_s);
        QVERIFY(!ChannelDiagnosticsHelper::openDatabase(path));
        QVERIFY(!QFile::exists(path));
    }
};

// Runs the application's sections over the replaced sources. Each test needs its own Sources
// object, alive for as long as sections are being built, because the reporters take their values
// from it when called.
class DiagnosticsReportersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The report is read by someone in another zone and language: its times have one form.
    void theLiveTimesHaveOneFormEverywhere_data() { local_time_testing::addMomentRows(); }

    void theLiveTimesHaveOneFormEverywhere()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, moment);
        // Held in a variable so that the zone and locale last until the end of the test; a
        // temporary would be gone before the date is formatted.
        const local_time_testing::ZoneAndLocale in(zone, locale);
        QCOMPARE(DiagnosticsSources::liveValue().formatDate(moment), moment.toString(Qt::ISODate));
        // The comparison above takes its expected text from the moment itself, so this separately
        // shows that the text is in UTC.
        QVERIFY(moment.toString(Qt::ISODate).endsWith(u'Z'));
    }

    // With nothing stored, the golden page shows what a section says by default and which lines it
    // leaves out.
    void aFreshInstallation()
    {
        Sources sources;
        QVERIFY(matchesGolden(renderedSections(), u"diagnostics_sections_fresh.html"_s));
        // No database file is made by looking for one.
        QVERIFY(!QFile::exists(sources.databasePath()));
        // Wider than the check for the database path: a file or folder made under another visible
        // name fails here too.
        QVERIFY(QDir(sources.folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // Fills settings, keychain, export folder and database before a single rendering. Values that
    // the sections must ignore are mixed in, so that reading an outdated place would show up as a
    // difference in the golden page.
    void aConfiguredInstallation()
    {
        Sources sources;
        sources.loginItem = true;
        sources.queue = 4;
        Settings &s = *sources.settings;
        s.setValue(RecognitionSettings::deduplicationWindow(), 90.9);
        s.setValue(AppSettings::showWindowOnAppLaunch(), false);
        s.setValue(NotificationService::showTrackNotifications(), false);
        s.setValue(NotificationService::notificationClickAction(), std::optional(u"shortcuts"_s));
        s.setValue(NotificationService::notificationClickWorkflow(), u"Log the song somewhere"_s);
        s.setValue(WidgetOpenRouter::widgetClickAction(), std::optional(u"spotify"_s));
        // The list of the versions before channel instances no longer counts.
        s.setValue(ChannelRegistry::enabledChannelsSetting(), QStringList { u"appleMusic"_s, u"rocksky"_s });
        s.setValue(LegacyChannelSettings::activityPubAutoPostEnabled(), true);
        s.setValue(UserDefaultsFormatMigration::activityPubVisibilityKey(), u"unlisted"_s);
        s.setValue(LegacyChannelSettings::filesExportCSV(), true);
        // Contains markup, an ampersand and quotes, so the page also shows how a user's own text
        // is escaped.
        s.setValue(LegacyChannelSettings::lbCompatible1DisplayName(), u"<b>My & \"server\"</b>"_s);
        s.setValue(LegacyChannelSettings::lbCompatible1BaseURL(), u"https://lb.example.org/"_s);
        s.setValue(LegacyChannelSettings::shortcutsAutoSend(), true);
        s.setValue(LegacyChannelSettings::shortcutsAutoWorkflow(), u"Auto scrobble flow"_s);
        s.setValue(LegacyChannelSettings::shortcutsManualWorkflow(), u"  "_s);

        sources.store(ChannelType::activitypub, u"accessToken"_s, u"secret-token-1"_s);
        sources.store(ChannelType::activitypub, u"serverURL"_s, u"https://mastodon.example.org"_s);
        sources.store(ChannelType::activitypub, u"username"_s, u"listener"_s);
        sources.store(ChannelType::bluesky, u"handle"_s, u"listener.bsky.social"_s);
        sources.store(ChannelType::customRocksky, u"userToken"_s, u"tok"_s);
        sources.store(ChannelType::customRocksky, u"username"_s, QString());
        sources.store(ChannelType::lastfm, u"sessionKey"_s, u"key"_s);
        sources.store(ChannelType::lastfm, u"username"_s, u"lastfm-listener"_s);
        // Nothing writes the keychains of the versions before channel instances any more.
        sources.storeLegacy(ChannelType::lastfm, u"username"_s, u"an-earlier-account"_s);
        sources.store(ChannelType::lbCompatible, u"userToken"_s, u"tok"_s);
        sources.store(ChannelType::listenbrainz, u"username"_s, u"lb-listener"_s);
        sources.storeLegacy(ChannelType::listenbrainz, u"username"_s, u"an-earlier-account"_s);
        sources.store(ChannelType::maloja, u"apiKey"_s, u"key"_s);
        sources.store(ChannelType::rocksky, u"username"_s, u"rocker"_s);
        for (const QString &key : { u"clientID"_s, u"clientSecret"_s, u"accessToken"_s, u"refreshToken"_s })
            sources.store(ChannelType::spotify, key, u"value"_s);

        QDir(sources.folder.path()).mkdir(u"exports"_s);
        const QString exports = sources.folder.filePath(u"exports"_s);
        // The unrelated and the hidden file are the newest, and still do not count.
        for (const auto &[name, hour] : QList<std::pair<QString, int>> { { u"tracks-2025-02.jsonl"_s, 8 },
                 { u"tracks-2025-03.csv"_s, 9 }, { u"notes.txt"_s, 11 }, { u".tracks-2025-04.csv"_s, 12 } }) {
            QFile file(QDir(exports).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
            // The byte has to reach the file before its time is set. Left in the buffer, it would
            // be written on closing and move the modification time to the present.
            QVERIFY(file.flush());
            // Times are set by hand because files made in quick succession would be nearly equal.
            // Of the two monthly files the March one is newer, at 9:30 UTC, which is the time that
            // should count.
            QVERIFY(file.setFileTime(
                QDateTime(QDate(2025, 2, 28), QTime(hour, 30), Qt::UTC), QFileDevice::FileModificationTime));
        }
        // The bookmark is the folder's path in UTF-8, encoded as Base64. It must be stored before
        // the access object and the state taken from it are made, since the source hands out that
        // state as it is.
        s.setValue(ExportsFolderAccess::bookmarkSetting(), QString::fromLatin1(exports.toUtf8().toBase64()));
        const ExportsFolderAccess access(s, FolderChooser::testValue());
        sources.exports = ExportsFolderState::of(access);

        // Opened on the very path that the database source answers, so the sections find these
        // rows.
        StoreFixture store(sources.databasePath());
        store.addInstance(ChannelType::maloja, { { u"baseURL"_s, u"https://maloja.example.org"_s } }, false);
        store.addInstance(ChannelType::lastfm, {});
        store.addInstance(ChannelType::lbCompatible, {}, false);
        // The type's own instance is disabled while this added one is enabled, so a section that
        // looked only at the former would report the channel as off.
        store.addInstance(ChannelType::lbCompatible, {}, true, u"lbCompatible:1A2B"_s);
        store.addInstance(ChannelType::customRocksky, {});
        store.addInstance(ChannelType::files, {});
        store.addInstance(ChannelType::rocksky, {}, false);
        store.addEntry(u"lastfm"_s, OutboxStatus::completed, utc(3, 8));
        store.addEntry(u"lastfm"_s, OutboxStatus::completed, utc(3, 9));
        // Joins markup with an address whose query holds a token-like word, so one line of the
        // page covers both escaping and the shortening of error messages.
        store.addEntry(u"lastfm"_s, OutboxStatus::failed, utc(3, 10),
            u"<script>alert(1)</script> at https://ws.audioscrobbler.com/2.0/?api_key=5f3a9fa3336f7289c1"_s);
        store.addPublication(u"lastfm"_s, utc(3, 9, 30));
        store.addEntry(u"lbCompatible:1A2B"_s, OutboxStatus::completed, utc(3, 11));

        QString page = renderedSections();
        // The export folder's path depends on where the test runs.
        page.replace(ChannelDiagnosticsHelper::mask(QUrl::fromLocalFile(exports).toLocalFile()).toHtmlEscaped(),
            u"[masked export folder]"_s);
        QVERIFY(matchesGolden(page, u"diagnostics_sections_configured.html"_s));
    }

    // A null workflow line means that the section must not contain that line at all. The workflow
    // matters only for the shortcuts action, so a stored one is passed over for the other actions.
    void clickActions_data()
    {
        QTest::addColumn<QString>("notificationAction");
        QTest::addColumn<QString>("workflow");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("workflowLine");
        QTest::newRow("unset") << QString() << u"Some workflow"_s << u"None"_s << QString();
        QTest::newRow("a channel type") << u"spotify"_s << u"Some workflow"_s << u"Spotify"_s << QString();
        // An action that matches no channel type is shown as stored rather than dropped, which
        // keeps an unexpected setting visible in the report.
        QTest::newRow("no channel type") << u"somethingElse"_s << QString() << u"somethingElse"_s << QString();
        QTest::newRow("shortcuts with a workflow")
            << u"shortcuts"_s << u"Some workflow"_s << u"Workflows"_s << u"Som*****low"_s;
        QTest::newRow("shortcuts with a blank workflow") << u"shortcuts"_s << u" \n"_s << u"Workflows"_s << QString();
    }

    void clickActions()
    {
        QFETCH(QString, notificationAction);
        QFETCH(QString, workflow);
        QFETCH(QString, shown);
        QFETCH(QString, workflowLine);
        Sources sources;
        // A null column leaves the setting untouched, which differs from storing blank text; the
        // row for a blank workflow relies on this.
        if (!notificationAction.isNull())
            sources.settings->setValue(
                NotificationService::notificationClickAction(), std::optional(notificationAction));
        if (!workflow.isNull())
            sources.settings->setValue(NotificationService::notificationClickWorkflow(), workflow);
        const auto body = NotificationWidgetReporter::makeSection().body;
        QCOMPARE(body.value(u"Notification click action"_s), shown);
        QCOMPARE(body.value(u"Notification click workflow"_s), workflowLine);
        // A missing line and an empty one compare equal as strings, so only this check tells them
        // apart.
        QCOMPARE(body.contains(u"Notification click workflow"_s), !workflowLine.isNull());
    }

    // One enabled instance is enough, whichever it is. A type with no instance counts as disabled.
    void enabledFromTheInstances_data()
    {
        QTest::addColumn<QStringList>("enabledInstances");
        QTest::addColumn<QStringList>("disabledInstances");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("the type's own instance") << QStringList { u"lbCompatible"_s } << QStringList {} << true;
        QTest::newRow("an added instance")
            << QStringList { u"lbCompatible:9F9F"_s } << QStringList { u"lbCompatible"_s } << true;
        QTest::newRow("every instance disabled")
            << QStringList {} << QStringList { u"lbCompatible"_s, u"lbCompatible:9F9F"_s } << false;
        QTest::newRow("no instance") << QStringList {} << QStringList {} << false;
    }

    void enabledFromTheInstances()
    {
        QFETCH(QStringList, enabledInstances);
        QFETCH(QStringList, disabledInstances);
        QFETCH(bool, enabled);
        Sources sources;
        // The settings list of the versions before channel instances says the opposite.
        sources.settings->setValue(ChannelRegistry::enabledChannelsSetting(),
            enabled ? QStringList {} : QStringList { u"lbCompatible"_s, u"lbCompatible:9F9F"_s });
        StoreFixture store(sources.databasePath());
        for (const QString &id : enabledInstances)
            store.addInstance(ChannelType::lbCompatible, {}, true, id);
        for (const QString &id : disabledInstances)
            store.addInstance(ChannelType::lbCompatible, {}, false, id);
        // An enabled instance of another type must not count, which shows in the rows that expect
        // false.
        store.addInstance(ChannelType::listenbrainz, {});
        // The leading space belongs to the key. The body is a map sorted by key and a space sorts
        // before letters, so this line comes ahead of the channel's other lines.
        QCOMPARE(sectionNamed(u"Channel: LB-Compatible"_s).value(u" Enabled"_s), enabled ? u"true"_s : u"false"_s);
    }

    // The second row parses as a URL but has no host, so testing only for a valid URL would not be
    // enough.
    void activityPubServerThatIsNoAddress_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("not a URL") << u"::::"_s;
        QTest::newRow("a URL without a host") << u"mailto:someone"_s;
    }

    // A token, a server and a username are stored, so the channel still counts as configured. Only
    // the lines that need the server's host disappear, and the handle is one of them despite the
    // stored username.
    void activityPubServerThatIsNoAddress()
    {
        QFETCH(QString, server);
        Sources sources;
        sources.store(ChannelType::activitypub, u"accessToken"_s, u"token"_s);
        sources.store(ChannelType::activitypub, u"serverURL"_s, server);
        sources.store(ChannelType::activitypub, u"username"_s, u"listener"_s);
        const auto body = ActivityPubChannelReporter::makeSection().body;
        QCOMPARE(body.value(u"Configured"_s), u"true"_s);
        QVERIFY(!body.contains(u"Handle"_s));
        QVERIFY(!body.contains(u"Server"_s));
    }

    // The API key alone is not enough. Looking for the rest must neither fail without a database
    // nor create one.
    void malojaWithoutDatabaseIsNotConfigured()
    {
        Sources sources;
        sources.store(ChannelType::maloja, u"apiKey"_s, u"key"_s);
        QCOMPARE(sectionNamed(u"Channel: Maloja"_s).value(u"Configured"_s), u"false"_s);
        QVERIFY(!QFile::exists(sources.databasePath()));
    }

    // The token is stored first and reads are made to fail afterwards. The section still appears
    // and says false, so one failing keychain does not cost the whole report.
    void anUnreadableKeychainCountsAsAbsent()
    {
        Sources sources;
        sources.store(ChannelType::rocksky, u"userToken"_s, u"token"_s);
        sources.keychain->setFailsReads(true);
        QCOMPARE(sectionNamed(u"Channel: Rocksky"_s).value(u"Configured"_s), u"false"_s);
    }

    void setupKeepsTheFirstFront()
    {
        // The shared front belongs to the whole process, so one left by earlier code would be
        // returned in place of a new one.
        DiagnosticsManager::setShared(nullptr);
        const auto first = DiagnosticsSetup::setup();
        QVERIFY(first);
        QCOMPARE(DiagnosticsSetup::setup(), first);
        QCOMPARE(first->reporters.size(), 16);
        QCOMPARE(first->supportEmail, DiagnosticsSetup::supportEmail());
        QVERIFY(!first->filters);
        // Created after setup() on purpose: the reporters look up their sources when called, so
        // the titles below are built from these and not from the live ones.
        Sources sources;
        QStringList titles;
        for (const auto &reporter : first->reporters)
            titles << reporter().title;
        // Fixes the order as well as the names. Workflows comes before Spotify, so the list is not
        // sorted by title.
        QCOMPARE(titles,
            (QStringList { u"App Settings"_s, u"Notifications & Widgets"_s, u"App State"_s, u"Channel: ActivityPub"_s,
                u"Channel: Apple Music"_s, u"Channel: Bluesky"_s, u"Channel: Custom Rocksky"_s, u"Channel: Deezer"_s,
                u"Channel: Files"_s, u"Channel: Last.fm"_s, u"Channel: LB-Compatible"_s, u"Channel: ListenBrainz"_s,
                u"Channel: Maloja"_s, u"Channel: Rocksky"_s, u"Channel: Workflows"_s, u"Channel: Spotify"_s }));
    }
};

// Both classes use Q_OBJECT inside a .cpp file, so the generated .moc file has to be included
// below them; without it their meta-object code would be missing at link time.
TUNESTEAD_TEST(ChannelDiagnosticsHelperTest)
TUNESTEAD_TEST(DiagnosticsReportersTest)
#include "diagnostics_reporters_test.moc"
