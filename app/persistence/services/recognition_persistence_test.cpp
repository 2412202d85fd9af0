/*
 * Runs the live recognition store against a database built afresh for each test, then checks how
 * `testValue` reports its calls. Items go in through `saveRecognition`, or rows are placed through
 * the fixture where a test needs exact times or related records. Results come back through the
 * client's own reads, while plain SQL counts show rows that were added or removed without being
 * returned. The fixture supplies both the clock and the numbered identifiers, so expected times
 * and ids are exact and also reveal the order in which a save draws its ids.
 */
#include "app/persistence/database/channel_outbox.h"
#include "app/persistence/database/channel_publication.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/service_enrichment.h"
#include "app/persistence/database/track_sentiment.h"
#include "app/persistence/services/persistence_fixture.h"
#include "app/persistence/services/recognition_persistence.h"
#include "kit/deps/issue_reporting.h"
#include "kit/deps/unimplemented.h"
#include "testing/test_registry.h"

#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

// A fully filled item in which the identifier alone varies. Two items made with different
// identifiers therefore share ISRC, artist and title, which the tests on matching rely on.
MatchedMediaItem item(const QString &shazamID)
{
    MatchedMediaItem item;
    item.shazamID = shazamID;
    item.title = QStringLiteral("One More Time");
    item.artist = QStringLiteral("Daft Punk");
    item.isrc = QStringLiteral("GBDUW0000053");
    item.genres = { QStringLiteral("Dance"), QStringLiteral("Electronic") };
    item.artworkURL = QUrl(QStringLiteral("https://img.example/600x600.jpg"));
    item.appleMusicID = QStringLiteral("697195787");
    item.appleMusicURL = QUrl(QStringLiteral("https://music.apple.com/song/697195787"));
    // Two songs with different durations show which one is stored: the track is expected to carry
    // 320.36, the first. The genre works the same way, with "Dance" taken from the two listed
    // above.
    item.songs = { { 320.36 }, { 100.0 } };
    return item;
}

} // namespace

// Qt Test calls the private slots by name: `init` and `cleanup` surround each test function, and
// for a test with a `_data` slot each of its rows. Every row thus starts with an empty store and
// numbering from 0, and no test may count on what another has saved.
class RecognitionPersistenceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PersistenceFixture> m_fixture;
    // Its functions are empty until `init` assigns the live ones; calling one before that would
    // throw `std::bad_function_call`.
    RecognitionPersistence m_client;

    PersistenceFixture &fixture() { return *m_fixture; }

    RecognitionResult save(const MatchedMediaItem &matched) { return waitForTask(m_client.saveRecognition(matched)); }

    // Meant for `SELECT COUNT(*)`, which gives one row even on an empty table. `execAndGet` reads
    // the first column of the first row and throws when there is no row.
    int count(const char *sql)
    {
        return fixture().read([sql](SQLite::Database &db) { return db.execAndGet(sql).getInt(); });
    }

