/*
 * Checks the live client against a database supplied by a fixture, and the test client against
 * captured issue reports. Every test starts with a new fixture, a client bound to its context and
 * one stored track. The tests call the client, move the fixture's clock by hand so that times can
 * be compared exactly, and then read the rows back. States that the client cannot produce directly
 * are written to the database through records.
 */
#include "app/persistence/database/records.h"
#include "app/persistence/services/persistence_fixture.h"
#include "app/persistence/services/service_enrichment_persistence.h"
#include "kit/deps/issue_reporting.h"
#include "kit/deps/unimplemented.h"
#include "testing/test_registry.h"

#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;

// Qt Test runs the private slots as tests, except init and cleanup, which surround each one, and
// the _data slots, which supply rows to the test of the same name.
class ServiceEnrichmentPersistenceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PersistenceFixture> m_fixture;
    // Uses the context of the current fixture, so it must not be called between cleanup and the
    // next init.
    ServiceEnrichmentPersistence m_client;
    Track m_track;

    PersistenceFixture &fixture() { return *m_fixture; }

    // Reads a row that must exist. A null track id, which is the default, means the track added in
    // init.
    ServiceEnrichment entry(ChannelType type, const QUuid &trackID = {})
    {
        const auto found = waitForTask(m_client.fetch(trackID.isNull() ? m_track.id : trackID, type));
        // QVERIFY returns without a value on failure and so cannot be used in a function that
        // returns one. Stopping here also prevents reading an empty optional.
        if (!found)
            qFatal("no enrichment row");
        return *found;
    }

    // Writes the row past the client, for states such as two earlier attempts or an old failure.
    void setRow(const ServiceEnrichment &row)
    {
        fixture().write([row](SQLite::Database &db) { records::save(db, row); });
    }

    // Counts across all tracks, so it also catches rows left behind for another track.
    int rowCount()
    {
        return fixture().read(
            [](SQLite::Database &db) { return db.execAndGet("SELECT COUNT(*) FROM service_enrichments").getInt(); });
    }

