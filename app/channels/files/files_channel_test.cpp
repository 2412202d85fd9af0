/*
 * Runs the Files channel against a temporary export folder and a real database from the fixture,
 * and compares the resulting files, log lines and stored settings. Most tests follow one pattern:
 * record a signature so that writes take the append path, store listens, call the channel, then
 * count how often a listen's id occurs in each file. A listen that is stored but not written
 * serves as the probe for a regeneration, since only a rewrite from the database can bring it into
 * a file. Zone, active types and the commit step are switched through the fixture while a test
 * runs.
 */
#include "app/channels/channel_factory.h"
#include "app/channels/exportable_track.h"
#include "app/channels/files/export_file_formats.h"
#include "app/channels/files/export_file_lock.h"
#include "app/channels/files/file_manager_client.h"
#include "app/channels/files/files_channel_error.h"
#include "app/channels/files/files_test_support.h"
#include "app/persistence/database/channel_instance.h"
#include "basics/opening/opening_test_support.h"
#include "kit/async/ready_latch.h"
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <time.h>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

const QString kMarchJSONL = u"tracks-2024-03.jsonl"_s;
const QString kMarchCSV = u"tracks-2024-03.csv"_s;

SystemLogCapture filesLog()
{
    return SystemLogCapture(QByteArrayLiteral("org.tunestead.Tunestead.FilesChannel"));
}

/// A listen of its own track at `when`.
TrackWithContext listenAt(int number, const QDateTime &when, const QString &title = u"Song"_s)
{
    TrackWithContext context;
    // Track ids start at 300 and listen ids at 400, so counting a listen's id in a file does not
    // also hit its track. listenAt(2, ...) gives the listen ending in 402, which is the id the
    // expected log lines show.
    context.track.id = numberedUuid(300 + number);
    context.track.title = title;
    context.track.artist = u"Band"_s;
    context.track.firstHeardAt = when;
    context.listen = { numberedUuid(400 + number), context.track.id, when };
    return context;
}

/// Another listen of the same track.
TrackWithContext againAt(const TrackWithContext &first, int number, const QDateTime &when)
{
    TrackWithContext context = first;
    // Shares the 400 range with listenAt, so the caller must pass a number that no other listen of
    // the test uses.
    context.listen = { numberedUuid(400 + number), first.track.id, when };
    return context;
}

FilesChannelError::Kind kindOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FilesChannelError &failure) {
        return failure.kind();
    } catch (...) {
    }
    // No enumerator has this value, so an exception of another type shows up as a failed
    // comparison and does not end the test run.
    return FilesChannelError::Kind(-1);
}

template<typename T> std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        waitForTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    // An empty pointer stands for a task that finished without throwing, which lets a test check
    // for failure with QVERIFY.
    return {};
}

int count(const QByteArray &contents, const QUuid &listenID)
{
    // Counts occurrences of the id's text. A record carries its listen's id once, so 1 means
    // written once, 2 would be a duplicate and 0 a missing listen.
    return int(contents.count(uuidString(listenID).toLatin1()));
}

} // namespace

