/*
 * Tests the catalog baseline step on three levels: the database client that stores what a catalog
 * hit knows, the comparison of titles and artists, and the service that works off a queue of
 * tracks. The service tests run against a real test database, while catalog answers, consent and
 * time are scripted by BaselineFixture. A track goes from the queue through the look-ups to the
 * store and then to the enrichment callback, so the tests check the recorded look-ups, the stored
 * columns and the tracks handed on. Because time stands still until a test advances its clock, the
 * pause between tracks can be checked to the millisecond.
 */
#include "app/channels/enrichment/catalog_match.h"
#include "app/channels/enrichment/enrichment_test_support.h"
#include "app/channels/enrichment/music_kit_baseline_enrichment_service.h"
#include "app/channels/enrichment/music_kit_baseline_persistence.h"
#include "app/music_recognition/recognition_baseline_queue.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database_test_support.h"
#include "app/persistence/services/persistence_fixture.h"
#include "basics/error_tracking/error_handler.h"
#include "kit/async/ready_latch.h"
#include "kit/deps/issue_reporting.h"
#include "kit/deps/unimplemented.h"
#include "testing/test_registry.h"

#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

using Priority = MusicKitBaselineEnrichmentService::Priority;

namespace {

// Builds a hit whose default title and artist fit the look-up term "Band/Song" used below. The
// album is derived from the catalog ID, so hit("42") stores "Album 42" and the stored album tells
// which scripted answer was used.
MusicKitBaselineResult hit(const QString &catalogID, const QString &title = QStringLiteral("Song"),
    const QString &artist = QStringLiteral("Band"))
{
    MusicKitBaselineResult result;
    result.catalogID = catalogID;
    result.title = title;
    result.artistName = artist;
    result.albumTitle = QStringLiteral("Album ") + catalogID;
    result.releaseDate = QDate(2001, 3, 7);
    result.duration = 215.5;
    result.artists = { { QStringLiteral("itunes:1"), artist } };
    return result;
}

// Keeps the metadata of reported errors and drops the exception itself. The list sits behind a
// shared pointer for two reasons: handle() is const yet has to append, and a copy given to a
// service still writes into the list that the test reads.
class RecordingErrors : public ErrorHandler
{
public:
    void handle(const std::exception &, const QVariantMap &metadata) const override { reported->append(metadata); }
    std::shared_ptr<QList<QVariantMap>> reported = std::make_shared<QList<QVariantMap>>();
};

// Reads the given columns of one track as text, with '|' between values, NULL spelled out and a
// line break between rows. The column list becomes part of the SQL because names cannot be bound
// as parameters, so pass only literals. A track that has no row gives an empty string, not "NULL".
QString columns(PersistenceFixture &fixture, const QUuid &id, const std::string &what)
{
    const QStringList found = fixture.read([id, what](SQLite::Database &db) {
        SQLite::Statement query(db, "SELECT " + what + " FROM tracks WHERE id = ?");
        records::bindAll(query, { id });
        QStringList result;
        while (query.executeStep()) {
            QStringList values;
            for (int i = 0; i < query.getColumnCount(); ++i)
                values << (query.getColumn(i).isNull() ? QStringLiteral("NULL")
                                                       : QString::fromStdString(query.getColumn(i).getString()));
            result << values.join(u'|');
        }
        return result;
    });
    return found.join(u'\n');
}

// Lists the artist links in the order they were inserted, which is what ordering by rowid gives,
// so a test can check the order of artists as well as their names. It does not filter by track and
// therefore suits tests with a single track.
QStringList trackArtists(PersistenceFixture &fixture)
{
    return rows(*fixture.database,
        "SELECT track_artists.artist_id, artists.name FROM track_artists JOIN artists USING (artist_id) ORDER BY "
        "track_artists.rowid");
}

/// A baseline service over the real store with scripted catalog answers.
struct BaselineFixture
{
    PersistenceFixture store;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    bool authorized = true;
    // Scripted answers, keyed by catalog ID, by ISRC and by "artist/title". A key that is absent
    // yields an empty optional, the same as an entry of std::nullopt: the catalog was asked and
    // found nothing.
    QHash<QString, std::optional<MusicKitBaselineResult>> byID;
    QHash<QString, std::optional<MusicKitBaselineResult>> byISRC;
    QHash<QString, std::optional<MusicKitBaselineResult>> bySearch;
    // Look-ups that throw, named as they appear in calls, prefix included, for example "id:42".
    QSet<QString> failing;
    /// While set, every look-up waits until it opens.
    std::shared_ptr<ReadyLatch> gate;
    // Look-ups in the order they were asked for, each written as its kind and key, such as
    // "isrc:GBAYE0601498". An entry is added before the gate is awaited, so a test can wait for it
    // to know that a look-up is under way.
    QStringList calls;
    // Tracks passed to the enrichment callback, in order. This is the last thing the tests see of
    // a track, so they wait on its size to learn how far the service has come.
    QList<QUuid> handedOn;
    RecordingErrors errors;
    std::shared_ptr<MusicKitBaselineEnrichmentService> service;

