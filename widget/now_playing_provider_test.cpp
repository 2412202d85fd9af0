/*
 * Tests the provider against a record and clock held by a fixture, and the suite reader against
 * real files in temporary folders. The data-driven provider tests store a track heard a given
 * number of seconds ago and check the dates and staleness that come out. The reader tests write a
 * suite, load it, and check both the record and the log lines. Exact comparisons of entries
 * include their dates, so they need the fixture's clock to stay put between calls.
 */
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"
#include "widget/now_playing_provider.h"
#include "widget/shared_widget_data_reader.h"
#include "widget/widget_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

/// A provider over a record the test holds.
struct ProviderFixture : HeldRecord
{
    // The base is constructed before this member, so the held record and clock exist when
    // `environment()` is called.
    NowPlayingProvider provider { environment() };
};

// Checks the fields copied from the record; `date` and `isStale` depend on the moment asked about
// and are left to the caller.
void verifyCarriesRecord(const NowPlayingEntry &entry, const NowPlayingWidgetData &record)
{
    QCOMPARE(entry.title, record.title);
    QCOMPARE(entry.artist, record.artist);
    QCOMPARE(entry.artworkData, record.artworkData);
    QCOMPARE(entry.releaseYear, record.releaseYear);
    QCOMPARE(entry.albumTitle, record.albumTitle);
    // The entry's field is optional while the record's is not, so the expected value is wrapped to
    // give both sides the same type.
    QCOMPARE(entry.recognizedAt, std::optional<QDateTime>(record.recognizedAt));
    QCOMPARE(entry.trackID, std::optional<QUuid>(record.trackID));
    QVERIFY(!entry.isEmpty);
}

const QString kSuiteName = u"group.org.tunestead.Tunestead.json"_s;

} // namespace

class NowPlayingProviderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theTimelineOfAStoredRecord_data()
    {
        QTest::addColumn<qint64>("recognizedAgo");
        // Entry dates in seconds from now, and which entries are stale.
        QTest::addColumn<QList<qint64>>("dates");
        QTest::addColumn<QList<bool>>("stale");
        // A fresh track has six entries: one for now and five from the stale moment on. A stale
        // one has five, as its first stale step coincides with now.
        const QList<bool> freshThenStale { false, true, true, true, true, true };
        const QList<bool> allStale { true, true, true, true, true };
        // The stale moment is 900 - 600 = 300 seconds ahead; adding the offsets 0, 900, 2700, 7200
        // and 14400 gives the dates after the first.
        QTest::newRow("fresh, heard 10 minutes ago")
            << qint64(600) << QList<qint64> { 0, 300, 1200, 3000, 7500, 14700 } << freshThenStale;
        // The last fresh second: the first two entries lie just one second apart, and both must be
        // present.
        QTest::newRow("fresh, one second before the stale moment")
            << qint64(899) << QList<qint64> { 0, 1, 901, 2701, 7201, 14401 } << freshThenStale;
        // The boundary itself takes the stale branch, so no fresh entry appears.
        QTest::newRow("heard exactly 900 seconds ago is stale")
            << qint64(900) << QList<qint64> { 0, 900, 2700, 7200, 14400 } << allStale;
        // The stale moment passed 2700 seconds ago, yet the steps still count from now, so the
        // dates equal those of the row above.
        QTest::newRow("stale, heard an hour ago: no second entry at now")
            << qint64(3600) << QList<qint64> { 0, 900, 2700, 7200, 14400 } << allStale;
        // A negative age puts recognition an hour ahead, so the stale moment is 3600 + 900 = 4500
        // seconds from now.
        QTest::newRow("heard in the future (a clock set back) counts as fresh")
            << qint64(-3600) << QList<qint64> { 0, 4500, 5400, 7200, 11700, 18900 } << freshThenStale;
    }
    void theTimelineOfAStoredRecord()
    {
        QFETCH(qint64, recognizedAgo);
        QFETCH(QList<qint64>, dates);
        QFETCH(QList<bool>, stale);
        ProviderFixture fixture;
        const NowPlayingWidgetData record = fixture.storeHeardSecondsAgo(recognizedAgo);

        const NowPlayingTimeline timeline = fixture.provider.buildTimeline();

        QList<qint64> gotDates;
        QList<bool> gotStale;
        for (const NowPlayingEntry &entry : timeline.entries) {
            // Dates are turned into offsets from the fixture's clock, so the rows can list plain
            // seconds.
            gotDates.append(fixture.date.now().secsTo(entry.date));
            gotStale.append(entry.isStale);
            verifyCarriesRecord(entry, record);
        }
        QCOMPARE(gotDates, dates);
        QCOMPARE(gotStale, stale);
        // Planned again when the last entry comes up, so the label goes on advancing.
        QCOMPARE(timeline.policy, NowPlayingTimeline::ReloadPolicy::atEnd);
    }

    // Without a record, all three ways of asking must lead to the same cached empty entry.
    void nothingStoredGivesTheEmptyEntry()
    {
        ProviderFixture fixture;
        const NowPlayingTimeline timeline = fixture.provider.buildTimeline();
        QCOMPARE(timeline.entries.size(), 1);
        QCOMPARE(timeline.policy, NowPlayingTimeline::ReloadPolicy::never);
        const NowPlayingEntry &empty = timeline.entries.first();
        QVERIFY(empty.isEmpty);
        QVERIFY(!empty.isStale);
        QVERIFY(empty.title.isEmpty() && empty.artist.isEmpty());
        QVERIFY(!empty.artworkData && !empty.releaseYear && !empty.albumTitle && !empty.recognizedAt && !empty.trackID);
        // Equality covers `date` too; it holds because the provider keeps the entry that the
        // timeline call made.
        QCOMPARE(fixture.provider.currentEntry(), empty);
        QCOMPARE(fixture.provider.snapshot(false), empty);
    }

    void theCurrentEntry_data()
    {
        QTest::addColumn<qint64>("recognizedAgo");
        QTest::addColumn<bool>("stale");
        QTest::newRow("heard a minute ago") << qint64(60) << false;
        QTest::newRow("heard 899 seconds ago") << qint64(899) << false;
        QTest::newRow("heard 900 seconds ago") << qint64(900) << true;
        // The stale moment is 60 + 900 = 960 seconds ahead, so the track is fresh.
        QTest::newRow("heard in the future") << qint64(-60) << false;
    }
    void theCurrentEntry()
    {
        QFETCH(qint64, recognizedAgo);
        QFETCH(bool, stale);
        ProviderFixture fixture;
        const NowPlayingWidgetData record = fixture.storeHeardSecondsAgo(recognizedAgo);
        const NowPlayingEntry entry = fixture.provider.currentEntry();
        verifyCarriesRecord(entry, record);
        QCOMPARE(entry.date, fixture.date.now());
        QCOMPARE(entry.isStale, stale);
        // Outside a preview the snapshot is the current entry, down to its date.
        QCOMPARE(fixture.provider.snapshot(false), entry);
    }

    void aPreviewShowsTheSampleEntryNeverTheStoredTrack()
    {
        ProviderFixture fixture;
        // A record is stored so that the preview has something it must ignore.
        fixture.storeHeardSecondsAgo(60);
        const NowPlayingEntry sample = fixture.provider.snapshot(true);
        QCOMPARE(sample, fixture.provider.placeholder());
        QVERIFY(!sample.title.isEmpty() && !sample.artist.isEmpty() && sample.albumTitle);
        // "Harder" is the title the stored test records carry, so the sample must differ from it.
        QVERIFY(sample.title != u"Harder"_s);
        QCOMPARE(sample.releaseYear, std::optional<qint64>(2011));
        QCOMPARE(sample.recognizedAt, std::optional<QDateTime>(fixture.date.now()));
        QVERIFY(!sample.artworkData && !sample.trackID && !sample.isEmpty && !sample.isStale);
    }

    // Fixed entries take their date from the first request, and later requests must not move it.
    void theFixedEntriesAreMadeOnceAndKeepTheirDate()
    {
        ProviderFixture fixture;
        const QDateTime first = fixture.date.now();
        const NowPlayingEntry sample = fixture.provider.placeholder();
        // Nothing is stored in this fixture, so the current entry is the empty one.
        const NowPlayingEntry empty = fixture.provider.currentEntry();
        // Had either entry been made again after this, its date would be an hour later and the
        // comparisons would fail.
        fixture.date.advance(3600);
        QCOMPARE(fixture.provider.placeholder(), sample);
        QCOMPARE(fixture.provider.currentEntry(), empty);
        // The timeline must reuse the cached empty entry too, not make one dated at the new time.
        QCOMPARE(fixture.provider.buildTimeline().entries.first().date, first);
    }

    void theDeepLink_data()
    {
        QTest::addColumn<QString>("storedID");
        QTest::newRow("upper case") << u"6F1C2A3B-0000-4000-8000-00000000ABCD"_s;
        QTest::newRow("stored in lower case") << u"6f1c2a3b-0000-4000-8000-00000000abcd"_s;
    }
    // Both spellings parse to the same QUuid, which keeps no letter case, so the link must come
    // out in upper case for either row.
    void theDeepLink()
    {
        QFETCH(QString, storedID);
        NowPlayingWidgetData record = fullRecord(utc(2024, 5, 1));
        record.trackID = QUuid::fromString(storedID);
        const NowPlayingEntry entry = NowPlayingEntry::fromRecord(record, utc(2024, 5, 1), false);
        QCOMPARE(entry.widgetURL(),
            std::optional<QUrl>(QUrl(u"tunestead-beta://widget/open?trackID=6F1C2A3B-0000-4000-8000-00000000ABCD"_s)));
        // The parts are checked on their own because the URL router matches on the host and the
        // path.
        QCOMPARE(entry.widgetURL()->host(), u"widget"_s);
        QCOMPARE(entry.widgetURL()->path(), u"/open"_s);
    }

    void theSampleAndEmptyEntriesHaveNoDeepLink()
    {
        ProviderFixture fixture;
        QVERIFY(!fixture.provider.placeholder().widgetURL());
        // With no record stored this is the empty entry, which has no identifier to link to.
        QVERIFY(!fixture.provider.currentEntry().widgetURL());
    }
};

