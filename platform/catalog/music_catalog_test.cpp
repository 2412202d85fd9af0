/*
 * Runs the music catalog against two local fake HTTP servers and checks what it sends, what it
 * reads from the answers and when requests go out. The fixture wires both servers and a hand-moved
 * clock into a catalog; a test sets a route's answer before it makes the call. Tests that expect a
 * song or none await the task directly, while those about errors or overlapping requests start it
 * into an Outcome and poll that. The tests of identifiers and release dates call the parsing
 * functions without a server.
 */
#include "kit/async/clock.h"
#include "kit/http/http_error.h"
#include "platform/catalog/catalog_request.h"
#include "platform/catalog/music_catalog.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Milliseconds of real time, not of the test clock: the fake servers answer over real sockets,
// which advancing the clock does not hurry.
constexpr int kLocalIoWait = 10000;

// The artist entry comes first on purpose of the check: the reader has to pass over it to reach
// the song in second place.
const QByteArray kSongAnswer = R"json({"resultCount": 2, "results": [
    {"wrapperType": "artist", "artistId": 5468295, "artistName": "Daft Punk"},
    {"wrapperType": "track", "kind": "song", "trackId": 617154366, "artistId": 5468295,
     "trackName": "Get Lucky (feat. Pharrell Williams)", "artistName": "Daft Punk",
     "collectionName": "Random Access Memories", "releaseDate": "2013-04-19T07:00:00Z",
     "trackTimeMillis": 369626}]})json";

// The second release carries the same date text as first-release-date, "2013", so its title must
// win over the earlier entry dated "2013-04-19". The second credit's name also differs from the
// artist's own name, which tells the two uses apart.
const QByteArray kRecordingAnswer = R"json({"isrc": "USQX91300108", "recordings": [
    {"id": "9c4a7a2c-0000-4000-8000-000000000001", "title": "Get Lucky", "length": 248000,
     "first-release-date": "2013",
     "artist-credit": [
        {"name": "Daft Punk", "joinphrase": " feat. ", "artist": {"id": "056e4f3e-d505-4dad-8ec1-d04f521cbb56", "name": "Daft Punk"}},
        {"name": "Pharrell", "joinphrase": "", "artist": {"id": "149e6720-4e4a-41a4-afca-6d29083fc091", "name": "Pharrell Williams"}}],
     "releases": [
        {"title": "Get Lucky (radio edit)", "date": "2013-04-19"},
        {"title": "Random Access Memories", "date": "2013"}]}]})json";

// The end of a task that a test polls instead of awaiting. Once done is true, either value or
// error is set; for a look-up T is itself an optional, so a set value can still hold no song.
template<typename T> struct Outcome
{
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// Both parameters are taken by value so that the coroutine's frame owns them across the
// suspension; a reference could outlive what the caller passed.
template<typename T> QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last and on both paths, so a poller that sees done can read the value or the error.
    outcome->done = true;
}

/// A catalog over two fake servers on a test clock.
struct CatalogFixture
{
    FakeHttpServer iTunes;
    FakeHttpServer musicBrainz;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::unique_ptr<MusicCatalog> catalog;

    CatalogFixture()
    {
        MusicCatalog::Options options;
        // One base URL ends in a slash and the other does not; the tests expect request paths with
        // a single leading slash for both.
        options.iTunesBaseURL = iTunes.baseUrl().toString() + u'/';
        options.musicBrainzBaseURL = musicBrainz.baseUrl().toString();
        options.userAgent = MusicBrainzCatalog::userAgent(QStringLiteral("Tunestead"), QStringLiteral("1.2.3"),
            QStringLiteral("https://tunestead.org"));
        options.clock = clock;
        catalog = std::make_unique<MusicCatalog>(options);
    }

    // The catalog goes first because it holds a share of the clock; resetting the fixture's
    // pointer alone would leave the clock alive. This runs in the body because the fake servers
    // are members and are destroyed only after it.
    ~CatalogFixture()
    {
        // Time-out watchers of finished requests end once the clock is gone and events run.
        catalog.reset();
        clock.reset();
        TestClock::drainPostedWork();
    }
};