    BaselineFixture()
    {
        MusicKitBaselineEnrichmentService::Environment environment;
        // Shared body of the three look-ups. It is a coroutine, so its parameters are taken by
        // value: they must live in its frame while it waits at the gate. The scripted answer is
        // picked before the wait, whereas the token and the failing set are checked after it, so a
        // stop or a failure set up in the meantime still takes effect.
        const auto answer
            = [this](QString call, std::optional<MusicKitBaselineResult> found,
                  CancellationToken token) -> QCoro::Task<std::optional<MusicKitBaselineResult>> {
            calls << call;
            if (gate) {
                // The local copy keeps the latch alive while this look-up waits, even if the test
                // clears gate so that later look-ups pass straight through.
                const std::shared_ptr<ReadyLatch> held = gate;
                co_await held->wait();
            }
            // As the catalog clients end a request whose token fired.
            if (token.isCancelled())
                throw CancelledError();
            if (failing.contains(call))
                throw std::runtime_error("catalog unreachable");
            co_return found;
        };
        environment.lookupByAppleMusicID = [this, answer](QString id, CancellationToken token) {
            return answer(QStringLiteral("id:") + id, byID.value(id), token);
        };
        environment.lookupByISRC = [this, answer](QString isrc, CancellationToken token) {
            return answer(QStringLiteral("isrc:") + isrc, byISRC.value(isrc), token);
        };
        environment.searchByText = [this, answer](QString artist, QString title, CancellationToken token) {
            const QString term = artist + u'/' + title;
            return answer(QStringLiteral("search:") + term, bySearch.value(term), token);
        };
        environment.isAuthorized = [this] { return authorized; };
        environment.persistence = MusicKitBaselinePersistence::live(store.context);
        environment.enrichmentCallback = [this](QUuid trackID) -> QCoro::Task<void> {
            handedOn << trackID;
            co_return;
        };
        environment.clock = clock;
        // The handler is a copy of errors, but both share one list, so reports made by the service
        // show up in errors.reported.
        environment.errorHandler = std::make_shared<RecordingErrors>(errors);
        service = std::make_shared<MusicKitBaselineEnrichmentService>(std::move(environment));
    }

    // Winds the service down before the members that its callbacks reach through the captured this
    // are destroyed. The order matters: stop first so that no further track is begun, then open
    // the gate, since a look-up still waiting there could not end, and then wait until the fixture
    // holds the only reference to the service. Only after that are the service and the clock let
    // go, with a last round for work that is still posted.
    ~BaselineFixture()
    {
        service->stop();
        if (gate)
            gate->open();
        TestClock::drainPostedWork();
        settleUntil([&] { return service.use_count() == 1; });
        service.reset();
        clock.reset();
        TestClock::drainPostedWork();
    }

    /// Works off whatever is queued, passing each one-second pause at once.
    void drain()
    {
        // Work starts only on request, so a test can fill the queue first and then drain it.
        service->ensureProcessing();
        while (service->isProcessing()) {
            // Waits for one of two states: the service is done, or it sleeps between two tracks.
            // In the second case the clock jumps exactly to the next deadline, so a queue of three
            // tracks takes two jumps and no real waiting. If neither state comes, QVERIFY fails
            // the test and leaves this function, which also ends the loop.
            QVERIFY(settleUntil([&] { return !service->isProcessing() || clock->sleeperCount() > 0; }));
            if (clock->sleeperCount() > 0)
                clock->advance(*clock->nextDeadline() - clock->now());
        }
    }

    // Stores a track with the identifiers that decide which look-ups are possible. The store's own
    // helper takes the title only, so the identifiers follow in a second write. Leaving both out
    // makes the text search the only look-up.
    Track addTrack(const QString &title, std::optional<QString> appleMusicID = {}, std::optional<QString> isrc = {})
    {
        Track track = store.addTrack(title);
        track.appleMusicID = std::move(appleMusicID);
        track.isrc = std::move(isrc);
        store.write([track](SQLite::Database &db) { records::update(db, track); });
        return track;
    }

    // Tells whether the baseline step has been recorded for the track, with or without a match.
    // The track must exist, since the empty string read for a missing row also differs from
    // "NULL".
    bool isMarked(const QUuid &id) { return columns(store, id, "baseline_enriched_at") != u"NULL"; }
};

} // namespace