// Covers which suite contents load as a record and what gets logged when there is nothing to load.
// The tests go through `load()` on a file path, as the live environment does.
class SharedWidgetDataReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readingTheSuiteFile_data()
    {
        QTest::addColumn<QByteArray>("suite");
        QTest::addColumn<bool>("readable");
        // The four keys a record cannot do without; the rows below add optional keys to them or
        // leave one out.
        const QByteArray required
            = R"("title": "Harder", "artist": "Daft Punk", "recognizedAt": 736257600.5, "trackID": "6F1C2A3B-0000-4000-8000-00000000ABCD")";
        // Wraps a record in a suite with an unrelated key beside it, so the reader has to pick out
        // its own key and ignore the other.
        const auto suiteWith = [](const QByteArray &record) -> QByteArray {
            return QByteArray(R"({"other": 1, "nowPlayingWidgetData": )") + record + '}';
        };
        QTest::newRow("every key") << suiteWith(
            '{' + required + R"(, "artworkData": "iVBORw0K", "releaseYear": 2001, "albumTitle": "Discovery"})")
                                   << true;
        // Artwork, year and album may be absent without spoiling the record.
        QTest::newRow("no artwork, year or album") << suiteWith('{' + required + '}') << true;
        // This row and the next three each lack one required key, and each must make the whole
        // record unreadable.
        QTest::newRow("no title") << suiteWith(
            R"({"artist": "A", "recognizedAt": 1, "trackID": "6F1C2A3B-0000-4000-8000-00000000ABCD"})")
                                  << false;
        QTest::newRow("no artist") << suiteWith(
            R"({"title": "T", "recognizedAt": 1, "trackID": "6F1C2A3B-0000-4000-8000-00000000ABCD"})")
                                   << false;
        QTest::newRow("no recognition date")
            << suiteWith(R"({"title": "T", "artist": "A", "trackID": "6F1C2A3B-0000-4000-8000-00000000ABCD"})")
            << false;
        QTest::newRow("no track identifier")
            << suiteWith(R"({"title": "T", "artist": "A", "recognizedAt": 1})") << false;
        // Types are strict: a number is not converted to text.
        QTest::newRow("a title that is a number") << suiteWith(
            R"({"title": 7, "artist": "A", "recognizedAt": 1, "trackID": "6F1C2A3B-0000-4000-8000-00000000ABCD"})")
                                                  << false;
        // An optional key may be absent, but one of the wrong type rejects the whole record, even
        // with the required keys intact.
        QTest::newRow("a year that is text") << suiteWith('{' + required + R"(, "releaseYear": "2001"})") << false;
        QTest::newRow("a record that is text") << suiteWith(R"("nowPlaying")") << false;
        QTest::newRow("no record in the suite") << QByteArray(R"({"other": 1})") << false;
        QTest::newRow("a suite that is an array") << QByteArray("[1, 2]") << false;
        // The text breaks off inside the record, so the document never parses.
        QTest::newRow("a suite that is not JSON") << QByteArray("{\"nowPlayingWidgetData\": {") << false;
        QTest::newRow("an empty file") << QByteArray() << false;
    }
    void readingTheSuiteFile()
    {
        QFETCH(QByteArray, suite);
        QFETCH(bool, readable);
        QTemporaryDir folder;
        const QString path = folder.filePath(kSuiteName);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(suite);
        // Closing writes out buffered bytes, so the reader finds the complete suite on disk.
        file.close();

        SharedWidgetDataReader reader(path);
        const std::optional<NowPlayingWidgetData> record = reader.load();
        QCOMPARE(record.has_value(), readable);
        // Rows that must not load end with the check above; the values below exist only for a
        // record.
        if (record) {
            QCOMPARE(record->title, u"Harder"_s);
            QCOMPARE(record->trackID, kWidgetTrackID);
            // The stored 736257600.5 is 8521 days, 12 hours and half a second, which counted from
            // the start of 2001 in UTC gives this moment. The half second must survive loading.
            QCOMPARE(record->recognizedAt, utc(2024, 5, 1, 12, 0, 0, 500));
        }
    }

    // The reader remembers that it reported a missing suite, and a load that finds the file makes
    // it ready to report again.
    void aMissingSuiteIsLoggedOnceUntilItAppears()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(kSuiteName);
        // Capturing starts before the first load, so the first message is counted.
        SystemLogCapture log(TUNESTEAD_BUNDLE_ID ".widget.SharedWidgetDataReader");
        SharedWidgetDataReader reader(path);

        QVERIFY(!reader.load());
        // Still missing, so this load must add no second line.
        QVERIFY(!reader.load());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.texts().first().startsWith(u"info: No shared suite at "_s + path));

        QVERIFY(storeRecord(path, fullRecord(utc(2024, 5, 1))));
        // This load is part of the sequence, not just a check: it has to happen before the file
        // goes away for the next absence to count as new.
        QCOMPARE(reader.load()->title, u"Harder"_s);
        QVERIFY(QFile::remove(path));
        QVERIFY(!reader.load());
        // One line for each stretch of absence, two in total.
        QCOMPARE(log.lines().size(), 2);
    }

    void anUnreadableSuiteIsLoggedAndReadsAsNothing_data()
    {
        QTest::addColumn<bool>("asFolder");
        QTest::newRow("a folder in its place") << true;
        QTest::newRow("text that is not JSON") << false;
    }
    void anUnreadableSuiteIsLoggedAndReadsAsNothing()
    {
        QFETCH(bool, asFolder);
        QTemporaryDir folder;
        const QString path = folder.filePath(kSuiteName);
        if (asFolder) {
            // A folder at the path exists but cannot be read as a file, which differs from a
            // missing suite.
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file object ends with this block, which closes it and writes the text out before
            // the reader loads.
            file.write("not json");
        }
        // These messages come under another category than the one for a missing suite, so the
        // capture has to name it.
        SystemLogCapture log(TUNESTEAD_BUNDLE_ID ".SharedSuite");
        SharedWidgetDataReader reader(path);
        QVERIFY(!reader.load());
        QCOMPARE(log.lines().size(), 1);
        // A missing suite is logged as information; one that is there but unreadable is a warning.
        QCOMPARE(log.lines().first().level, QtWarningMsg);
        QVERIFY(log.lines().first().message.contains(path));
    }
};

// Both classes declare Q_OBJECT in a source file, so the generated moc code has to be included
// after them.
TUNESTEAD_TEST(NowPlayingProviderTest)
TUNESTEAD_TEST(SharedWidgetDataReaderTest)
#include "now_playing_provider_test.moc"