// A QCoro task runs at once up to its first suspension, so the request is under way when this
// returns. The task is parked in the caller's list, which must be declared after the fixture so
// that it is destroyed before the catalog the task uses.
template<typename T> std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task, std::list<QCoro::Task<void>> &keep)
{
    auto outcome = std::make_shared<Outcome<T>>();
    keep.push_back(settle(std::move(task), outcome));
    return outcome;
}

template<typename T> T awaited(QCoro::Task<T> task)
{
    return waitForTask(std::move(task));
}

// Folds an exception into one number for a data table: the HTTP status, -2 for an answer that
// could not be decoded, or -1 for an exception that is not an HttpError. The pointer must not be
// null, since rethrowing a null one is undefined; the test checks that first.
int statusOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpError &failure) {
        return failure.kind() == HttpError::Kind::decoding ? -2 : failure.statusCode();
    } catch (...) {
    }
    return -1;
}

} // namespace

// Qt Test pairs a slot with the one named after it plus "_data" and runs it once per row, so each
// row builds a fresh fixture with its own servers and clock. Q_OBJECT in a .cpp file is why the
// .moc file is included at the end.
class MusicCatalogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lookupByAppleMusicIDReadsTheSong()
    {
        CatalogFixture fixture;
        fixture.iTunes.route("GET", "/lookup").answer(FakeAnswer::json(kSongAnswer));

        const auto song = awaited(fixture.catalog->lookupByAppleMusicID(QStringLiteral("617154366")));

        QCOMPARE(fixture.iTunes.requestCount(), 1);
        QCOMPARE(fixture.iTunes.requests().at(0).target, QByteArray("/lookup?id=617154366"));
        QVERIFY(song);
        QCOMPARE(song->id, QStringLiteral("617154366"));
        QCOMPARE(song->title, QStringLiteral("Get Lucky (feat. Pharrell Williams)"));
        QCOMPARE(song->artistName, QStringLiteral("Daft Punk"));
        QCOMPARE(song->albumTitle, QStringLiteral("Random Access Memories"));
        QCOMPARE(song->releaseDate, QDate(2013, 4, 19));
        // 369626 milliseconds in the answer become 369.626 seconds.
        QCOMPARE(song->duration, 369.626);
        QCOMPARE(song->artists, (QList<CatalogArtist> { { QStringLiteral("itunes:5468295"), QStringLiteral("Daft Punk") } }));
    }

    // The answers are well-formed, so finding no song must give none and not an error. The
    // collection fails on its wrapper type, the next row lacks trackId, and the video has an
    // identifier and a title but the wrong kind.
    void iTunesAnswersWithoutASong_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no results") << QByteArray(R"json({"resultCount": 0, "results": []})json");
        QTest::newRow("only a collection")
            << QByteArray(R"json({"results": [{"wrapperType": "collection", "collectionId": 1, "collectionName": "A"}]})json");
        QTest::newRow("a song without identifier")
            << QByteArray(R"json({"results": [{"wrapperType": "track", "kind": "song", "trackName": "A"}]})json");
        QTest::newRow("a music video")
            << QByteArray(R"json({"results": [{"wrapperType": "track", "kind": "music-video", "trackId": 1, "trackName": "A"}]})json");
    }
    void iTunesAnswersWithoutASong()
    {
        QFETCH(QByteArray, body);
        CatalogFixture fixture;
        fixture.iTunes.route("GET", "/lookup").answer(FakeAnswer::json(body));
        QVERIFY(!awaited(fixture.catalog->lookupByAppleMusicID(QStringLiteral("1"))));
    }

    // Identifiers are kept as JSON source text so that the parser sees each number exactly as
    // written. A bad track identifier loses the whole song, while a bad artist identifier only
    // leaves the song without an artist entry.
    void iTunesIdentifiersAreReadWhole_data()
    {
        QTest::addColumn<QByteArray>("trackId");
        QTest::addColumn<QByteArray>("artistId");
        QTest::addColumn<QString>("id"); // empty: no song is read
        QTest::addColumn<QString>("artist"); // empty: the song names no artist

        QTest::newRow("plain") << QByteArray("617154366") << QByteArray("5468295") << u"617154366"_s
                               << u"itunes:5468295"_s;
        QTest::newRow("as text") << QByteArray(R"("617154366")") << QByteArray("5468295") << u"617154366"_s
                                 << u"itunes:5468295"_s;
        QTest::newRow("whole, with an exponent")
            << QByteArray("6.17154366e8") << QByteArray("5468295.0") << u"617154366"_s << u"itunes:5468295"_s;
        // This is 2^53 + 1, which a double cannot hold: read through one, it would come out as
        // 9007199254740992.
        QTest::newRow("beyond 2^53, to the last digit")
            << QByteArray("9007199254740993") << QByteArray("1") << u"9007199254740993"_s << u"itunes:1"_s;
        // 2^63 - 1, the top of a signed 64-bit integer; the "2^63" row below is one more and must
        // be refused.
        QTest::newRow("the largest that fits")
            << QByteArray("9223372036854775807") << QByteArray("1") << u"9223372036854775807"_s << u"itunes:1"_s;
        // Converting a double this large to a 64-bit integer is undefined in C++, so the range has
        // to be checked before any conversion.
        QTest::newRow("huge") << QByteArray("1e300") << QByteArray("1") << QString() << QString();
        QTest::newRow("negative huge") << QByteArray("-1e300") << QByteArray("1") << QString() << QString();
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << QByteArray("1") << QString() << QString();
        QTest::newRow("a fraction") << QByteArray("617154366.5") << QByteArray("1") << QString() << QString();
        QTest::newRow("negative") << QByteArray("-1") << QByteArray("1") << QString() << QString();
        QTest::newRow("huge artist") << QByteArray("617154366") << QByteArray("1e300") << u"617154366"_s << QString();
        QTest::newRow("negative huge artist")
            << QByteArray("617154366") << QByteArray("-1e300") << u"617154366"_s << QString();
        QTest::newRow("fractional artist")
            << QByteArray("617154366") << QByteArray("0.75") << u"617154366"_s << QString();
    }
    void iTunesIdentifiersAreReadWhole()
    {
        QFETCH(QByteArray, trackId);
        QFETCH(QByteArray, artistId);
        QFETCH(QString, id);
        QFETCH(QString, artist);
        // The identifiers are pasted in without quotes, which is why the "as text" row brings its
        // own.
        const QByteArray body = R"({"results":[{"wrapperType":"track","kind":"song","trackId":)" + trackId
            + R"(,"artistId":)" + artistId + R"(,"trackName":"A","artistName":"B"}]})";
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        // A row with broken JSON would also yield no song and could pass for the wrong reason, so
        // the syntax is checked first.
        QCOMPARE(error.error, QJsonParseError::NoError);

        const std::optional<CatalogSong> song = ITunesCatalog::firstSong(document);

        QCOMPARE(song.has_value(), !id.isEmpty());
        if (song) {
            QCOMPARE(song->id, id);
            QCOMPARE(song->artists.isEmpty() ? QString() : song->artists.first().id, artist);
        }
    }

    // The artist holds the characters that matter in a query: a bare & would end the term early
    // and a bare + is commonly read as a blank. They must arrive as %26 and %2B, and blanks as
    // %20.
    void searchSendsTheTermEncodedInFull()
    {
        CatalogFixture fixture;
        fixture.iTunes.route("GET", "/search").answer(FakeAnswer::json(kSongAnswer));

        const auto song
            = awaited(fixture.catalog->search(QStringLiteral("C+C Music & Co"), QStringLiteral("Gonna Make You Sweat")));

        QVERIFY(song);
        QCOMPARE(fixture.iTunes.requests().at(0).target,
            QByteArray("/search?term=C%2BC%20Music%20%26%20Co%20Gonna%20Make%20You%20Sweat&media=music&entity=song&limit=1"));
    }

    void failuresReachTheCaller_data()
    {
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<int>("status");
        QTest::newRow("rejected status") << FakeAnswer::withStatus(403) << 403;
        QTest::newRow("not JSON") << FakeAnswer::text("<html>") << -2;
        // Valid JSON, but an array at the top level counts as undecodable just like HTML does.
        QTest::newRow("JSON but no object") << FakeAnswer::json("[1, 2]") << -2;
    }
    void failuresReachTheCaller()
    {
        QFETCH(FakeAnswer, answer);
        QFETCH(int, status);
        CatalogFixture fixture;
        fixture.iTunes.route("GET", "/lookup").answer(answer);
        std::list<QCoro::Task<void>> keep;
        const auto outcome = start(fixture.catalog->lookupByAppleMusicID(QStringLiteral("1")), keep);
        QVERIFY(QTest::qWaitFor([&] { return outcome->done; }, kLocalIoWait));
        // Checked before statusOf, which needs a real exception to rethrow.
        QVERIFY(outcome->error);
        QCOMPARE(statusOf(outcome->error), status);
    }

    void lookupByISRCReadsTheFirstRecording()
    {
        CatalogFixture fixture;
        fixture.musicBrainz.route("GET", "/ws/2/isrc/USQX91300108").answer(FakeAnswer::json(kRecordingAnswer));

        // Lower case and a hyphen go in; the request path below must carry the plain upper-case
        // form.
        const auto song = awaited(fixture.catalog->lookupByISRC(QStringLiteral("usqx-91300108")));

        const RecordedRequest &request = fixture.musicBrainz.requests().at(0);
        QCOMPARE(request.target, QByteArray("/ws/2/isrc/USQX91300108?inc=artists%20releases&fmt=json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Tunestead/1.2.3 ( https://tunestead.org )"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QVERIFY(song);
        QCOMPARE(song->id, QStringLiteral("9c4a7a2c-0000-4000-8000-000000000001"));
        QCOMPARE(song->title, QStringLiteral("Get Lucky"));
        // Built from the credited names and the join phrase between them, whereas the artists list
        // below uses the artists' own names.
        QCOMPARE(song->artistName, QStringLiteral("Daft Punk feat. Pharrell"));
        QCOMPARE(song->albumTitle, QStringLiteral("Random Access Memories"));
        // The answer gives only the year, which is read as its first of January.
        QCOMPARE(song->releaseDate, QDate(2013, 1, 1));
        QCOMPARE(song->duration, 248.0);
        QCOMPARE(song->artists,
            (QList<CatalogArtist> { { QStringLiteral("mb:056e4f3e-d505-4dad-8ec1-d04f521cbb56"), QStringLiteral("Daft Punk") },
                { QStringLiteral("mb:149e6720-4e4a-41a4-afca-6d29083fc091"), QStringLiteral("Pharrell Williams") } }));
    }

    // The request count separates the two ways to get nothing: a well-formed ISRC is asked for and
    // answered with 404, while a malformed one must never reach the server. "GBAYE06014" has five
    // digits after its first five characters where seven are needed.
    void unknownOrMalformedISRCsGiveNothing_data()
    {
        QTest::addColumn<QString>("isrc");
        QTest::addColumn<int>("requests");
        QTest::newRow("unknown to MusicBrainz") << QStringLiteral("GBAYE0601498") << 1;
        QTest::newRow("a path in disguise") << QStringLiteral("../../ws/2/artist") << 0;
        QTest::newRow("too short") << QStringLiteral("GBAYE06014") << 0;
        QTest::newRow("empty") << QString() << 0;
    }
    void unknownOrMalformedISRCsGiveNothing()
    {
        QFETCH(QString, isrc);
        QFETCH(int, requests);
        CatalogFixture fixture;
        fixture.musicBrainz.route("GET", "/ws/2/isrc/GBAYE0601498")
            .answer(FakeAnswer::json(R"json({"error": "Not Found"})json", 404));
        QVERIFY(!awaited(fixture.catalog->lookupByISRC(isrc)));
        QCOMPARE(fixture.musicBrainz.requestCount(), requests);
    }

    // With the first call at time 0, the three calls reserve starts at 0, 1 and 2 seconds while
    // they are being started, before any answer arrives. The test clock then steps to just before
    // and exactly onto a reserved start.
    void musicBrainzRequestsStartOneSecondApart()
    {
        CatalogFixture fixture;
        fixture.musicBrainz.route("GET", "/ws/2/isrc/USQX91300108").answerByDefault(FakeAnswer::json(kRecordingAnswer));
        std::list<QCoro::Task<void>> keep;
        QList<std::shared_ptr<Outcome<std::optional<CatalogSong>>>> outcomes;
        for (int i = 0; i < 3; ++i)
            outcomes << start(fixture.catalog->lookupByISRC(QStringLiteral("USQX91300108")), keep);
        const auto requests = [&] { return fixture.musicBrainz.requestCount(); };

        QVERIFY(QTest::qWaitFor([&] { return outcomes.at(0)->done; }, kLocalIoWait));
        QCOMPARE(requests(), 1);
        fixture.clock->advance(999ms);
        // Real time for a request sent too early to reach the server; without it the count could
        // still read 1 by chance of timing.
        QTest::qWait(20);
        QCOMPARE(requests(), 1);
        fixture.clock->advance(1ms);
        QVERIFY(QTest::qWaitFor([&] { return outcomes.at(1)->done; }, kLocalIoWait));
        QCOMPARE(requests(), 2);
        // One second has passed on the clock, so the third call, due at 2 seconds, must still be
        // waiting.
        QVERIFY(!outcomes.at(2)->done);
        fixture.clock->advance(1s);
        QVERIFY(QTest::qWaitFor([&] { return outcomes.at(2)->done; }, kLocalIoWait));
        QCOMPARE(requests(), 3);

        // A later request after a quiet spell goes out at once.
        fixture.clock->advance(5s);
        // The clock stands at 7 seconds and the next free start at 3, so this call needs no
        // advance; if it had to wait, nobody would move the clock for it.
        const auto later = awaited(fixture.catalog->lookupByISRC(QStringLiteral("USQX91300108")));
        QVERIFY(later);
        QCOMPARE(requests(), 4);
    }

    void releaseDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QDate>>("date");
        QTest::newRow("year only") << QStringLiteral("1979") << std::optional<QDate>(QDate(1979, 1, 1));
        QTest::newRow("year and month") << QStringLiteral("1979-11") << std::optional<QDate>(QDate(1979, 11, 1));
        QTest::newRow("day") << QStringLiteral("1979-11-30") << std::optional<QDate>(QDate(1979, 11, 30));
        QTest::newRow("UTC time") << QStringLiteral("2013-04-19T07:00:00Z") << std::optional<QDate>(QDate(2013, 4, 19));
        // 23:30 at two hours behind UTC is 01:30 UTC on the following day, hence the 19th.
        QTest::newRow("day in UTC of an offset time")
            << QStringLiteral("2013-04-18T23:30:00-02:00") << std::optional<QDate>(QDate(2013, 4, 19));
        // An invalid month gives no date at all; it does not fall back to the year.
        QTest::newRow("impossible month") << QStringLiteral("1979-13") << std::optional<QDate>();
        QTest::newRow("empty") << QString() << std::optional<QDate>();
        QTest::newRow("words") << QStringLiteral("soon") << std::optional<QDate>();
    }
    void releaseDates()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QDate>, date);
        QCOMPARE(CatalogRequest::releaseDate(text), date);
    }
};

TUNESTEAD_TEST(MusicCatalogTest)
#include "music_catalog_test.moc"