// Tests the database client by itself, without the service. Qt Test calls init() and cleanup()
// around each test function and each data row, so every case begins with a new fixture and a
// client bound to that fixture's context.
class BaselinePersistenceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PersistenceFixture> m_fixture;
    MusicKitBaselinePersistence m_client;

    PersistenceFixture &fixture() { return *m_fixture; }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<PersistenceFixture>();
        m_client = MusicKitBaselinePersistence::live(fixture().context);
    }
    void cleanup() { m_fixture.reset(); }

    // The clock moves by 60 between the tracks so that their times differ and the expected order,
    // newer before older, is not left to chance. A marked track drops out of the list, and once
    // all three are marked the list is empty.
    void backlogIsNewestFirstAndLeavesEnrichedTracksOut()
    {
        const Track older = fixture().addTrack(QStringLiteral("Older"));
        fixture().advance(60);
        const Track newer = fixture().addTrack(QStringLiteral("Newer"));
        fixture().advance(60);
        const Track done = fixture().addTrack(QStringLiteral("Done"));
        waitForTask(m_client.markBaselineEnriched(done.id));
        QCOMPARE(waitForTask(m_client.fetchUnenrichedTrackIDs()), (QList<QUuid> { newer.id, older.id }));

        waitForTask(m_client.markBaselineEnriched(older.id));
        waitForTask(m_client.markBaselineEnriched(newer.id));
        QVERIFY(waitForTask(m_client.fetchUnenrichedTrackIDs()).isEmpty());
    }

    void fetchTrackReadsTheWholeRow()
    {
        const Track track = fixture().addTrack();
        QCOMPARE(waitForTask(m_client.fetchTrack(track.id)), std::optional<Track>(track));
        // An ID without a row gives an empty optional and no exception; the service depends on
        // this for tracks deleted while they were queued.
        QCOMPARE(waitForTask(m_client.fetchTrack(numberedUuid(77))), std::optional<Track>());
    }

    // Each row gives the stored album, date and duration, then those of the hit, then the expected
    // columns. Album and date are replaced when the hit has them and kept when it does not. The
    // duration follows another rule and is only filled in when none is stored: 200.0 stays
    // although the hit says 320.5.
    void updateStoresWhatTheHitKnows_data()
    {
        QTest::addColumn<std::optional<QString>>("storedAlbum");
        QTest::addColumn<std::optional<QString>>("storedDate");
        QTest::addColumn<std::optional<double>>("storedDuration");
        QTest::addColumn<std::optional<QString>>("album");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<QString>("expected");

        using S = std::optional<QString>;
        using D = std::optional<double>;
        QTest::newRow("everything new") << S() << S() << D() << S(QStringLiteral("Discovery")) << QDate(2001, 3, 7)
                                        << D(320.5) << QStringLiteral("Discovery|2001-03-07|320.5");
        QTest::newRow("replaces album and date")
            << S(QStringLiteral("Old")) << S(QStringLiteral("1999-01-01")) << D() << S(QStringLiteral("New"))
            << QDate(2001, 3, 7) << D() << QStringLiteral("New|2001-03-07|NULL");
        QTest::newRow("a hit without album or date keeps them")
            << S(QStringLiteral("Old")) << S(QStringLiteral("1999-01-01")) << D() << S() << QDate() << D()
            << QStringLiteral("Old|1999-01-01|NULL");
        QTest::newRow("a stored duration stays")
            << S() << S() << D(200.0) << S() << QDate() << D(320.5) << QStringLiteral("NULL|NULL|200.0");
        QTest::newRow("a year-only date is its first of January")
            << S() << S() << D() << S() << QDate(1979, 1, 1) << D() << QStringLiteral("NULL|1979-01-01|NULL");
    }
    void updateStoresWhatTheHitKnows()
    {
        QFETCH(std::optional<QString>, storedAlbum);
        QFETCH(std::optional<QString>, storedDate);
        QFETCH(std::optional<double>, storedDuration);
        QFETCH(std::optional<QString>, album);
        QFETCH(QDate, date);
        QFETCH(std::optional<double>, duration);
        QFETCH(QString, expected);
        Track track = fixture().addTrack();
        track.albumTitle = storedAlbum;
        track.firstReleaseDate = storedDate;
        track.duration = storedDuration;
        fixture().write([track](SQLite::Database &db) { records::update(db, track); });
        // Moves the time on after the track was written, so the expected mark can only come from
        // the update below and not from the time the track was added.
        fixture().advance(30);

        MusicKitBaselineResult result;
        result.catalogID = QStringLiteral("1");
        result.albumTitle = album;
        // An invalid QDate in the data row stands for a hit without a date, so the field is then
        // left at its default.
        if (date.isValid())
            result.releaseDate = date;
        result.duration = duration;
        waitForTask(m_client.updateMusicKitBaseline(track.id, result));

        QCOMPARE(columns(fixture(), track.id, "album_title, first_release_date, duration"), expected);
        QCOMPARE(columns(fixture(), track.id, "baseline_enriched_at"), StoredForm::dateText(fixture().now()));
    }

    // Three hits in a row on one track. The first links A and B, and the second lists no artists
    // and must leave both links alone. The third replaces them: B is gone, and C comes before A
    // because the links are written anew in the order of the hit. It names mb:a twice, which must
    // give one link, with the last name, "A renamed", winning over both the earlier entry and the
    // stored "A".
    void artistsAreReplacedOnlyByAHitThatListsSome()
    {
        const Track track = fixture().addTrack();
        MusicKitBaselineResult first;
        first.catalogID = QStringLiteral("1");
        first.artists
            = { { QStringLiteral("mb:a"), QStringLiteral("A") }, { QStringLiteral("mb:b"), QStringLiteral("B") } };
        waitForTask(m_client.updateMusicKitBaseline(track.id, first));
        QCOMPARE(trackArtists(fixture()), (QStringList { QStringLiteral("mb:a|A"), QStringLiteral("mb:b|B") }));

        MusicKitBaselineResult none;
        none.catalogID = QStringLiteral("2");
        waitForTask(m_client.updateMusicKitBaseline(track.id, none));
        QCOMPARE(trackArtists(fixture()), (QStringList { QStringLiteral("mb:a|A"), QStringLiteral("mb:b|B") }));

        MusicKitBaselineResult again;
        again.catalogID = QStringLiteral("3");
        again.artists = { { QStringLiteral("mb:c"), QStringLiteral("C") },
            { QStringLiteral("mb:a"), QStringLiteral("A (old name)") },
            { QStringLiteral("mb:a"), QStringLiteral("A renamed") } };
        waitForTask(m_client.updateMusicKitBaseline(track.id, again));
        QCOMPARE(trackArtists(fixture()), (QStringList { QStringLiteral("mb:c|C"), QStringLiteral("mb:a|A renamed") }));
    }

    // The track is deleted before the update, so the write has to fail. The hit carries one
    // artist, and the count of 0 shows that no artist row is left behind by an update that failed
    // as a whole.
    void aFailingWriteLeavesTheTrackAsItWas()
    {
        const Track track = fixture().addTrack();
        fixture().write([id = track.id](SQLite::Database &db) {
            SQLite::Statement remove(db, "DELETE FROM tracks WHERE id = ?");
            records::bindAll(remove, { id });
            remove.exec();
        });
        MusicKitBaselineResult result = hit(QStringLiteral("1"));
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception, waitForTask(m_client.updateMusicKitBaseline(track.id, result)));
        QCOMPARE(count(*fixture().database, "SELECT COUNT(*) FROM artists"), 0);
    }

    // Marking is used when no match was found, so it must set the time and leave the album and
    // duration as they are.
    void markingChangesNothingElse()
    {
        Track track = fixture().addTrack();
        track.albumTitle = QStringLiteral("Kept");
        track.duration = 100.0;
        fixture().write([track](SQLite::Database &db) { records::update(db, track); });
        waitForTask(m_client.markBaselineEnriched(track.id));
        QCOMPARE(columns(fixture(), track.id, "album_title, duration, baseline_enriched_at"),
            QStringLiteral("Kept|100.0|") + StoredForm::dateText(fixture().now()));
    }

    // The test value stands in where a test has not supplied a client. Every operation must both
    // throw and report an issue under its own name, and the names are expected in the order of the
    // calls above.
    void theTestValueFailsEveryOperation()
    {
        const MusicKitBaselinePersistence client = MusicKitBaselinePersistence::testValue();
        IssueCapture issues;
        QVERIFY_THROWS_EXCEPTION(UnimplementedDependencyError, waitForTask(client.fetchUnenrichedTrackIDs()));
        QVERIFY_THROWS_EXCEPTION(UnimplementedDependencyError, waitForTask(client.fetchTrack({})));
        QVERIFY_THROWS_EXCEPTION(UnimplementedDependencyError, waitForTask(client.updateMusicKitBaseline({}, {})));
        QVERIFY_THROWS_EXCEPTION(UnimplementedDependencyError, waitForTask(client.markBaselineEnriched({})));
        QCOMPARE(issues.descriptions(),
            (QStringList { QStringLiteral("MusicKitBaselinePersistence.fetchUnenrichedTrackIDs"),
                QStringLiteral("MusicKitBaselinePersistence.fetchTrack"),
                QStringLiteral("MusicKitBaselinePersistence.updateMusicKitBaseline"),
                QStringLiteral("MusicKitBaselinePersistence.markBaselineEnriched") }));
    }
};