// A slot ending in "_data" supplies the rows for the slot of the same name. As the class has
// Q_OBJECT inside a .cpp file, the generated .moc must be included at the end, or its meta-object
// would be missing when linking.
class FilesChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appendsAndRegenerationWriteTheGoldenFiles()
    {
        FilesFixture f;
        // With no signature stored, the first write would regenerate, and this part would not test
        // appending at all.
        f.recordSignature();
        const FilesChannel channel = f.channel();
        const SystemLogCapture log = filesLog();
        for (const TrackWithContext &listen : goldenListens()) {
            f.storeListen(listen);
            waitForTask(channel.write(listen));
        }
        QCOMPARE(f.read(kMarchJSONL), goldenFile(kMarchJSONL));
        QCOMPARE(f.read(kMarchCSV), goldenFile(kMarchCSV));
        // The order of these two lines follows appendListen, which finishes the JSON Lines file
        // before it starts on the CSV file.
        QCOMPARE(log.texts().first(), u"info: [00000000-0000-0000-0000-000000000201] Added to tracks-2024-03.jsonl"_s);
        QCOMPARE(log.texts().at(1), u"info: [00000000-0000-0000-0000-000000000201] Added to tracks-2024-03.csv"_s);

        // One file is gone and the other holds rubbish, so matching the golden bytes again proves
        // that a regeneration depends on the database alone and not on what the files held.
        QVERIFY(QFile::remove(f.path(kMarchJSONL)));
        f.writeFile(kMarchCSV, "damaged");
        waitForTask(channel.regenerateAllMonthFiles());
        QCOMPARE(f.read(kMarchJSONL), goldenFile(kMarchJSONL));
        QCOMPARE(f.read(kMarchCSV), goldenFile(kMarchCSV));
        // The exact list also shows that no temporary copy of a rewritten file stays behind.
        QCOMPARE(f.files(), QStringList({ kMarchCSV, kMarchJSONL }));
    }

    void writesWithoutAMatchingSignatureRegenerate_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QList<ChannelType>>("active");
        QTest::addColumn<QString>("reason"); // empty: the listen is appended

        const QList<ChannelType> none;
        QTest::newRow("never stored") << std::optional<QString>() << goldenChannels()
                                      << u"First export with signature tracking"_s;
        // White space is treated as nothing stored, hence the "first export" reason and not
        // "changed".
        QTest::newRow("only spaces") << std::optional<QString>(u"   "_s) << goldenChannels()
                                     << u"First export with signature tracking"_s;
        QTest::newRow("another type") << std::optional<QString>(u"deezer"_s) << goldenChannels()
                                      << u"Enrichment channels changed"_s;
        // The empty text is stored here, so it is compared with "deezer,lastfm" and found
        // different. Only a missing or blank value gives the other reason.
        QTest::newRow("no type before, two now")
            << std::optional<QString>(QString()) << goldenChannels() << u"Enrichment channels changed"_s;
        QTest::newRow("the same types") << std::optional<QString>(u"deezer,lastfm"_s) << goldenChannels() << QString();
        // No active type stores an empty signature; it counts as stored, so writes append.
        QTest::newRow("no type, recorded") << std::optional<QString>(QString()) << none << QString();
    }

    void writesWithoutAMatchingSignatureRegenerate()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QList<ChannelType>, active);
        QFETCH(QString, reason);
        FilesFixture f;
        *f.active = active;
        if (stored)
            f.settings->setValue(FilesChannel::enrichmentSignatureSetting(), *stored);
        const TrackWithContext february = listenAt(1, utc(2024, 2, 10));
        const TrackWithContext march = listenAt(2, utc(2024, 3, 10));
        // February is stored but not delivered, so its files can come only from a regeneration.
        f.storeListen(february);
        f.storeListen(march);
        const SystemLogCapture log = filesLog();

        waitForTask(f.channel().write(march));

        if (reason.isEmpty()) {
            QCOMPARE(
                log.texts().first(), u"info: [00000000-0000-0000-0000-000000000402] Added to tracks-2024-03.jsonl"_s);
            // March alone was appended, and the signature stays as it was stored.
            QCOMPARE(f.files(), QStringList({ kMarchCSV, kMarchJSONL }));
            QCOMPARE(f.signature(), stored);
        } else {
            QCOMPARE(log.texts().first(), u"info: "_s + reason + u", regenerating all months"_s);
            QCOMPARE(log.texts().at(1), u"info: Regenerating files for 2 months"_s);
            QCOMPARE(
                f.files(), QStringList({ u"tracks-2024-02.csv"_s, u"tracks-2024-02.jsonl"_s, kMarchCSV, kMarchJSONL }));
            QCOMPARE(f.signature(), std::optional<QString>(FilesChannel::enrichmentSignature(active)));
        }
        // Holds on both paths: after a regeneration the write returns without appending, as
        // otherwise March would be in its files twice.
        QCOMPARE(count(f.read(kMarchJSONL), march.listen.id), 1);
        QCOMPARE(count(f.read(kMarchCSV), march.listen.id), 1);
    }

    void formatsFollowTheConfiguration_data()
    {
        QTest::addColumn<QString>("jsonl"); // "<none>": key absent
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QStringList>("files");

        QTest::newRow("JSON Lines only") << u"true"_s << u"<none>"_s << QStringList { kMarchJSONL };
        QTest::newRow("CSV only") << u"false"_s << u"true"_s << QStringList { kMarchCSV };
        QTest::newRow("both off") << u"<none>"_s << u"<none>"_s << QStringList();
        // Only the exact lower-case "true" switches a format on, so here the write succeeds and
        // leaves no file.
        QTest::newRow("another capitalisation is off") << u"True"_s << u"TRUE"_s << QStringList();
        QTest::newRow("a digit is off") << u"1"_s << u"true"_s << QStringList { kMarchCSV };
    }

    void formatsFollowTheConfiguration()
    {
        QFETCH(QString, jsonl);
        QFETCH(QString, csv);
        QFETCH(QStringList, files);
        FilesFixture f;
        // Keeps the write on the append path, where the two switches are read in appendListen.
        f.recordSignature();
        TextMap config;
        if (jsonl != u"<none>")
            config.insert(u"exportJSONL"_s, jsonl);
        if (csv != u"<none>")
            config.insert(u"exportCSV"_s, csv);
        // Starts from an empty folder, so the final list is exactly what this one write made.
        QDir(f.folder()).removeRecursively();
        QDir().mkpath(f.folder());
        const TrackWithContext listen = goldenListens().first();
        f.storeListen(listen);

        waitForTask(f.channel(config).write(listen));
        QCOMPARE(f.files(), files);
    }

    void withoutFolderAccessNothingHappens()
    {
        FilesFixture f;
        f.forgetFolder();
        f.recordSignature();
        const SystemLogCapture log = filesLog();

        // The listen is not stored, which does not matter: the folder is the first thing
        // exportListen looks at.
        const std::exception_ptr failure = failureOf(f.channel().write(goldenListens().first()));
        QCOMPARE(kindOf(failure), FilesChannelError::Kind::noFolderAccess);
        try {
            std::rethrow_exception(failure);
        } catch (const FilesChannelError &error) {
            QCOMPARE(error.message(), u"No export folder selected"_s);
            QVERIFY(error.publishingPrompt());
            QCOMPARE(error.publishingPrompt()->kind, PublishingPrompt::Kind::exportFolder);
            // Trying again cannot help until the user picks a folder, so the error must not be
            // taken for a passing one.
            QVERIFY(!error.isTransient());
        }
        // One line in total shows the write stopped before the signature, zone and header checks.
        // The channel logs it at warning level, which the capture shows as "error".
        QCOMPARE(log.texts(), QStringList { u"error: No folder access granted, skipping export"_s });
        QCOMPARE(f.files(), QStringList());
        QVERIFY(!f.channel().isConfigured());
    }

    void aRemovedFolderIsNoFolderAccess_data()
    {
        QTest::addColumn<bool>("regenerating");
        QTest::newRow("write") << false;
        QTest::newRow("full run") << true;
    }

    void aRemovedFolderIsNoFolderAccess()
    {
        QFETCH(bool, regenerating);
        FilesFixture f;
        f.storeListen(goldenListens().first());
        f.recordSignature();
        // Removed while the program runs: the holder still names it.
        QVERIFY(QDir(f.folder()).removeRecursively());
        // The grant outlives the folder, so the channel cannot go by the grant alone and has to
        // find out that the folder is missing.
        QVERIFY(f.access->isGranted());

        const std::exception_ptr failure = regenerating ? failureOf(f.channel().regenerateAllMonthFiles())
                                                        : failureOf(f.channel().write(goldenListens().first()));
        QCOMPARE(kindOf(failure), FilesChannelError::Kind::noFolderAccess);
        try {
            std::rethrow_exception(failure);
        } catch (const FilesChannelError &error) {
            // The publishing service asks the user for a folder instead of trying again.
            QVERIFY(error.publishingPrompt());
            QCOMPARE(error.publishingPrompt()->kind, PublishingPrompt::Kind::exportFolder);
        }
        // makeFolder would create the whole path again if it were reached. The folder must stay
        // gone, or exports would quietly go to a new empty folder where the old one was.
        QVERIFY(!QFileInfo::exists(f.folder()));
    }

    void aSignatureChangeRegeneratesAllMonths()
    {
        FilesFixture f;
        *f.active = { ChannelType::deezer };
        // Stores "deezer" while that is the only active type, so the first write below appends.
        f.recordSignature();
        const TrackWithContext february = listenAt(1, utc(2024, 2, 10));
        const TrackWithContext march = listenAt(2, utc(2024, 3, 10));
        f.storeListen(february);
        f.storeListen(march);
        waitForTask(f.channel().write(february));
        // 19 commas are 20 columns: the 15 fixed ones and five for deezer.
        QCOMPARE(f.read(u"tracks-2024-02.csv"_s).split('\n').first().count(','), 19);

        *f.active = goldenChannels();
        // Writes a March listen while the stored signature is still "deezer". February must get
        // the wider header too, although nothing was delivered for it.
        waitForTask(f.channel().write(march));
        for (const QString &name : { u"tracks-2024-02.csv"_s, kMarchCSV })
            QVERIFY2(f.read(name).startsWith(csvFileText({}, goldenChannels(), true)), qPrintable(name));
        // Two line breaks are the header and one row, so February's listen was rewritten and not
        // added a second time.
        QCOMPARE(f.read(u"tracks-2024-02.csv"_s).count('\n'), 2);
        QCOMPARE(f.signature(), std::optional<QString>(u"deezer,lastfm"_s));
    }

    void aCsvHeaderThatNoLongerFitsRegenerates_data()
    {
        QTest::addColumn<QByteArray>("contents"); // "<none>": no file yet
        QTest::addColumn<bool>("regenerates");

        QTest::newRow("no file yet: made with its header") << QByteArray("<none>") << false;
        // A file with no bytes counts as one column, which does not equal the expected number. The
        // regeneration then gives it the header that a plain append would have left out.
        QTest::newRow("an empty file") << QByteArray() << true;
        // With no enrichment types the header has the 15 fixed columns, fewer than the two active
        // types need.
        QTest::newRow("fifteen columns") << csvFileText({}, {}, true) << true;
        QTest::newRow("the same columns") << csvFileText({}, goldenChannels(), true) << false;
    }

    void aCsvHeaderThatNoLongerFitsRegenerates()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, regenerates);
        FilesFixture f;
        f.recordSignature();
        const TrackWithContext earlier = listenAt(1, utc(2024, 3, 2));
        const TrackWithContext listen = listenAt(2, utc(2024, 3, 10));
        // Stored and not written: the earlier listen shows below whether the month was rebuilt or
        // only appended to.
        f.storeListen(earlier);
        f.storeListen(listen);
        // The marker keeps "no file" apart from "an empty file", which the channel treats
        // differently.
        if (contents != "<none>")
            f.writeFile(kMarchCSV, contents);
        const SystemLogCapture log = filesLog();

        waitForTask(f.channel().write(listen));
        QCOMPARE(log.texts().contains(u"info: CSV headers mismatch, regenerating all months"_s), regenerates);
        // A regeneration writes every listen of the month; an append only the new one.
        QCOMPARE(count(f.read(kMarchCSV), earlier.listen.id), regenerates ? 1 : 0);
        QCOMPARE(count(f.read(kMarchCSV), listen.listen.id), 1);
        // The header must be right on both paths: written along with the first row, found already
        // fitting, or replaced by the regeneration.
        QVERIFY(f.read(kMarchCSV).startsWith(csvFileText({}, goldenChannels(), true)));
    }

    void aRetriedWriteAddsNothingTwice()
    {
        FilesFixture f;
        f.recordSignature();
        const TrackWithContext listen = goldenListens().first();
        f.storeListen(listen);
        // A folder in the CSV file's place makes the CSV half fail after the JSON line is in.
        QVERIFY(QDir().mkpath(f.path(kMarchCSV)));

        // The folder cannot be opened as a file, so the header check reports no mismatch and the
        // search finds nothing. The JSON line is written by then, and the open inside appendBytes
        // throws.
        const std::exception_ptr failure = failureOf(f.channel().write(listen));
        QVERIFY(failure);
        QCOMPARE(count(f.read(kMarchJSONL), listen.listen.id), 1);

        QVERIFY(QDir(f.path(kMarchCSV)).removeRecursively());
        const SystemLogCapture log = filesLog();
        // The first of these writes finds the JSON line and creates the CSV file with its header
        // and row; the second finds the listen in both files.
        waitForTask(f.channel().write(listen));
        waitForTask(f.channel().write(listen));
        QCOMPARE(f.read(kMarchJSONL), goldenFile(kMarchJSONL).split('\n').first() + '\n');
        QCOMPARE(count(f.read(kMarchCSV), listen.listen.id), 1);
        // One line break for the header and one for the row, so the second write added nothing.
        QCOMPARE(f.read(kMarchCSV).count('\n'), 2);
        QCOMPARE(log.texts().first(),
            u"info: [00000000-0000-0000-0000-000000000201] Already in tracks-2024-03.jsonl, not added again"_s);

        // A listen a regeneration wrote already is not appended either.
        const TrackWithContext second = goldenListens().at(1);
        f.storeListen(second);
        // The regeneration puts the second listen into both files, and the write after it must
        // find it there by the same search that guards a retry.
        waitForTask(f.channel().regenerateAllMonthFiles());
        waitForTask(f.channel().write(second));
        QCOMPARE(count(f.read(kMarchJSONL), second.listen.id), 1);
        QCOMPARE(count(f.read(kMarchCSV), second.listen.id), 1);
    }

    void aListenGoesToTheFileOfItsOwnMonth()
    {
        FilesFixture f;
        f.recordSignature();
        // 23:59 on 31 January in Berlin, delivered whenever publishing gets to it.
        const TrackWithContext late = listenAt(1, utc(2024, 1, 31, 22, 59));
        f.storeListen(late);
        waitForTask(f.channel().write(late));
        QCOMPARE(f.files(), QStringList({ u"tracks-2024-01.csv"_s, u"tracks-2024-01.jsonl"_s }));
    }

    void aListenEarlyOnTheFirstGoesToItsLocalMonth_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("heard");
        QTest::addColumn<QString>("month");
        // 00:30 on the first of the month where the listener is; the rows keep the UTC time.
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin") << utc(2026, 10, 31, 23, 30) << u"2026-11"_s;
        // Tokyo is nine hours ahead: 15:30 on 30 November becomes 00:30 on 1 December.
        QTest::newRow("Tokyo") << QByteArray("Asia/Tokyo") << utc(2026, 11, 30, 15, 30) << u"2026-12"_s;
        // The control row, where local and stored time are the same.
        QTest::newRow("UTC") << QByteArray("UTC") << utc(2026, 11, 1, 0, 30) << u"2026-11"_s;
    }

    void aListenEarlyOnTheFirstGoesToItsLocalMonth()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, heard);
        QFETCH(QString, month);
        FilesFixture f;
        *f.zone = QTimeZone(zone);
        f.recordSignature();
        const TrackWithContext early = listenAt(1, heard);
        f.storeListen(early);
        waitForTask(f.channel().write(early));
        QCOMPARE(f.files(), QStringList({ u"tracks-"_s + month + u".csv"_s, u"tracks-"_s + month + u".jsonl"_s }));
        // The file name follows the local month while the record keeps UTC: the Berlin row is
        // found in the 2026-11 file with a time of 2026-10-31T23:30:00Z.
        QVERIFY(f.read(u"tracks-"_s + month + u".jsonl"_s).contains(heard.toString(Qt::ISODate).toLatin1()));
    }

    // Files written in one zone's months, the zone changes: rewriting only one month would leave
    // the listens of its edges in no file.
    void aZoneChangeRewritesEveryMonth_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("a like") << u"like"_s;
        QTest::newRow("a new listen") << u"write"_s;
    }

    void aZoneChangeRewritesEveryMonth()
    {
        QFETCH(QString, operation);
        FilesFixture f;
        f.recordSignature();
        // Made before the zone changes, as the running program's channel is.
        const FilesChannel channel = f.channel();
        // 00:30 on 1 November in Berlin, 23:30 on 31 October in UTC.
        const TrackWithContext edge = listenAt(1, utc(2026, 10, 31, 23, 30));
        const TrackWithContext mid = listenAt(2, utc(2026, 11, 15, 12));
        for (const TrackWithContext &listen : { edge, mid }) {
            f.storeListen(listen);
            waitForTask(channel.write(listen));
        }
        // The starting point: by Berlin's calendar the edge listen belongs to November.
        QCOMPARE(count(f.read(u"tracks-2026-11.jsonl"_s), edge.listen.id), 1);

        *f.zone = QTimeZone("UTC");
        const SystemLogCapture log = filesLog();
        // A like and a write reach the zone check by different ways, and both must turn into a
        // full rewrite.
        if (operation == u"like") {
            waitForTask(channel.like(mid));
        } else {
            const TrackWithContext later = listenAt(3, utc(2026, 11, 20, 12));
            f.storeListen(later);
            waitForTask(channel.write(later));
            // The new listen comes in through the regeneration, and must not be appended once more
            // after it.
            QCOMPARE(count(f.read(u"tracks-2026-11.jsonl"_s), later.listen.id), 1);
        }
        QVERIFY2(log.texts().first().contains(u"Time zone changed, regenerating all months"_s),
            qPrintable(log.texts().join(u'\n')));
        // In UTC the edge listen moves to October. Rewriting November alone would have dropped it
        // there without adding it to October.
        QCOMPARE(count(f.read(u"tracks-2026-10.jsonl"_s), edge.listen.id), 1);
        QCOMPARE(count(f.read(u"tracks-2026-11.jsonl"_s), edge.listen.id), 0);
        QCOMPARE(count(f.read(u"tracks-2026-11.jsonl"_s), mid.listen.id), 1);
        QCOMPARE(count(f.read(u"tracks-2026-10.csv"_s), edge.listen.id), 1);
        // The new zone is noted; had "Europe/Berlin" stayed stored, the next operation would find
        // a difference again and rewrite everything once more.
        QCOMPARE(f.settings->value(FilesChannel::timeZoneSetting()), u"UTC"_s);
    }

    // In Tokyo the first hours of January are the last of December in UTC: after the change the
    // January files hold no listen and go, so that each listen is in one file of each format. What
    // the program did not write stays, and so do the files of a format switched off.
    void aZoneChangeLeavesEachListenInOneMonthFile_data()
    {
        QTest::addColumn<bool>("csvOn");
        QTest::newRow("both formats") << true;
        QTest::newRow("CSV switched off") << false;
    }

    void aZoneChangeLeavesEachListenInOneMonthFile()
    {
        QFETCH(bool, csvOn);
        FilesFixture f;
        f.recordSignature();
        *f.zone = QTimeZone("Asia/Tokyo");
        // 00:30 and 01:00 on 1 January in Tokyo, and the middle of December.
        const QList<TrackWithContext> listens { listenAt(1, utc(2026, 12, 31, 15, 30)),
            listenAt(2, utc(2026, 12, 31, 16)), listenAt(3, utc(2026, 12, 10, 12)) };
        const FilesChannel before = f.channel();
        for (const TrackWithContext &listen : listens) {
            f.storeListen(listen);
            waitForTask(before.write(listen));
        }
        QVERIFY(f.files().contains(u"tracks-2027-01.jsonl"_s));
        // Another program's files by the same names, a link to a file like the program's, and a note.
        const QMap<QString, QByteArray> foreign { { u"tracks-2027-02.jsonl"_s, "kept\n" },
            { u"tracks-2027-02.csv"_s, "date,song\n2027-02-01,Other\n" },
            { u"tracks-2027-13.jsonl"_s, f.read(u"tracks-2027-01.jsonl"_s) }, { u"notes.txt"_s, "mine\n" } };
        for (auto file = foreign.cbegin(); file != foreign.cend(); ++file)
            f.writeFile(file.key(), file.value());
        QTemporaryDir elsewhere;
        const QString linked = elsewhere.filePath(u"linked.jsonl"_s);
        // The link's target is a real copy of a program file, so its content would pass; being a
        // link is the only thing that keeps it out.
        QVERIFY(QFile::copy(f.path(u"tracks-2027-01.jsonl"_s), linked));
        QVERIFY(QFile::link(linked, f.path(u"tracks-2026-06.jsonl"_s)));

        *f.zone = QTimeZone("UTC");
        const SystemLogCapture log = filesLog();
        TextMap config { { u"exportJSONL"_s, u"true"_s }, { u"exportCSV"_s, csvOn ? u"true"_s : u"false"_s } };
        // The like concerns a December listen, yet the zone change widens it to all months, and
        // that is what clears January away.
        waitForTask(f.channel(config).like(listens.last()));

        QVERIFY2(log.texts().contains(u"info: JSONL | tracks-2027-01.jsonl | Removed, its month holds no listen"_s),
            qPrintable(log.texts().join(u'\n')));
        QCOMPARE(f.files().contains(u"tracks-2027-01.jsonl"_s), false);
        // With CSV off, the January CSV file from the Tokyo run is left alone, because a format
        // that is switched off is neither rewritten nor removed.
        QCOMPARE(f.files().contains(u"tracks-2027-01.csv"_s), !csvOn);
        for (const TrackWithContext &listen : listens) {
            for (const QString &format : { u".jsonl"_s, u".csv"_s }) {
                int files = 0;
                for (const QString &name : f.files()) {
                    // The month 13 file and the link hold copies of the January records and would
                    // push the sum above one, so both are left out of the count.
                    if (name.endsWith(format) && !foreign.contains(name) && !QFileInfo(f.path(name)).isSymLink())
                        files += count(f.read(name), listen.listen.id);
                }
                // Zero would mean a listen lost in the move between months, two that the old
                // January file is still there. With CSV off the files of the Tokyo run still hold
                // each listen once.
                QVERIFY2(files == 1,
                    qPrintable(uuidString(listen.listen.id) + u" in "_s + QString::number(files) + u' ' + format
                        + u" files"_s));
            }
        }
        for (auto file = foreign.cbegin(); file != foreign.cend(); ++file)
            QCOMPARE(f.read(file.key()), file.value());
        QVERIFY(QFileInfo(f.path(u"tracks-2026-06.jsonl"_s)).isSymLink());
        // Reads through the link, so the copy outside the folder was neither emptied nor
        // rewritten.
        QCOMPARE(count(f.read(u"tracks-2026-06.jsonl"_s), listens.first().listen.id), 1);
    }

    // What is exported is the same whatever the locale and the zone of the process.
    void theGoldenFilesUnderEveryLocaleAndZone_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("zone");
        // Six locales and three zones give 18 rows. Among them are a decimal comma (de_DE), the
        // dotted and dotless i (tr_TR) and non-Latin digits (ar_EG), which would show in the files
        // if any text were formatted by locale.
        for (const char *locale : { "en_US", "de_DE", "tr_TR", "ar_EG", "ja_JP", "C" }) {
            for (const char *zone : { "UTC", "Europe/Berlin", "Asia/Tokyo" })
                QTest::addRow("%s, %s", locale, zone) << QByteArray(locale) << QByteArray(zone);
        }
    }

    void theGoldenFilesUnderEveryLocaleAndZone()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QByteArray, zone);
        const QLocale before;
        const QByteArray zoneBefore = qgetenv("TZ");
        // A failing QCOMPARE leaves the slot early, so the clean-up sits in a guard. Locale and TZ
        // belong to the whole process and would otherwise carry over into later tests.
        const auto restore = qScopeGuard([&] {
            QLocale::setDefault(before);
            qputenv("TZ", zoneBefore);
            tzset();
        });
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        qputenv("TZ", zone);
        // The C library keeps the zone it has read; this makes it read TZ again.
        tzset();
        FilesFixture f;
        *f.zone = QTimeZone::systemTimeZone();
        f.recordSignature();
        const FilesChannel channel = f.channel();
        for (const TrackWithContext &listen : goldenListens()) {
            f.storeListen(listen);
            waitForTask(channel.write(listen));
        }
        // The last listen, 23:59:59 on 31 March in Berlin, is April's in Tokyo: the rows are
        // the same bytes whichever month holds them.
        const auto rows = [&f](const QString &suffix) {
            QByteArray all;
            for (const QString &name : f.files()) {
                if (!name.endsWith(suffix))
                    continue;
                const QByteArray text = f.read(name);
                all += suffix == u".csv" ? text.mid(text.indexOf('\n') + 1) : text;
            }
            return all;
        };
        const QByteArray golden = goldenFile(kMarchCSV);
        const QByteArray goldenRows = golden.mid(golden.indexOf('\n') + 1);
        QCOMPARE(rows(u".jsonl"_s), goldenFile(kMarchJSONL));
        QCOMPARE(rows(u".csv"_s), goldenRows);
        // The same bytes must come from the second path too, rebuilt from the database and not
        // appended one by one.
        waitForTask(channel.regenerateAllMonthFiles());
        QCOMPARE(rows(u".jsonl"_s), goldenFile(kMarchJSONL));
        QCOMPARE(rows(u".csv"_s), goldenRows);
        // 23:59:59 in Berlin on 31 March is 21:59:59 UTC and 06:59:59 on 1 April in Tokyo, so only
        // that zone gives an April file.
        QCOMPARE(f.files().contains(u"tracks-2024-04.jsonl"_s), zone == "Asia/Tokyo");
    }

    void likesUnlikesAndDeletionsRewriteTheMonth()
    {
        FilesFixture f;
        f.recordSignature();
        const TrackWithContext may = listenAt(1, utc(2024, 5, 20, 12));
        // The same track heard in two months. Its like belongs to the track, which lets the test
        // tell a rewrite of one month from a rewrite of both.
        const TrackWithContext june = againAt(may, 2, utc(2024, 6, 3, 12));
        const TrackWithContext other = listenAt(3, utc(2024, 6, 4, 12));
        for (const TrackWithContext &listen : { may, june, other })
            f.storeListen(listen);
        waitForTask(f.channel().regenerateAllMonthFiles());
        const QByteArray mayBefore = f.read(u"tracks-2024-05.jsonl"_s);

        // The like goes straight into the database, and the context passed below does not carry
        // it. Finding it in the file shows that the month is rebuilt from stored data.
        f.store.write([id = may.track.id](SQLite::Database &db) {
            records::insert(db, TrackSentiment { id, SentimentValue::liked, utc(2024, 6, 5) });
        });
        const SystemLogCapture log = filesLog();
        waitForTask(f.channel().like(june));
        QCOMPARE(
            log.texts().first(), u"info: [00000000-0000-0000-0000-000000000402] Regenerating 2024-06 after like"_s);
        QVERIFY(f.read(u"tracks-2024-06.jsonl"_s).contains("\"isLiked\":true"));
        // The columns after the like are empty because no enrichment is stored for this track.
        QVERIFY(f.read(u"tracks-2024-06.csv"_s).contains(",true,,,,,,,,,,\n"));
        // Only the listen's month: May changes at its next rewrite.
        QCOMPARE(f.read(u"tracks-2024-05.jsonl"_s), mayBefore);

        f.store.write([id = may.track.id](SQLite::Database &db) {
            records::execute(db, "DELETE FROM track_sentiments WHERE track_id = ?", { id });
        });
        waitForTask(f.channel().unlike(june));
        QVERIFY(!f.read(u"tracks-2024-06.jsonl"_s).contains("\"isLiked\":true"));
        // The listens of June and of the other track make two; CSV is the last file of a rewrite,
        // so its line closes the log.
        QCOMPARE(log.texts().last(), u"info: CSV | tracks-2024-06.csv | Regenerated with 2 tracks"_s);

        // The listen is left out whether or not it is still stored.
        waitForTask(f.channel().remove(june));
        // The row is still in the database at this point, so only the exclusion by listen id can
        // keep it out of the file.
        QCOMPARE(count(f.read(u"tracks-2024-06.jsonl"_s), june.listen.id), 0);
        QCOMPARE(count(f.read(u"tracks-2024-06.jsonl"_s), other.listen.id), 1);
        QVERIFY(log.texts().contains(
            u"info: [00000000-0000-0000-0000-000000000402] Regenerating 2024-06 after track deletion"_s));

        // Deleting the only listen left of the month.
        f.store.write([june = june.listen.id, other = other.listen.id](SQLite::Database &db) {
            records::execute(db, "DELETE FROM listens WHERE id IN (?, ?)", { june, other });
        });
        waitForTask(f.channel().remove(other));
        // A month emptied by a deletion keeps its files: JSON Lines with no bytes and CSV with its
        // header alone. Only a full run removes the files of months without listens.
        QCOMPARE(f.read(u"tracks-2024-06.jsonl"_s), QByteArray());
        QCOMPARE(f.read(u"tracks-2024-06.csv"_s), csvFileText({}, goldenChannels(), true));
    }

    void aFullRunRewritesTheMonthsThatHoldListens()
    {
        FilesFixture f;
        // Stored out of order; the first instants of March and of May in Berlin.
        const TrackWithContext lateMarch = listenAt(1, utc(2024, 3, 30));
        // 23:00 UTC on 29 February is midnight on 1 March in Berlin, and 22:00 UTC on 30 April is
        // midnight on 1 May in summer time. An hour's error would put either listen in the month
        // before.
        const TrackWithContext firstOfMarch = listenAt(2, utc(2024, 2, 29, 23));
        const TrackWithContext firstOfMay = listenAt(3, utc(2024, 4, 30, 22));
        for (const TrackWithContext &listen : { lateMarch, firstOfMay, firstOfMarch })
            f.storeListen(listen);
        // April has no listens, and this text is not one of the program's records, so the run must
        // neither rewrite nor remove the file.
        f.writeFile(u"tracks-2024-04.jsonl"_s, "kept\n");
        const SystemLogCapture log = filesLog();

        waitForTask(f.channel().regenerateAllMonthFiles());
        // The complete log fixes the order: the month count, then the months from oldest to
        // newest, with JSON Lines before CSV in each.
        QCOMPARE(log.texts(),
            QStringList({ u"info: Regenerating files for 2 months"_s,
                u"info: Regenerating files for 2024-03 with 2 tracks, 2 enrichment channels"_s,
                u"info: JSONL | tracks-2024-03.jsonl | Regenerated with 2 tracks"_s,
                u"info: CSV | tracks-2024-03.csv | Regenerated with 2 tracks"_s,
                u"info: Regenerating files for 2024-05 with 1 tracks, 2 enrichment channels"_s,
                u"info: JSONL | tracks-2024-05.jsonl | Regenerated with 1 tracks"_s,
                u"info: CSV | tracks-2024-05.csv | Regenerated with 1 tracks"_s }));
        const QByteArray march = f.read(kMarchJSONL);
        // The late March listen was stored first, so the order in the file comes from the time
        // heard and not from the order of storing.
        QVERIFY(march.indexOf(uuidString(firstOfMarch.listen.id).toLatin1())
            < march.indexOf(uuidString(lateMarch.listen.id).toLatin1()));
        QCOMPARE(count(f.read(u"tracks-2024-05.jsonl"_s), firstOfMay.listen.id), 1);
        QCOMPARE(f.read(u"tracks-2024-04.jsonl"_s), QByteArray("kept\n"));
        QCOMPARE(f.signature(), std::optional<QString>(u"deezer,lastfm"_s));
    }

    void aFullRunWithoutListensDoesNothing()
    {
        FilesFixture f;
        f.forgetFolder();
        const SystemLogCapture log = filesLog();
        // Must end without an exception even though no folder is granted: with no listens there is
        // nothing to write, and the run stops before the folder matters.
        waitForTask(f.channel().regenerateAllMonthFiles());
        QCOMPARE(log.texts(), QStringList { u"info: No listens found, nothing to regenerate"_s });
        QCOMPARE(f.signature(), std::nullopt);
    }

    void aFullRunWithoutAccessWritesNothing()
    {
        FilesFixture f;
        // One stored listen is enough to make the folder necessary, unlike the run without listens
        // above.
        f.storeListen(listenAt(1, utc(2024, 3, 10)));
        f.settings->setValue(FilesChannel::enrichmentSignatureSetting(), u"deezer"_s);
        f.forgetFolder();
        const SystemLogCapture log = filesLog();

        QCOMPARE(kindOf(failureOf(f.channel().regenerateAllMonthFiles())), FilesChannelError::Kind::noFolderAccess);
        QCOMPARE(log.texts().last(), u"error: No folder access granted, skipping regeneration"_s);
        QCOMPARE(f.files(), QStringList());
        // The old signature must survive a failed run. It still differs from the active types, so
        // the next write with a folder regenerates; storing the new one here would hide that the
        // files are out of date.
        QCOMPARE(f.signature(), std::optional<QString>(u"deezer"_s));
    }

    void monthTextsMustReadAsMonths_data()
    {
        QTest::addColumn<QString>("month");
        // Has the right shape but no such month, so a check of the digits alone would let it
        // through.
        QTest::newRow("month 13") << u"2024-13"_s;
        QTest::newRow("words") << u"May 2024"_s;
    }

    void monthTextsMustReadAsMonths()
    {
        QFETCH(QString, month);
        FilesFixture f;
        const SystemLogCapture log = filesLog();
        QCOMPARE(
            kindOf(failureOf(f.channel().regenerateMonthFiles(month))), FilesChannelError::Kind::invalidMonthString);
        // A single line shows that the text is turned down before any month is read or any file
        // written.
        QCOMPARE(log.texts(), QStringList { u"error: Invalid month string: "_s + month });
    }

    void aFailedSaveLeavesThePreviousFileWhole_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("jsonRewritten");
        // JSON Lines is saved first. If that save fails the month ends there, so neither file
        // changes; if the CSV save fails, the new JSON Lines file is already in place.
        QTest::newRow("the JSON Lines file") << u".jsonl"_s << false;
        QTest::newRow("the CSV file") << u".csv"_s << true;
    }

    void aFailedSaveLeavesThePreviousFileWhole()
    {
        QFETCH(QString, failing);
        QFETCH(bool, jsonRewritten);
        FilesFixture f;
        const QList<TrackWithContext> golden = goldenListens();
        // Three of the four golden listens go into the first version, so old and new content
        // differ and the comparisons below can tell them apart.
        for (qsizetype i = 0; i < 3; ++i)
            f.storeListen(golden.at(i));
        waitForTask(f.channel().regenerateMonthFiles(u"2024-03"_s));
        const QByteArray jsonBefore = f.read(kMarchJSONL);
        const QByteArray csvBefore = f.read(kMarchCSV);

        f.storeListen(golden.at(3));
        // The save goes wrong after the new copy is written and before it replaces the file.
        *f.commit = [failing](QSaveFile &file) { return file.fileName().endsWith(failing) ? false : file.commit(); };
        QVERIFY(failureOf(f.channel().regenerateMonthFiles(u"2024-03"_s)));

        QCOMPARE(f.read(kMarchJSONL), jsonRewritten ? goldenFile(kMarchJSONL) : jsonBefore);
        QCOMPARE(f.read(kMarchCSV), csvBefore);
        // No third name in the folder means the discarded copy is gone too.
        QCOMPARE(f.files(), QStringList({ kMarchCSV, kMarchJSONL }));
    }

    void fileWorkRunsOneOperationAtATime()
    {
        FilesFixture f;
        f.recordSignature();
        const TrackWithContext first = listenAt(1, utc(2024, 3, 2));
        const TrackWithContext late = listenAt(2, utc(2024, 3, 9));
        f.storeListen(first);

        // The regeneration stops after its database read until the test lets it go on.
        const FilesExportPersistence live = FilesExportPersistence::live(f.store.context);
        // Shared pointers, because the function below is copied into the dependencies and again
        // into the channel, and the copies must see the same gate and flag.
        const auto gate = std::make_shared<ReadyLatch>();
        const auto read = std::make_shared<bool>(false);
        FilesChannel::Dependencies dependencies = f.dependencies();
        dependencies.persistence.fetchMonthRecords
            = [live, gate, read](QDateTime start, QDateTime end,
                  std::optional<QUuid> excluded) -> QCoro::Task<QList<TrackWithContext>> {
            // The records are taken before the wait, so the late listen stored meanwhile is
            // missing from them, which is the stale read the lock has to make harmless.
            QList<TrackWithContext> records = co_await live.fetchMonthRecords(start, end, excluded);
            *read = true;
            co_await gate->wait();
            co_return records;
        };
        const FilesChannel channel(ChannelInstanceID(u"files"_s), u"Files"_s,
            { { u"exportJSONL"_s, u"true"_s }, { u"exportCSV"_s, u"true"_s } }, dependencies);

        QCoro::Task<void> regenerating = channel.regenerateAllMonthFiles();
        // Keeps the event loop going until the month has been read; from here on the regeneration
        // holds its turn and stands at the gate.
        QTRY_VERIFY(*read);
        // A listen arrives after the regeneration read the month: its append must wait, or the
        // rewrite would drop it from the file.
        f.storeListen(late);
        QCoro::Task<void> writing = channel.write(late);
        // Gives a write that ignored the lock time to finish, which the next check would catch.
        QTest::qWait(100);
        QVERIFY(!writing.isReady());
        QVERIFY(ExportFileLock::shared().isHeld());

        gate->open();
        // The rewrite puts only the first listen into the files. Its turn then ends, and the
        // waiting write adds the late one after it, so both are there once.
        waitForTask(std::move(regenerating));
        waitForTask(std::move(writing));
        for (const QString &name : { kMarchJSONL, kMarchCSV }) {
            QCOMPARE(count(f.read(name), first.listen.id), 1);
            QCOMPARE(count(f.read(name), late.listen.id), 1);
        }
        QVERIFY(!ExportFileLock::shared().isHeld());
    }

    void theFolderOpensOnlyWithAccess_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("log"); // empty: the folder is shown

        QTest::newRow("granted") << u"granted"_s << QString();
        QTest::newRow("no folder") << u"none"_s << u"error: No folder access granted, can't open anything"_s;
        // A failed choice of folder ends like no choice at all, with the same message.
        QTest::newRow("storing a folder failed")
            << u"error"_s << u"error: No folder access granted, can't open anything"_s;
        // A grant whose folder no longer exists gets a message of its own.
        QTest::newRow("the folder is gone") << u"gone"_s << u"error: No bookmark URL, can't open anything"_s;
    }

    void theFolderOpensOnlyWithAccess()
    {
        QFETCH(QString, state);
        QFETCH(QString, log);
        FilesFixture f;
        if (state == u"none") {
            f.forgetFolder();
        } else if (state == u"error") {
            // The chooser returns an address that is not a local folder, so the request fails and
            // no access is granted. The holder is replaced before the channel is made, because the
            // channel takes it over when built.
            f.access = std::make_shared<ExportsFolderAccess>(
                *f.settings, FolderChooser { [](FolderChooserRequest) -> QCoro::Task<std::optional<QUrl>> {
                    co_return QUrl(u"sftp://server.example/music"_s);
                } });
            waitForTask(f.access->requestFolderAccess());
        } else if (state == u"gone") {
            QDir(f.folder()).removeRecursively();
        }
        const SystemLogCapture lines = filesLog();
        f.channel().openFolderInFinder();
        if (log.isEmpty()) {
            // Showing the folder writes no log line, so an empty log and the shown folder go
            // together.
            QCOMPARE(*f.shownFolders, QStringList { f.folder() });
            QCOMPARE(lines.texts(), QStringList());
        } else {
            QCOMPARE(*f.shownFolders, QStringList());
            QCOMPARE(lines.texts(), QStringList { log });
        }
    }

    // "Open in File Manager" without a file manager on the bus opens the folder; a desktop that
    // opens no folder either has the user told, with the folder's path.
    void aFolderNothingOpensIsShownToTheUser()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (run under dbus-run-session)");
        const QString fileManager = u"org.freedesktop.FileManager1"_s;
        // A file manager that the bus can start on demand counts as well: it would answer the call
        // and the fallback would not run.
        if (bus.interface()->isServiceRegistered(fileManager)
            || bus.interface()->activatableServiceNames().value().contains(fileManager))
            QSKIP("this bus has a real file manager");
        QList<QUrl> asked;
        QList<QUrl> told;
        DependencyScope scope;
        // From here nothing can be opened within this scope: one list collects the URLs that were
        // tried, the other those reported to the user.
        refuseToOpenURLs(scope, asked, told);
        FileManagerClient::liveValue().showFolder(u"/tmp/Tunestead Exports"_s);
        const QList<QUrl> folder { QUrl::fromLocalFile(u"/tmp/Tunestead Exports"_s) };
        // The missing answer from the bus comes back through the event loop, so this waits, and
        // the plain comparison after it can rely on the fallback having run.
        QTRY_COMPARE(told, folder);
        QCOMPARE(asked, folder);
    }

    void theTypeIsConfiguredByTheStoredFolder()
    {
        const std::unique_ptr<Settings> settings = Settings::createInMemory();
        const FilesChannelKind kind(settings.get());
        QCOMPARE(kind.channelType(), ChannelType::files);
        QCOMPARE(kind.defaultDisplayName(), u"Files"_s);
        QVERIFY(kind.trackActions().isEmpty());
        QVERIFY(!kind.isTypeConfigured());
        // White space does not count as a stored folder; neither does a missing value, checked
        // just before.
        settings->setValue(ExportsFolderAccess::bookmarkSetting(), u" \n "_s);
        QVERIFY(!kind.isTypeConfigured());
        settings->setValue(ExportsFolderAccess::bookmarkSetting(), u"L2hvbWU="_s);
        // Text of any other kind is enough, as the type does not look at the disk.
        QVERIFY(kind.isTypeConfigured());

        ChannelInstance instance;
        instance.instanceID = ChannelInstanceID(u"files"_s);
        instance.channelType = ChannelType::files;
        instance.displayName = u"My exports"_s;
        instance.config = { { u"exportCSV"_s, u"true"_s } };
        const ChannelBuildContext context { ChannelKeychain(instance.instanceID), {} };
        const ChannelPointer channel = kind.makeChannel(instance, context);
        QCOMPARE(channel->displayName(), u"My exports"_s);
        QCOMPARE(channel->config(), instance.config);
        // The channel was built over the kind's own settings, so both answer from the same stored
        // value.
        QVERIFY(channel->isConfigured());
        // The pointer is to the general channel type; the full rewrite must be reachable from it
        // through this interface.
        QVERIFY(dynamic_cast<const ExportFileRegenerating *>(channel.get()));
    }

    void nowPlayingTouchesNoFile()
    {
        FilesFixture f;
        // FilesChannel does not override this call, so a song that is merely playing must leave
        // the folder empty.
        waitForTask(f.channel().updateNowPlaying(goldenListens().first()));
        QCOMPARE(f.files(), QStringList());
    }
};

TUNESTEAD_TEST(FilesChannelTest)
#include "files_channel_test.moc"