private Q_SLOTS:
    void init()
    {
        // The fixture comes first because the client is built from its context. Replacing the
        // client on the next line also drops the functions tied to the previous test's fixture.
        m_fixture = std::make_unique<PersistenceFixture>();
        m_client = RecognitionPersistence::live(fixture().context);
    }

    // Runs after a failed test too, so a test that stops at its first failed check leaves no store
    // behind for the next. Nothing may call `m_client` from here until `init` has assigned it
    // again.
    void cleanup() { m_fixture.reset(); }

    // The first save draws id 0 for the track and 1 for the listen. The second finds the track by
    // its identifier and draws one id, 2, for the new listen.
    void newTrackThenSecondListen()
    {
        const RecognitionResult first = save(item(QStringLiteral("audd:1")));
        QCOMPARE(first.track.id, numberedUuid(0));
        QCOMPARE(first.track.shazamID, std::optional(QStringLiteral("audd:1")));
        QCOMPARE(first.track.title, QStringLiteral("One More Time"));
        QCOMPARE(first.track.genre, std::optional(QStringLiteral("Dance")));
        QCOMPARE(first.track.duration, std::optional(320.36));
        QCOMPARE(first.track.isrc, std::optional(QStringLiteral("GBDUW0000053")));
        QVERIFY(!first.track.albumTitle && !first.track.firstReleaseDate && !first.track.baselineEnrichedAt);
        QCOMPARE(first.track.firstHeardAt, fixture().now());
        QCOMPARE(first.listen, (ListenEvent { numberedUuid(1), first.track.id, fixture().now() }));
        // Reading the track back compares the stored row with the returned value, so a field lost
        // or altered on its way through the database would show here.
        QCOMPARE(waitForTask(m_client.fetchTrack(first.track.id)), std::optional(first.track));

        // Moves the clock ten minutes on, so that the second listen's time differs from the first
        // and a changed `firstHeardAt` would be noticed.
        fixture().advance(600);
        MatchedMediaItem changed = item(QStringLiteral("audd:1"));
        // A known track keeps what was stored first: neither the other title nor the missing
        // duration may overwrite it, so the second result must equal the first track in full.
        changed.title = QStringLiteral("Other title");
        changed.songs.clear();
        const RecognitionResult second = save(changed);
        QCOMPARE(second.track, first.track);
        QCOMPARE(second.listen.id, numberedUuid(2));
        QCOMPARE(second.listen.recognizedAt, fixture().now());
        QCOMPARE(waitForTask(m_client.fetchListenCount()), 2);
        QCOMPARE(count("SELECT COUNT(*) FROM tracks"), 1);
        QCOMPARE(waitForTask(m_client.fetchTrackByShazamID(QStringLiteral("audd:1"))), std::optional(first.track));
        // The identifier is matched with regard to case: "AUDD:1" does not find "audd:1".
        QVERIFY(!waitForTask(m_client.fetchTrackByShazamID(QStringLiteral("AUDD:1"))));
    }

    // With nothing but an identifier, title and artist are stored as "Unknown", while the optional
    // fields stay without a value instead of receiving a placeholder.
    void missingFieldsTakeDefaults()
    {
        MatchedMediaItem bare;
        bare.shazamID = QStringLiteral("acr:bare");
        const Track track = save(bare).track;
        QCOMPARE(track.title, QStringLiteral("Unknown"));
        QCOMPARE(track.artist, QStringLiteral("Unknown"));
        QVERIFY(!track.genre && !track.duration && !track.isrc && !track.artworkURL);
    }

    // An item without an identifier is matched to a stored track by ISRC, then by artist and
    // title; only without any match is it a new track with a fresh identifier.
    void itemWithoutIdentifier_data()
    {
        // An empty string in the first three columns means that the test leaves that field of the
        // item unset.
        QTest::addColumn<QString>("isrc");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<bool>("reusesStored");
        QTest::newRow("same ISRC") << QStringLiteral("GBDUW0000053") << QStringLiteral("Other")
                                   << QStringLiteral("Other") << true;
        QTest::newRow("same artist and title")
            << QString() << QStringLiteral("One More Time") << QStringLiteral("Daft Punk") << true;
        // An ISRC that finds nothing must not end the search: the item still reaches the
        // comparison by artist and title.
        QTest::newRow("unknown ISRC, same artist and title")
            << QStringLiteral("XX0000000000") << QStringLiteral("One More Time") << QStringLiteral("Daft Punk") << true;
        // The title alone is not enough; the artist must agree as well.
        QTest::newRow("title of another artist")
            << QString() << QStringLiteral("One More Time") << QStringLiteral("Someone") << false;
        QTest::newRow("no title or artist") << QString() << QString() << QString() << false;
    }

    void itemWithoutIdentifier()
    {
        QFETCH(QString, isrc);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(bool, reusesStored);
        // Uses up ids 0 and 1, which is why a new track further down starts with id 2 for its
        // substitute identifier.
        const Track stored = save(item(QStringLiteral("audd:1"))).track;

        MatchedMediaItem anonymous;
        if (!isrc.isEmpty())
            anonymous.isrc = isrc;
        if (!title.isEmpty())
            anonymous.title = title;
        if (!artist.isEmpty())
            anonymous.artist = artist;
        const RecognitionResult result = save(anonymous);
        if (reusesStored) {
            // Equality with the whole stored track also shows that a match leaves it unchanged: in
            // the "same ISRC" row the item's title is "Other", yet the track keeps "One More
            // Time".
            QCOMPARE(result.track, stored);
            QCOMPARE(count("SELECT COUNT(*) FROM tracks"), 1);
        } else {
            // The substitute identifier is drawn first, then the track's, then the listen's.
            QCOMPARE(result.track.shazamID, std::optional(uuidString(numberedUuid(2))));
            QCOMPARE(result.track.id, numberedUuid(3));
            QCOMPARE(result.listen.id, numberedUuid(4));
            QCOMPARE(count("SELECT COUNT(*) FROM tracks"), 2);
        }
        QCOMPARE(result.listen.trackID, result.track.id);

        // Heard again: the same track, not one more.
        const qsizetype tracks = count("SELECT COUNT(*) FROM tracks");
        // With a title and artist the second save must return the same track, even where the first
        // had to insert it. Without them there is nothing to match by, and the "Unknown" stored
        // for the first item must not serve as a match for the second.
        if (!title.isEmpty() && !artist.isEmpty())
            QCOMPARE(save(anonymous).track, result.track);
        else
            save(anonymous);
        // The count stays at 1 in the rows that match the stored track and at 2 for the other
        // artist. In the row without title or artist it goes from 2 to 3.
        QCOMPARE(count("SELECT COUNT(*) FROM tracks"), tracks + (title.isEmpty() ? 1 : 0));
    }

    // The second item agrees with the first in ISRC, artist and title, but its own identifier is
    // unknown to the store. It must become a separate track, since the fallback is reserved for
    // items without an identifier.
    void itemWithIdentifierDoesNotFallBack()
    {
        save(item(QStringLiteral("audd:1")));
        const RecognitionResult other = save(item(QStringLiteral("audd:2")));
        QCOMPARE(other.track.shazamID, std::optional(QStringLiteral("audd:2")));
        QCOMPARE(count("SELECT COUNT(*) FROM tracks"), 2);
    }

    void isDuplicate_data()
    {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("otherTrackAfter");
        QTest::addColumn<double>("window");
        QTest::addColumn<bool>("duplicate");
        // `<<` checks each value's type against its column, so the ages are written as `qint64`
        // and the windows as `double`; a plain `int` would be rejected when the row is built.
        QTest::newRow("within the window") << qint64(10) << false << 300.0 << true;
        // The limit belongs to the window: 300 seconds before `now` is exactly the listen's time.
        // This is also the row that tells the two clocks apart, because the store's clock, one
        // second ahead, would make the age 301 and the answer false.
        QTest::newRow("age equals the window") << qint64(300) << false << 300.0 << true;
        QTest::newRow("older than the window") << qint64(301) << false << 300.0 << false;
        // Ten seconds is well within the window, but the newest listen of all now belongs to the
        // other track, so the first no longer counts as a duplicate.
        QTest::newRow("another track heard since") << qint64(10) << true << 300.0 << false;
    }

    void isDuplicate()
    {
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, otherTrackAfter);
        QFETCH(double, window);
        QFETCH(bool, duplicate);
        const RecognitionResult heard = save(item(QStringLiteral("audd:1")));
        if (otherTrackAfter) {
            // Without this step both listens would have the same time, and neither would be the
            // newer one.
            fixture().advance(1);
            save(item(QStringLiteral("audd:2")));
        }
        const QDateTime now = heard.listen.recognizedAt.addSecs(ageSeconds);
        // The caller's instant decides: the store's own clock has moved on meanwhile.
        fixture().setNow(now.addSecs(1));
        QCOMPARE(waitForTask(m_client.isDuplicate(heard.track.id, window, now)), duplicate);
    }

    // On an empty store the reads answer with false, zero, an empty list or no value. Deleting or
    // marking a listen that does not exist completes quietly; an exception from either would fail
    // the test.
    void emptyTable()
    {
        QCOMPARE(waitForTask(m_client.isDuplicate(numberedUuid(7), 300, QDateTime::currentDateTimeUtc())), false);
        QCOMPARE(waitForTask(m_client.fetchListenCount()), 0);
        QVERIFY(waitForTask(m_client.fetchRecentListens(10)).isEmpty());
        QVERIFY(!waitForTask(m_client.fetchLastSavedListen()));
        QVERIFY(!waitForTask(m_client.fetchLatestListenDate(numberedUuid(7))));
        QVERIFY(!waitForTask(m_client.fetchTrackWithEnrichments(numberedUuid(7))));
        QVERIFY(!waitForTask(m_client.fetchListenWithContext(numberedUuid(7))));
        waitForTask(m_client.deleteListen(numberedUuid(7)));
        waitForTask(m_client.markPublished(numberedUuid(7)));
    }

    void recentListensNewestFirst()
    {
        const Track a = fixture().addTrack(QStringLiteral("A"));
        const Track b = fixture().addTrack(QStringLiteral("B"));
        // The listens are saved in the order 10:00, 11:00, 10:30, so the order of saving and the
        // order by time differ, and a read that used the wrong one would be caught.
        const ListenEvent old = fixture().addListen(a, utc(2025, 3, 1, 10));
        const ListenEvent newest = fixture().addListen(b, utc(2025, 3, 1, 11));
        const ListenEvent middle = fixture().addListen(a, utc(2025, 3, 1, 10, 30));
        QCOMPARE(waitForTask(m_client.fetchRecentListens(2)), (QList<ListenEvent> { newest, middle }));
        QCOMPARE(waitForTask(m_client.fetchRecentListens(10)), (QList<ListenEvent> { newest, middle, old }));
        // A limit of zero means no listens, not an unlimited list.
        QVERIFY(waitForTask(m_client.fetchRecentListens(0)).isEmpty());
        QVERIFY(waitForTask(m_client.fetchRecentListensWithContext(0)).isEmpty());
        // Track A was heard at 10:00 and 10:30. The 11:00 listen belongs to B and must not count
        // for it.
        QCOMPARE(waitForTask(m_client.fetchLatestListenDate(a.id)), std::optional(middle.recognizedAt));
        QCOMPARE(waitForTask(m_client.fetchListenCount()), 3);
        // Saved last, though not the newest by its time; once it is gone, the one saved before.
        QCOMPARE(waitForTask(m_client.fetchLastSavedListen()), std::optional(middle));
        waitForTask(m_client.deleteListen(middle.id));
        QCOMPARE(waitForTask(m_client.fetchLastSavedListen()), std::optional(newest));
    }

    void listensWithTheirContext()
    {
        const Track track = fixture().addTrack();
        const ListenEvent listen = fixture().addListen(track, utc(2025, 3, 1, 11));
        // A second listen of the same track, one hour earlier. The two share track, enrichments
        // and sentiment, but each must come back with its own deliveries.
        const ListenEvent other = fixture().addListen(track, utc(2025, 3, 1, 10));
        ServiceEnrichment lastfm;
        lastfm.trackID = track.id;
        lastfm.channelID = ChannelType::lastfm;
        lastfm.albumTitle = QStringLiteral("Discovery");
        lastfm.createdAt = lastfm.updatedAt = utc(2025, 3, 1);
        // Copied from the first, so both enrichments name the same album and the title expected
        // below holds whichever of them supplies it.
        ServiceEnrichment spotify = lastfm;
        spotify.channelID = ChannelType::spotify;
        const TrackSentiment liked { track.id, SentimentValue::liked, utc(2025, 3, 1, 11, 5) };
        const ChannelPublication publication { numberedUuid(500), listen.id,
            ChannelInstanceID(QStringLiteral("lastfm")), utc(2025, 3, 1, 11, 1), {}, {} };
        const ChannelOutbox entry { numberedUuid(501), listen.id, ChannelInstanceID(QStringLiteral("files")),
            OutboxStatus::pending, 0, {}, {} };
        // Belongs to the other listen. It must be absent from the first listen's context and
        // appear only in that of the second.
        const ChannelOutbox otherEntry { numberedUuid(502), other.id, ChannelInstanceID(QStringLiteral("files")),
            OutboxStatus::completed, 1, {}, {} };
        fixture().write([&](SQLite::Database &db) {
            records::insert(db, lastfm);
            records::insert(db, spotify);
            records::insert(db, liked);
            records::insert(db, publication);
            records::insert(db, entry);
            records::insert(db, otherEntry);
        });

        const auto context = waitForTask(m_client.fetchListenWithContext(listen.id));
        QVERIFY(context);
        QCOMPARE(context->track, track);
        QCOMPARE(context->listen, listen);
        QCOMPARE(context->enrichments.keys(), (QList<ChannelType> { ChannelType::lastfm, ChannelType::spotify }));
        QCOMPARE(context->enrichments.value(ChannelType::lastfm), lastfm);
        QCOMPARE(context->sentiment, std::optional(liked));
        QCOMPARE(context->publications, QList<ChannelPublication> { publication });
        QCOMPARE(context->outboxEntries, QList<ChannelOutbox> { entry });
        QCOMPARE(context->albumTitle(), std::optional(QStringLiteral("Discovery")));
        // Publishing reads the same context for the listen it has just fetched with its entry.
        const auto delivered = waitForTask(m_client.fetchListenContext(listen));
        QVERIFY(delivered);
        QVERIFY(*delivered == *context);

        // The list must build the same context as the single read. The 11:00 listen comes first
        // and equals it in full; the 10:00 one follows with its own outbox entry and no
        // publication.
        const auto recent = waitForTask(m_client.fetchRecentListensWithContext(10));
        QCOMPARE(recent.size(), 2);
        QVERIFY(recent.first() == *context);
        QCOMPARE(recent.last().outboxEntries, QList<ChannelOutbox> { otherEntry });
        QVERIFY(recent.last().publications.isEmpty());

        const auto withEnrichments = waitForTask(m_client.fetchTrackWithEnrichments(track.id));
        QVERIFY(withEnrichments);
        QCOMPARE(withEnrichments->enrichments.size(), 2);
        QCOMPARE(withEnrichments->sentiment, std::optional(liked));
    }

    void listenWithoutTrackIsLeftOut()
    {
        const Track track = fixture().addTrack();
        const ListenEvent kept = fixture().addListen(track, utc(2025, 3, 1, 9));
        // SQLite ignores a change of `foreign_keys` inside a transaction, so this write runs
        // without one. With enforcement still on, the listen of a track that does not exist would
        // be refused.
        waitForTask(fixture().database->writeWithoutTransaction([](SQLite::Database &db) {
            db.exec("PRAGMA foreign_keys = OFF");
            db.exec("INSERT INTO listens VALUES (X'000000000000000000000000000000AA', "
                    "X'000000000000000000000000000000BB', '2025-03-01 10:00:00.000')");
            // The setting belongs to the connection and outlasts this call, so it is restored for
            // later writes. Turning it on does not check rows already stored, and the orphan
            // stays.
            db.exec("PRAGMA foreign_keys = ON");
        }));
        const auto recent = waitForTask(m_client.fetchRecentListensWithContext(10));
        QCOMPARE(recent.size(), 1);
        QCOMPARE(recent.first().listen, kept);
        // The plain list still holds both listens: the one without a track is dropped only where
        // its context is needed.
        QCOMPARE(waitForTask(m_client.fetchRecentListens(10)).size(), 2);
        // The same ids and time as in the SQL above, which writes the ids as 16-byte blobs.
        // Reading the context for this listen gives no value because its track is not there.
        const ListenEvent orphan { QUuid(QStringLiteral("{00000000-0000-0000-0000-0000000000aa}")),
            QUuid(QStringLiteral("{00000000-0000-0000-0000-0000000000bb}")), utc(2025, 3, 1, 10) };
        QVERIFY(!waitForTask(m_client.fetchListenContext(orphan)));
    }

    // A track that exists but has no enrichments or sentiment still gives a result with both
    // empty, unlike an unknown track, for which there is no result at all.
    void trackWithoutEnrichments()
    {
        const Track track = fixture().addTrack();
        const auto found = waitForTask(m_client.fetchTrackWithEnrichments(track.id));
        QVERIFY(found);
        QVERIFY(found->enrichments.isEmpty());
        QVERIFY(!found->sentiment);
    }

    // One outbox entry and one publication hang on the listen. Deleting it must empty all three
    // tables, while the track remains and simply has no latest listen date any more.
    void deletingAListenTakesItsDeliveries()
    {
        const RecognitionResult saved = save(item(QStringLiteral("audd:1")));
        fixture().write([&](SQLite::Database &db) {
            records::insert(db,
                ChannelOutbox { numberedUuid(600), saved.listen.id, ChannelInstanceID(QStringLiteral("files")),
                    OutboxStatus::pending, 0, {}, {} });
            records::insert(db,
                ChannelPublication { numberedUuid(601), saved.listen.id, ChannelInstanceID(QStringLiteral("lastfm")),
                    fixture().now(), {}, {} });
        });
        waitForTask(m_client.deleteListen(saved.listen.id));
        QCOMPARE(count("SELECT COUNT(*) FROM listens"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM channel_outbox"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM channel_publications"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM tracks"), 1);
        QVERIFY(!waitForTask(m_client.fetchLatestListenDate(saved.track.id)));
    }

    void testValueReportsEveryCall()
    {
        const RecognitionPersistence client = RecognitionPersistence::testValue();
        // Has to exist before the calls below, since it collects the issues they report.
        IssueCapture capture;
        // The calls expected to return here report the issue and go on with false or zero; the two
        // after them report it and then throw. Both kinds must show up in the capture, in the
        // order of the calls.
        QCOMPARE(waitForTask(client.isDuplicate(numberedUuid(1), 1, QDateTime())), false);
        QCOMPARE(waitForTask(client.fetchListenCount()), 0);
        QVERIFY_THROWS_EXCEPTION(UnimplementedDependencyError, waitForTask(client.saveRecognition({})));
        QVERIFY_THROWS_EXCEPTION(UnimplementedDependencyError, waitForTask(client.markPublished(numberedUuid(1))));
        QCOMPARE(capture.descriptions(),
            (QStringList { QStringLiteral("RecognitionPersistence.isDuplicate"),
                QStringLiteral("RecognitionPersistence.fetchListenCount"),
                QStringLiteral("RecognitionPersistence.saveRecognition"),
                QStringLiteral("RecognitionPersistence.markPublished") }));
    }
};

// The class is defined in a source file, so moc's output is included below, after the complete
// class. Without it the meta-object code that `Q_OBJECT` declares would be missing at link time.
TUNESTEAD_TEST(RecognitionPersistenceTest)
#include "recognition_persistence_test.moc"