// Tests the comparison that decides whether a catalog hit is the track that was asked for. The
// rows cover differences that must not count, such as case, blanks, accents, trailing brackets and
// apostrophe style, and those that must, such as another song, another artist or an empty title.
class CatalogMatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("hitTitle");
        QTest::addColumn<QString>("hitArtist");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << QStringLiteral("Harder") << QStringLiteral("Daft Punk") << QStringLiteral("Harder")
                              << QStringLiteral("Daft Punk") << true;
        QTest::newRow("case and blanks") << QStringLiteral("harder  better") << QStringLiteral("DAFT PUNK")
                                         << QStringLiteral("Harder Better") << QStringLiteral("Daft Punk") << true;
        QTest::newRow("diacritics") << QStringLiteral("Cafe del Mar") << QStringLiteral("Beyonce")
                                    << QStringLiteral("Café del Mar") << QStringLiteral("Beyoncé") << true;
        QTest::newRow("bracketed suffixes") << QStringLiteral("Get Lucky") << QStringLiteral("Daft Punk")
                                            << QStringLiteral("Get Lucky (feat. Pharrell Williams) [Radio Edit]")
                                            << QStringLiteral("Daft Punk") << true;
        QTest::newRow("typographic apostrophe")
            << QStringLiteral("Don't Stop Me Now") << QStringLiteral("Queen")
            << QStringLiteral("Don\u2019t Stop Me Now") << QStringLiteral("Queen") << true;
        // The hit's artist name as a whole, "Daft Punk feat. Pharrell", is not equal to "Pharrell
        // Williams". The match comes from the separate list of artists that matches() adds to the
        // hit.
        QTest::newRow("one of the listed artists")
            << QStringLiteral("Get Lucky") << QStringLiteral("Pharrell Williams") << QStringLiteral("Get Lucky")
            << QStringLiteral("Daft Punk feat. Pharrell") << true;
        QTest::newRow("another song") << QStringLiteral("Harder") << QStringLiteral("Daft Punk")
                                      << QStringLiteral("Stronger") << QStringLiteral("Kanye West") << false;
        QTest::newRow("another artist") << QStringLiteral("Hurt") << QStringLiteral("Johnny Cash")
                                        << QStringLiteral("Hurt") << QStringLiteral("Nine Inch Nails") << false;
        // Removing the brackets would leave nothing to compare, so a title made up of one
        // bracketed group is compared whole.
        QTest::newRow("a title that is all brackets")
            << QStringLiteral("(Untitled)") << QStringLiteral("Sigur Rós") << QStringLiteral("(Untitled)")
            << QStringLiteral("Sigur Ros") << true;
        // Both titles are empty and therefore equal, yet this must not match, or a track without a
        // title would accept any hit without one.
        QTest::newRow("empty track title")
            << QString() << QStringLiteral("A") << QString() << QStringLiteral("A") << false;
    }
    void matches()
    {
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, hitTitle);
        QFETCH(QString, hitArtist);
        QFETCH(bool, matches);
        MusicKitBaselineResult found;
        found.title = hitTitle;
        found.artistName = hitArtist;
        // The first listed artist is the part before " feat. ", so "Daft Punk feat. Pharrell"
        // gives "Daft Punk"; a name without that separator is taken whole. The second is the same
        // in every row, so a row that expects no match must not use Pharrell Williams as its track
        // artist.
        found.artists = { { QStringLiteral("mb:1"), hitArtist.section(QStringLiteral(" feat. "), 0, 0) },
            { QStringLiteral("mb:2"), QStringLiteral("Pharrell Williams") } };
        QCOMPARE(CatalogMatch::matches(title, artist, found), matches);
    }
};