private Q_SLOTS:
    // Runs before each data row as well as each plain test. The fixture must come first, since the
    // client and the track are both made from it.
    void init()
    {
        m_fixture = std::make_unique<PersistenceFixture>();
        m_client = ServiceEnrichmentPersistence::live(fixture().context);
        m_track = fixture().addTrack();
    }

    void cleanup() { m_fixture.reset(); }

    void createPendingOncePerPair()
    {
        const ServiceEnrichment created = waitForTask(m_client.createPending(m_track.id, ChannelType::spotify));
        QCOMPARE(created.status, ServiceEnrichmentStatus::pending);
        QCOMPARE(created.attempts, 0);
        QCOMPARE(created.createdAt, fixture().now());
        QVERIFY(!created.url && !created.lastAttemptAt);
        // createPending returns what it built in memory, so this comparison is what shows that the
        // row was stored unchanged.
        QCOMPARE(entry(ChannelType::spotify), created);

        // The row is completed first so that a second createPending which overwrote it would be
        // noticed.
        waitForTask(m_client.markCompleted(
            m_track.id, ChannelType::spotify, QUrl(QStringLiteral("https://s/x")), QStringLiteral("x"), 2001, {}, {}));
        const ServiceEnrichment completed = entry(ChannelType::spotify);
        QVERIFY_THROWS_EXCEPTION(
            SQLite::Exception, waitForTask(m_client.createPending(m_track.id, ChannelType::spotify)));
        QCOMPARE(entry(ChannelType::spotify), completed);
        QVERIFY(!waitForTask(m_client.fetch(m_track.id, ChannelType::deezer)));
    }

    void batchIsAllOrNothing()
    {
        // An empty batch is valid and stores nothing.
        QVERIFY(waitForTask(m_client.createPendingBatch(m_track.id, {})).isEmpty());
        const auto created
            = waitForTask(m_client.createPendingBatch(m_track.id, { ChannelType::lastfm, ChannelType::deezer }));
        QCOMPARE(created.size(), 2);
        QCOMPARE(created.at(1).channelID, ChannelType::deezer);
        // The spotify row goes in before lastfm fails on the existing pair, so it has to be
        // undone.
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception,
            waitForTask(m_client.createPendingBatch(m_track.id, { ChannelType::spotify, ChannelType::lastfm })));
        const Track other = fixture().addTrack(QStringLiteral("Other"));
        // This track has no rows yet, so the clash comes only from naming spotify twice in one
        // batch.
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception,
            waitForTask(m_client.createPendingBatch(other.id, { ChannelType::spotify, ChannelType::spotify })));
        // Only the two rows of the first batch remain; each failed batch would have added one more
        // had its first insert survived.
        QCOMPARE(rowCount(), 2);
        QCOMPARE(waitForTask(m_client.fetchForTrack(m_track.id)).size(), 2);
    }

    // Each row gives the attempts already made, the maximum and the status expected after one more
    // failure. In "third of 3", 2 becomes 3, which reaches the maximum.
    void markFailedAgainstTheMaximum_data()
    {
        QTest::addColumn<int>("attemptsBefore");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("status");
        QTest::newRow("first of 3") << 0 << 3 << int(ServiceEnrichmentStatus::pending);
        QTest::newRow("third of 3") << 2 << 3 << int(ServiceEnrichmentStatus::failed);
        QTest::newRow("maximum 1") << 0 << 1 << int(ServiceEnrichmentStatus::failed);
        QTest::newRow("maximum 0") << 0 << 0 << int(ServiceEnrichmentStatus::failed);
    }

    void markFailedAgainstTheMaximum()
    {
        QFETCH(int, attemptsBefore);
        QFETCH(int, maximum);
        QFETCH(int, status);
        ServiceEnrichment row = waitForTask(m_client.createPending(m_track.id, ChannelType::deezer));
        row.attempts = attemptsBefore;
        row.url = QUrl(QStringLiteral("https://kept"));
        setRow(row);
        waitForTask(m_client.markInProgress(m_track.id, ChannelType::deezer));
        // Moves the clock past the creation time, so that the time checks below fail if markFailed
        // leaves the old times in place.
        fixture().advance(90);
        waitForTask(m_client.markFailed(m_track.id, ChannelType::deezer, maximum));
        const ServiceEnrichment after = entry(ChannelType::deezer);
        QCOMPARE(after.attempts, attemptsBefore + 1);
        QCOMPARE(int(after.status), status);
        QCOMPARE(after.lastAttemptAt, std::optional(fixture().now()));
        QCOMPARE(after.updatedAt, fixture().now());
        // The link set beforehand shows that a failure does not clear other columns.
        QCOMPARE(after.url, row.url);
    }

    // None of the four updates may fail or create a row when the pair does not exist.
    void missingPairChangesNothing()
    {
        waitForTask(m_client.markInProgress(m_track.id, ChannelType::deezer));
        waitForTask(m_client.markCompleted(m_track.id, ChannelType::deezer, {}, {}, {}, {}, {}));
        waitForTask(m_client.markFailed(m_track.id, ChannelType::deezer, 3));
        waitForTask(m_client.resetToPending(m_track.id, ChannelType::deezer));
        QCOMPARE(rowCount(), 0);
        QVERIFY(!waitForTask(m_client.fetchEntry(m_track.id, ChannelType::deezer)));
    }

    void completionSetsAndClearsResults()
    {
        waitForTask(m_client.createPending(m_track.id, ChannelType::lastfm));
        waitForTask(m_client.markInProgress(m_track.id, ChannelType::lastfm));
        QCOMPARE(entry(ChannelType::lastfm).status, ServiceEnrichmentStatus::inProgress);
        fixture().advance(10);
        waitForTask(m_client.markCompleted(m_track.id, ChannelType::lastfm,
            QUrl(QStringLiteral("https://www.last.fm/music/Band/_/Song")), QStringLiteral("mbid"), 1999,
            QStringLiteral("Album"), QUrl(QStringLiteral("https://img/cover.png"))));
        ServiceEnrichment done = entry(ChannelType::lastfm);
        QCOMPARE(done.status, ServiceEnrichmentStatus::completed);
        QCOMPARE(done.releaseYear, std::optional<qint64>(1999));
        QCOMPARE(done.albumTitle, std::optional(QStringLiteral("Album")));
        QCOMPARE(done.lastAttemptAt, std::optional(fixture().now()));

        // Completes the same row again with only the external identifier. The values from the
        // first completion must be cleared, not kept.
        waitForTask(m_client.markCompleted(m_track.id, ChannelType::lastfm, {}, QStringLiteral("mbid"), {}, {}, {}));
        done = entry(ChannelType::lastfm);
        QVERIFY(!done.url && !done.albumTitle && !done.releaseYear && !done.artworkURL);
        // Completing does not count as an attempt, even when done twice.
        QCOMPARE(done.attempts, 0);
    }

    void allComplete()
    {
        // With no rows there is nothing left to do, so the answer is already true.
        QCOMPARE(waitForTask(m_client.allComplete(m_track.id)), true);
        waitForTask(m_client.createPendingBatch(m_track.id, { ChannelType::lastfm, ChannelType::deezer }));
        QCOMPARE(waitForTask(m_client.allComplete(m_track.id)), false);
        waitForTask(m_client.markCompleted(m_track.id, ChannelType::lastfm, {}, {}, {}, {}, {}));
        waitForTask(m_client.markInProgress(m_track.id, ChannelType::deezer));
        // One row is completed and the other in progress, which still counts as open.
        QCOMPARE(waitForTask(m_client.allComplete(m_track.id)), false);
        // A maximum of 1 makes this first failure final, and a failed row no longer holds the
        // track back.
        waitForTask(m_client.markFailed(m_track.id, ChannelType::deezer, 1));
        QCOMPARE(waitForTask(m_client.allComplete(m_track.id)), true);
    }

    // Rows are created out of time order. Counted from the start, second gets +1, deezer gets -9
    // and the last two get +11, so the expected order is deezer, second, then spotify.
    void pendingOldestFirstWithTheirTracks()
    {
        const Track second = fixture().addTrack(QStringLiteral("Second"));
        fixture().advance(1);
        waitForTask(m_client.createPending(second.id, ChannelType::spotify));
        fixture().advance(-10);
        waitForTask(m_client.createPending(m_track.id, ChannelType::deezer));
        fixture().advance(20);
        waitForTask(m_client.createPending(m_track.id, ChannelType::spotify));
        waitForTask(m_client.createPending(m_track.id, ChannelType::lastfm));
        // Taking lastfm out of pending leaves a single row at +11, so the order of equal times
        // does not matter.
        waitForTask(m_client.markInProgress(m_track.id, ChannelType::lastfm));
        // A pending row whose track is gone (enforcement off) is not handed out.
        waitForTask(fixture().database->writeWithoutTransaction([](SQLite::Database &db) {
            db.exec("PRAGMA foreign_keys = OFF");
            // The date in 2000 would put this row first in the list, so handing it out would break
            // both the size and the order checked below.
            db.exec("INSERT INTO service_enrichments (track_id, channel_id, status, created_at, updated_at) VALUES "
                    "(X'000000000000000000000000000000AA', 'deezer', 'pending', '2000-01-01 00:00:00.000', "
                    "'2000-01-01 00:00:00.000')");
            // Enforcement is a setting of the connection, so it is switched back on for the work
            // that follows.
            db.exec("PRAGMA foreign_keys = ON");
        }));

        const auto pending = waitForTask(m_client.fetchPending());
        QCOMPARE(pending.size(), 3);
        QCOMPARE(pending.at(0).first.channelID, ChannelType::deezer);
        QCOMPARE(pending.at(0).second, m_track);
        QCOMPARE(pending.at(1).second, second);
        QCOMPARE(pending.at(2).first.channelID, ChannelType::spotify);
        QCOMPARE(pending.at(2).second, m_track);

        const auto spotify = waitForTask(m_client.fetchPendingForChannel(ChannelType::spotify));
        QCOMPARE(spotify.size(), 2);
        QCOMPARE(spotify.first().second, second);

        // fetchEntry does not filter by status, so it finds the row that fetchPending left out.
        const auto one = waitForTask(m_client.fetchEntry(m_track.id, ChannelType::lastfm));
        QVERIFY(one);
        QCOMPARE(one->first.status, ServiceEnrichmentStatus::inProgress);
        QCOMPARE(one->second, m_track);
    }

    void resets()
    {
        waitForTask(m_client.createPendingBatch(m_track.id, { ChannelType::lastfm, ChannelType::deezer }));
        waitForTask(m_client.markInProgress(m_track.id, ChannelType::lastfm));
        waitForTask(m_client.markInProgress(m_track.id, ChannelType::deezer));
        // Kept to show that resetOrphanedInProgress leaves updated_at alone although the clock has
        // moved on.
        const QDateTime markedAt = fixture().now();
        fixture().advance(100);
        QCOMPARE(waitForTask(m_client.resetOrphanedInProgress()), 2);
        QCOMPARE(entry(ChannelType::lastfm).status, ServiceEnrichmentStatus::pending);
        QCOMPARE(entry(ChannelType::lastfm).updatedAt, markedAt);
        // The first call left nothing in progress, so the second changes no rows.
        QCOMPARE(waitForTask(m_client.resetOrphanedInProgress()), 0);

        // The failure brings the attempts to 1, which gives resetToPending a count to clear.
        waitForTask(m_client.markFailed(m_track.id, ChannelType::deezer, 1));
        waitForTask(m_client.resetToPending(m_track.id, ChannelType::deezer));
        const ServiceEnrichment again = entry(ChannelType::deezer);
        QCOMPARE(again.status, ServiceEnrichmentStatus::pending);
        QCOMPARE(again.attempts, 0);
        QCOMPARE(again.updatedAt, fixture().now());
        // The time of the last attempt outlives the reset.
        QCOMPARE(again.lastAttemptAt, std::optional(fixture().now()));
    }

    // Only failed rows are pruned; completed ones hold what later actions need.
    void deleteOlderThanPrunesOldFailures_data()
    {
        // The test deletes with a limit of 14 days, so the ages lie on either side of the cutoff
        // and exactly on it.
        QTest::addColumn<int>("ageDays");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("failed 15 days ago") << 15 << int(ServiceEnrichmentStatus::failed) << true;
        QTest::newRow("failed 13 days ago") << 13 << int(ServiceEnrichmentStatus::failed) << false;
        QTest::newRow("failed exactly at the cutoff") << 14 << int(ServiceEnrichmentStatus::failed) << false;
        QTest::newRow("completed 15 days ago") << 15 << int(ServiceEnrichmentStatus::completed) << false;
        QTest::newRow("pending 15 days ago") << 15 << int(ServiceEnrichmentStatus::pending) << false;
    }

    void deleteOlderThanPrunesOldFailures()
    {
        QFETCH(int, ageDays);
        QFETCH(int, status);
        QFETCH(bool, deleted);
        const QDateTime now = fixture().now();
        // Uses the same local calendar arithmetic as deleteOlderThan. An age of 14 then falls
        // exactly on the cutoff, even across a change to or from daylight saving time.
        fixture().setNow(now.toLocalTime().addDays(-ageDays).toUTC());
        ServiceEnrichment row = waitForTask(m_client.createPending(m_track.id, ChannelType::deezer));
        row.status = ServiceEnrichmentStatus(status);
        setRow(row);
        // The clock must return to the present before deleting, because the cutoff is counted back
        // from it.
        fixture().setNow(now);
        QCOMPARE(waitForTask(m_client.deleteOlderThan(14)), deleted ? 1 : 0);
        QCOMPARE(rowCount(), deleted ? 0 : 1);
    }

    void trackQuestions_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<bool>("written");
        QTest::newRow("no track") << false << std::optional<double>() << false;
        // A stored 0 must not be taken for a missing duration.
        QTest::newRow("duration 0 is a duration") << true << std::optional(0.0) << false;
        QTest::newRow("duration set") << true << std::optional(180.0) << false;
        QTest::newRow("no duration") << true << std::optional<double>() << true;
    }

    void trackQuestions()
    {
        QFETCH(bool, exists);
        QFETCH(std::optional<double>, duration);
        QFETCH(bool, written);
        Track track = m_track;
        track.duration = duration;
        fixture().write([track](SQLite::Database &db) { records::update(db, track); });
        // For "no track", the client is asked about an id other than that of the stored track.
        const QUuid id = exists ? m_track.id : numberedUuid(999);
        QCOMPARE(waitForTask(m_client.trackExists(id)), exists);
        QCOMPARE(waitForTask(m_client.updateTrackDurationIfMissing(id, 215.25)), written);
        const auto stored = fixture().read([](SQLite::Database &db) {
            SQLite::Statement statement(db, "SELECT * FROM tracks");
            return records::fetchAll<Track>(statement);
        });
        // Still one track, so a call with an unknown id did not add any.
        QCOMPARE(stored.size(), 1);
        Track expected = track;
        // The whole track is compared, so a change to another field would show as well. 215.25 has
        // an exact binary form and survives storage without rounding.
        if (written)
            expected.duration = 215.25;
        QCOMPARE(stored.first(), expected);
    }

    void testValueReportsEveryCall()
    {
        const ServiceEnrichmentPersistence client = ServiceEnrichmentPersistence::testValue();
        // Must exist before the calls, so that it can collect the issues they report.
        IssueCapture capture;
        QCOMPARE(waitForTask(client.allComplete(numberedUuid(1))), false);
        QCOMPARE(waitForTask(client.deleteOlderThan(14)), 0);
        QCOMPARE(waitForTask(client.updateTrackDurationIfMissing(numberedUuid(1), 1)), false);
        // The calls above report an issue and still give false or 0, while this one, which would
        // return a list, throws.
        QVERIFY_THROWS_EXCEPTION(UnimplementedDependencyError, waitForTask(client.fetchPending()));
        // One report per call, in the order of the calls, including the one that threw.
        QCOMPARE(capture.descriptions(),
            (QStringList { QStringLiteral("ServiceEnrichmentPersistence.allComplete"),
                QStringLiteral("ServiceEnrichmentPersistence.deleteOlderThan"),
                QStringLiteral("ServiceEnrichmentPersistence.updateTrackDurationIfMissing"),
                QStringLiteral("ServiceEnrichmentPersistence.fetchPending") }));
    }
};

// The moc file is included after this because the class with Q_OBJECT is defined in a source file
// and not in a header.
TUNESTEAD_TEST(ServiceEnrichmentPersistenceTest)
#include "service_enrichment_persistence_test.moc"