// Tests the service from the queue to the hand-over. In all these cases a track reaches the
// enrichment callback whatever became of its look-up: matched, unmatched, failed, stopped, skipped
// for lack of consent or deleted. The mark in the database is set only when the look-ups ran to
// their end, so other tracks stay in the backlog.
class BaselineServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // High priority goes to the front and normal to the back. After a and b the queue is a, b; c
    // and d then make it d, c, a, b. The last two calls name tracks already queued and change
    // nothing: a is not moved up, and d is not moved back.
    void theQueueOrdersHighFirstNewestFirstAndIgnoresDuplicates()
    {
        BaselineFixture fixture;
        const QUuid a = numberedUuid(1), b = numberedUuid(2), c = numberedUuid(3), d = numberedUuid(4);
        fixture.service->enqueue(a, Priority::normal);
        fixture.service->enqueue(b, Priority::normal);
        fixture.service->enqueue(c, Priority::high);
        fixture.service->enqueue(d, Priority::high);
        fixture.service->enqueue(a, Priority::high);
        fixture.service->enqueue(d, Priority::normal);
        QCOMPARE(fixture.service->queuedTrackIDs(), (QList<QUuid> { d, c, a, b }));
        QCOMPARE(MusicKitBaselineEnrichmentService::queueLength(), 4);
    }

    void tracksAreProcessedInQueueOrderOneSecondApart()
    {
        BaselineFixture fixture;
        const Track first = fixture.addTrack(QStringLiteral("First"));
        const Track second = fixture.addTrack(QStringLiteral("Second"));
        const Track third = fixture.addTrack(QStringLiteral("Third"));
        // The gate holds the first look-up open, so the queue can be changed while a track is in
        // flight.
        fixture.gate = std::make_shared<ReadyLatch>();
        fixture.service->enqueue(first.id, Priority::normal);
        fixture.service->enqueue(second.id, Priority::high);
        fixture.service->ensureProcessing();
        QVERIFY(settleUntil([&] { return fixture.calls.size() == 1; }));
        QCOMPARE(fixture.service->inFlightTrackID(), std::optional<QUuid>(second.id));
        // The track in flight and the ones queued keep their single entries.
        fixture.service->enqueue(second.id, Priority::high);
        fixture.service->enqueue(third.id, Priority::high);
        fixture.service->enqueue(first.id, Priority::high);
        // The track in flight is no longer in the queue, yet adding it again is ignored. The third
        // track goes to the front, and the first keeps its place although it was now added with
        // high priority.
        QCOMPARE(fixture.service->queuedTrackIDs(), (QList<QUuid> { third.id, first.id }));
        // Clears the gate before opening it, so only the look-up already waiting is affected and
        // the following ones do not stop there.
        const std::shared_ptr<ReadyLatch> gate = std::exchange(fixture.gate, nullptr);
        gate->open();
        QVERIFY(settleUntil([&] { return fixture.handedOn.size() == 1 && fixture.clock->sleeperCount() == 1; }));

        // One millisecond short of the pause nothing may happen; the next millisecond completes it
        // and lets the second track through.
        fixture.clock->advance(999ms);
        QCOMPARE(fixture.handedOn.size(), 1);
        fixture.clock->advance(1ms);
        QVERIFY(settleUntil([&] { return fixture.handedOn.size() == 2; }));
        fixture.clock->advance(1s);
        QVERIFY(settleUntil([&] { return fixture.handedOn.size() == 3 && !fixture.service->isProcessing(); }));
        QCOMPARE(fixture.handedOn, (QList<QUuid> { second.id, third.id, first.id }));
        // No sleeper is left after the third track: the pause lies between tracks and does not
        // follow the last one.
        QCOMPARE(fixture.clock->sleeperCount(), 0);
        QCOMPARE(MusicKitBaselineEnrichmentService::queueLength(), 0);
    }

    // The column "answering" names the look-up that returns the match, and "calls" lists those
    // expected up to that point. A found match ends the chain, so "identifier" makes one call
    // although the track has an ISRC too. In the last row the ID leads to a hit titled "Other
    // Song", which is rejected; without an ISRC the text search is next, and as it finds nothing
    // no album is stored.
    void lookupsGoByIdentifierThenISRCThenSearch_data()
    {
        QTest::addColumn<bool>("withID");
        QTest::addColumn<bool>("withISRC");
        QTest::addColumn<QString>("answering");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("stored");

        const QString id = QStringLiteral("id:42"), isrc = QStringLiteral("isrc:GBAYE0601498"),
                      search = QStringLiteral("search:Band/Song");
        QTest::newRow("identifier") << true << true << id << QStringList { id } << QStringLiteral("Album 42");
        QTest::newRow("ISRC") << true << true << isrc << QStringList { id, isrc } << QStringLiteral("Album I");
        QTest::newRow("search after both")
            << true << true << search << QStringList { id, isrc, search } << QStringLiteral("Album S");
        QTest::newRow("search only") << false << false << search << QStringList { search } << QStringLiteral("Album S");
        QTest::newRow("no match anywhere")
            << true << true << QString() << QStringList { id, isrc, search } << QString();
        QTest::newRow("another song by identifier")
            << true << false << QStringLiteral("wrong") << QStringList { id, search } << QString();
    }
    void lookupsGoByIdentifierThenISRCThenSearch()
    {
        QFETCH(bool, withID);
        QFETCH(bool, withISRC);
        QFETCH(QString, answering);
        QFETCH(QStringList, calls);
        QFETCH(QString, stored);
        BaselineFixture fixture;
        fixture.byID.insert(QStringLiteral("42"), std::nullopt);
        if (answering == u"id:42")
            fixture.byID.insert(QStringLiteral("42"), hit(QStringLiteral("42")));
        if (answering == u"wrong")
            fixture.byID.insert(QStringLiteral("42"), hit(QStringLiteral("W"), QStringLiteral("Other Song")));
        if (answering.startsWith(u"isrc"))
            fixture.byISRC.insert(QStringLiteral("GBAYE0601498"), hit(QStringLiteral("I")));
        if (answering.startsWith(u"search"))
            fixture.bySearch.insert(QStringLiteral("Band/Song"), hit(QStringLiteral("S")));
        const Track track
            = fixture.addTrack(QStringLiteral("Song"), withID ? std::optional(QStringLiteral("42")) : std::nullopt,
                withISRC ? std::optional(QStringLiteral("GBAYE0601498")) : std::nullopt);
        ServiceLogCapture log(".MusicKitBaselineEnrichmentService");

        fixture.service->enqueue(track.id, Priority::high);
        fixture.drain();

        QCOMPARE(fixture.calls, calls);
        // Holds for all rows: a track without a match is marked as well, so that it does not
        // return with the next backlog.
        QVERIFY(fixture.isMarked(track.id));
        QCOMPARE(columns(fixture.store, track.id, "album_title"), stored.isEmpty() ? QStringLiteral("NULL") : stored);
        QCOMPARE(fixture.handedOn, QList<QUuid> { track.id });
        const QString prefix = u'[' + uuidString(track.id) + QStringLiteral("] ");
        if (stored.isEmpty()) {
            QCOMPARE(log.containing(QStringLiteral("No catalog match found, marked as tried")).size(), 1);
        } else {
            // The log names the catalog ID, which is what remains of the album after the six
            // characters of "Album ": "Album 42" gives "42".
            QVERIFY(log.all().contains(prefix + QStringLiteral("Catalog baseline enriched: ") + stored.mid(6)));
            QCOMPARE(
                columns(fixture.store, track.id, "first_release_date, duration"), QStringLiteral("2001-03-07|215.5"));
        }
    }

    // An error is not the same as no match. The chain ends at the failing ID look-up, without
    // trying the ISRC or the search, and the track is left unmarked so that a later backlog
    // includes it again.
    void aFailingLookupStoresNothingAndStillHandsTheTrackOn()
    {
        BaselineFixture fixture;
        fixture.failing.insert(QStringLiteral("id:42"));
        const Track track
            = fixture.addTrack(QStringLiteral("Song"), QStringLiteral("42"), QStringLiteral("GBAYE0601498"));
        ServiceLogCapture log(".MusicKitBaselineEnrichmentService");
        fixture.service->enqueue(track.id, Priority::high);
        fixture.drain();
        QCOMPARE(fixture.calls, QStringList { QStringLiteral("id:42") });
        QVERIFY(!fixture.isMarked(track.id));
        QCOMPARE(fixture.handedOn, QList<QUuid> { track.id });
        QCOMPARE(log.containing(QStringLiteral("Catalog baseline enrichment failed: catalog unreachable")).size(), 1);
    }

    void aStopDuringALookupIsNoFailure()
    {
        BaselineFixture fixture;
        fixture.gate = std::make_shared<ReadyLatch>();
        const Track track = fixture.addTrack(QStringLiteral("Song"), QStringLiteral("42"));
        ServiceLogCapture log(".MusicKitBaselineEnrichmentService");
        fixture.service->enqueue(track.id, Priority::high);
        fixture.service->ensureProcessing();
        QVERIFY(settleUntil([&] { return fixture.calls.size() == 1; }));
        // The program quits while the catalog has not answered.
        fixture.service->stop();
        // The look-up now resumes, finds its token cancelled and throws CancelledError. The
        // service must log this as stopped, not as failed, leave the track unmarked and report
        // nothing to the error handler.
        fixture.gate->open();
        QVERIFY(settleUntil([&] { return fixture.handedOn.size() == 1; }));
        QCOMPARE(log.containing(QStringLiteral("failed")), QStringList());
        QCOMPARE(log.containing(QStringLiteral("stopped before it finished; it runs again at the next start")).size(), 1);
        QVERIFY(!fixture.isMarked(track.id));
        QVERIFY(fixture.errors.reported->isEmpty());
    }

    void withoutConsentTheLookupIsSkippedAndTheTrackHandedOn()
    {
        BaselineFixture fixture;
        fixture.authorized = false;
        // A matching answer is ready, so the empty list of calls shows that the look-up was
        // skipped and not merely without result.
        fixture.bySearch.insert(QStringLiteral("Band/Song"), hit(QStringLiteral("S")));
        const Track track = fixture.addTrack(QStringLiteral("Song"));
        fixture.service->enqueue(track.id, Priority::high);
        fixture.drain();
        QVERIFY(fixture.calls.isEmpty());
        QVERIFY(!fixture.isMarked(track.id));
        QCOMPARE(fixture.handedOn, QList<QUuid> { track.id });
    }

    // No track with this ID was stored, so reading it gives nothing. There is no title or
    // identifier to look up, but the ID is still handed on.
    void aDeletedTrackIsHandedOnWithoutALookup()
    {
        BaselineFixture fixture;
        fixture.service->enqueue(numberedUuid(99), Priority::high);
        fixture.drain();
        QVERIFY(fixture.calls.isEmpty());
        QCOMPARE(fixture.handedOn, QList<QUuid> { numberedUuid(99) });
    }

    void startLoadsTheBacklogOnceBehindNewRecognitions()
    {
        BaselineFixture fixture;
        const Track older = fixture.addTrack(QStringLiteral("Older"));
        fixture.store.advance(60);
        const Track recognized = fixture.addTrack(QStringLiteral("Recognized"));
        fixture.store.advance(60);
        const Track newest = fixture.addTrack(QStringLiteral("Newest"));
        fixture.service->enqueue(recognized.id, Priority::high);
        ServiceLogCapture log(".MusicKitBaselineEnrichmentService");

        std::list<QCoro::Task<void>> keep;
        // Two starts overlap, and both must finish while the backlog is loaded only once, as the
        // single log entries below confirm. The list keeps the tasks alive until then.
        const auto first = startTask(fixture.service->start(), keep);
        const auto second = startTask(fixture.service->start(), keep);
        QVERIFY(settleUntil([&] { return first->done && second->done; }));
        fixture.drain();

        // The backlog holds all three tracks, including the recognized one that was added first
        // with high priority. That one is handled once and ahead of the others, which follow
        // newest first.
        QCOMPARE(fixture.handedOn, (QList<QUuid> { recognized.id, newest.id, older.id }));
        QCOMPARE(log.containing(QStringLiteral("Starting MusicKitBaselineEnrichmentService")).size(), 1);
        QCOMPARE(log.containing(QStringLiteral("Loaded 3 unenriched tracks for backlog")).size(), 1);
    }

    // Uses a second service whose only database operation is one that throws. The service must
    // stay running after the failed load, so that new recognitions can still be handled, and must
    // report the error with the name of the operation.
    void aBacklogThatCannotBeReadIsReported()
    {
        BaselineFixture fixture;
        MusicKitBaselineEnrichmentService::Environment environment;
        environment.persistence.fetchUnenrichedTrackIDs = []() -> QCoro::Task<QList<QUuid>> {
            throw std::runtime_error("disk I/O error");
            // Not reached, but the keyword makes this lambda a coroutine, so the exception travels
            // through the returned task as it would from a real read.
            co_return {};
        };
        environment.clock = fixture.clock;
        environment.errorHandler = std::make_shared<RecordingErrors>(fixture.errors);
        const auto service = std::make_shared<MusicKitBaselineEnrichmentService>(std::move(environment));
        ServiceLogCapture log(".MusicKitBaselineEnrichmentService");
        waitForTask(service->start());
        QVERIFY(service->isRunning());
        QCOMPARE(log.containing(QStringLiteral("Failed to load unenriched backlog: disk I/O error")).size(), 1);
        const QVariantMap context { { QStringLiteral("operation"), QStringLiteral("fetchUnenrichedTrackIDs") } };
        QCOMPARE(*fixture.errors.reported, QList<QVariantMap> { context });
    }

    void stopKeepsTheQueueAndALaterEnqueueStartsAnew()
    {
        BaselineFixture fixture;
        const Track first = fixture.addTrack(QStringLiteral("First"));
        const Track second = fixture.addTrack(QStringLiteral("Second"));
        fixture.service->enqueue(first.id, Priority::normal);
        fixture.service->enqueue(second.id, Priority::normal);
        fixture.service->ensureProcessing();
        // At this point the first track is done and the service is in its pause, with the second
        // track still queued.
        QVERIFY(settleUntil([&] { return fixture.handedOn.size() == 1 && fixture.clock->sleeperCount() == 1; }));

        fixture.service->stop();
        TestClock::drainPostedWork();
        QVERIFY(settleUntil([&] { return !fixture.service->isProcessing(); }));
        QCOMPARE(fixture.service->queuedTrackIDs(), QList<QUuid> { second.id });
        QCOMPARE(MusicKitBaselineEnrichmentService::queueLength(), 1);

        // This is the interface through which recognitions reach the service. An enqueue followed
        // by ensureProcessing() must start work again after a stop, and the new track with high
        // priority goes ahead of the second one, which was kept through the stop.
        const auto queue = MusicKitBaselineEnrichmentService::recognitionBaselineQueue(fixture.service);
        const Track third = fixture.addTrack(QStringLiteral("Third"));
        queue.enqueue(third.id, BaselineEnrichmentPriority::high);
        queue.ensureProcessing();
        fixture.drain();
        QCOMPARE(fixture.handedOn, (QList<QUuid> { first.id, third.id, second.id }));
    }
};

TUNESTEAD_TEST(BaselinePersistenceTest)
TUNESTEAD_TEST(CatalogMatchTest)
TUNESTEAD_TEST(BaselineServiceTest)
#include "baseline_test.moc"
