/*
 * Runs `EnrichmentLookups` against fake HTTP servers and scripted closures and checks the result,
 * the error and the requests made. A test usually builds a fresh `LookupFixture`, scripts the
 * answers, and calls `query`, which drives the coroutine and moves the test clock through retry
 * waits. Counting requests matters as much as comparing results, since several rules are about not
 * asking a service at all. The last test puts the real Spotify client on its own fixture to check
 * the search text it sends.
 */
#include "app/channels/deezer/deezer_api.h"
#include "app/channels/enrichment/enrichment_lookups.h"
#include "app/channels/enrichment/enrichment_test_support.h"
#include "app/channels/lastfm/lastfm_error.h"
#include "app/channels/lastfm/lastfm_test_support.h"
#include "app/channels/spotify/spotify_test_support.h"
#include "app/channels/web_service/protocols/listen_brainz_api.h"
#include "app/channels/web_service/protocols/rocksky_error.h"
#include "kit/deps/unimplemented.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

// The bodies below are written with single quotes, which spares escaping each double quote inside
// a C++ literal.
QByteArray jsonText(const char *singleQuoted)
{
    return tunestead::testing::fixture(singleQuoted);
}

const QUuid kTrackID(QStringLiteral("{0f0e0d0c-0000-4000-8000-000000000001}"));
const QString kToken = QStringLiteral("lb-token-1");

// The defaults fit the rest of the file: artist and title equal those of `spotifyTrack`, and the
// ISRC is the one in the Deezer route. Passing `{}` as the first argument gives a track without
// ISRC. The time is fixed and in UTC, so two calls compare equal.
Track aTrack(std::optional<QString> isrc = QStringLiteral("GBUM71029604"), QString artist = QStringLiteral("Daft Punk"),
    QString title = QStringLiteral("Harder"))
{
    Track track;
    track.id = kTrackID;
    track.isrc = std::move(isrc);
    track.artist = std::move(artist);
    track.title = std::move(title);
    track.firstHeardAt = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    return track;
}

// Name and artist equal those of `aTrack`, so the hit passes the same-song check unless a test
// changes them. The ID ends both URLs, and 224000 ms must come out as 224.0 seconds.
SpotifyTrackMatch spotifyTrack(const QString &id)
{
    return { id, QUrl(QStringLiteral("https://open.spotify.com/track/") + id), QStringLiteral("Discovery"), 2001,
        QUrl(QStringLiteral("https://i.scdn.co/image/") + id), 224000, QStringLiteral("Harder"),
        { QStringLiteral("Daft Punk") } };
}

/// The look-ups over fake Deezer, Last.fm and ListenBrainz servers and scripted Rocksky and
/// Spotify searches.
struct LookupFixture
{
    // Shared by the Deezer, Last.fm and ListenBrainz clients. `query` is what moves it, so retry
    // waits cost no real time.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    FakeHttpServer deezerServer;
    FakeLastFM lastFM;
    FakeHttpServer listenBrainzServer;
    std::shared_ptr<DeezerAPI> deezer;
    // Read through a closure at each look-up, so a test can change it between two queries, as if
    // the user had connected again.
    std::optional<QString> storedToken = kToken;
    // Counts how often the stored credentials were cleared; a rejected token must leave this at 0.
    int clears = 0;
    QList<std::pair<QString, QString>> notices;
    QStringList pagesShown;
    std::shared_ptr<ListenBrainzSignInState> signIn = std::make_shared<ListenBrainzSignInState>();
    // Has to be set before a Rocksky query that reaches the client, since calling an empty
    // `std::function` throws. Tests that expect no call leave it empty.
    std::function<QCoro::Task<std::optional<RockskyTrackLookupResult>>()> rockskyAnswer;
    QList<QDateTime> rockskyListenedAt;
    // An ISRC that is not in the table yields an empty optional, which reads as "not found"; the
    // table for searches works alike, with "artist/title" as its key.
    QHash<QString, std::optional<SpotifyTrackMatch>> spotifyByISRC;
    QHash<QString, std::optional<SpotifyTrackMatch>> spotifyBySearch;
    // Records each Spotify call in order with the prefix "isrc:" or "search:", so one comparison
    // covers which searches ran and in what sequence.
    QStringList spotifyCalls;
    std::unique_ptr<EnrichmentLookups> lookups;

    // Many closures below capture `this`, so the fixture has to stay at its address; its
    // `unique_ptr` member rules out copying.
    LookupFixture()
    {
        // The functions returning 0.0 keep the waits the same on each run. The 20 s given to the
        // session is the value `query` takes for a request time-out, so the two have to change
        // together.
        deezer = std::make_shared<DeezerAPI>(makeHTTPSession(20s, *clock), deezerServer.baseUrl().toString(),
            JitteredRetryPolicy::background({ 408, 500, 502, 503, 504 }, [] { return 0.0; }), clock,
            [] { return 0.0; });

        EnrichmentLookups::Clients clients;
        clients.lastFM = LastFMClient::over(lastFM.makeAPI(*clock), QUrl(QStringLiteral("https://www.last.fm")));
        clients.listenBrainz = ListenBrainzClient::over(
            std::make_shared<ListenBrainzAPI>(listenBrainzServer.baseUrl().toString(), clock));
        clients.listenBrainzKeychain = ListenBrainzKeychainClient::testValue();
        // Replaces only the entries these tests need; the others keep what `testValue` gave them.
        clients.listenBrainzKeychain.userToken = [this] { return storedToken; };
        clients.listenBrainzKeychain.clear = [this]() -> QCoro::Task<void> {
            ++clears;
            co_return;
        };
        clients.rocksky = RockskyClient::testValue();
        clients.rocksky.lookupTrackURL = [this](QString, QString, QDateTime listenedAt, CancellationToken) {
            // Noted before the answer is fetched, so the time is recorded even when the scripted
            // answer is a failure.
            rockskyListenedAt << listenedAt;
            return rockskyAnswer();
        };
        clients.spotify.searchByISRC = [this](QString isrc, std::optional<QUuid>, CancellationToken) {
            return spotifyAnswer(QStringLiteral("isrc:") + isrc, spotifyByISRC.value(isrc));
        };
        clients.spotify.searchByArtistTitle
            = [this](QString artist, QString title, std::optional<QUuid>, CancellationToken) {
                  const QString term = artist + u'/' + title;
                  return spotifyAnswer(QStringLiteral("search:") + term, spotifyBySearch.value(term));
              };
        // The closure captures its own share of the client and not `this`, so the client is freed
        // once both `lookups` and the fixture's `deezer` are reset.
        const std::shared_ptr<DeezerAPI> api = deezer;
        clients.deezer = [api](QString isrc, std::optional<QUuid> trackID, CancellationToken token) {
            return api->lookupTrack(std::move(isrc), trackID, std::move(token));
        };
        // The trailing slash is there to exercise the joining of the link: the expected address
        // has a single slash before "recording".
        clients.listenBrainzSite = QUrl(QStringLiteral("https://listenbrainz.org/"));
        clients.listenBrainzSignIn = signIn;
        clients.notifyUser = [this](QString title, QString body) -> QCoro::Task<void> {
            notices.append({ title, body });
            co_return;
        };
        clients.showChannel = [this](ChannelInstanceID instanceID) { pagesShown << instanceID.rawValue; };
        lookups = std::make_unique<EnrichmentLookups>(std::move(clients));
    }

    ~LookupFixture()
    {
        // Time-out watchers of finished requests end once the clock is gone and events run.
        lookups.reset();
        deezer.reset();
        // The clients hold the clock too, some by shared ownership and some by reference, so it
        // can only go after them.
        clock.reset();
        TestClock::drainPostedWork();
    }

    // Being a coroutine, it delivers the exception through the returned task, as a real client
    // would, and not at the call itself. The call is recorded first, so failing searches are
    // listed too.
    QCoro::Task<std::optional<SpotifyTrackMatch>> spotifyAnswer(QString call, std::optional<SpotifyTrackMatch> found)
    {
        spotifyCalls << call;
        if (call.contains(u"FAILING"))
            throw std::runtime_error("Spotify rate limit exceeded");
        co_return found;
    }

    /// Runs the look-up to its end, passing each wait on the clock other than a request time-out.
    Running<EnrichmentResult> query(ChannelType type, const Track &track)
    {
        // Owns the started task for the length of this function, so it is not destroyed while it
        // waits.
        std::list<QCoro::Task<void>> keep;
        const auto running = startTask(lookups->queryService(type, track, {}), keep);
        while (!running->done) {
            // Lets pending events run until the look-up ends or one sleeper is left whose deadline
            // is not exactly 20 s away. A sleeper at exactly 20 s is taken for the time-out of a
            // request just sent, and jumping to it would fail a request that the fake server is
            // about to answer.
            const bool moved = settleUntil([&] {
                return running->done || (clock->sleeperCount() == 1 && *clock->nextDeadline() - clock->now() != 20s);
            });
            // If neither condition came about, no further step would help, so the loop ends and
            // the test fails on its checks instead of hanging.
            if (!moved || running->done)
                break;
            // Jumps exactly to the end of the retry wait. For the Deezer rate-limit row this
            // happens between its five requests.
            clock->advance(*clock->nextDeadline() - clock->now());
        }
        // A copy, so the outcome does not depend on the task, which ends with this function.
        return *running;
    }
};

// Returns empty both when there was no error and when it had another type, so a comparison with
// the expected error fails in either case. Because it catches by reference, a class derived from
// `E` matches as well.
template<typename E> std::optional<E> errorOf(const Running<EnrichmentResult> &running)
{
    if (!running.error)
        return std::nullopt;
    try {
        std::rethrow_exception(running.error);
    } catch (const E &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// Covers the three HTTP servers only. Spotify and Rocksky are closures here and leave their traces
// in `spotifyCalls` and `rockskyListenedAt`.
int totalRequests(LookupFixture &fixture)
{
    return fixture.deezerServer.requestCount() + fixture.lastFM.server.requestCount()
        + fixture.listenBrainzServer.requestCount();
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in `_data` is not a test itself: it
// fills the table for its namesake, which then runs once per row, so no state passes from row to
// row through the fixture.
class EnrichmentLookupsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Goes through all channel types, including those that cannot be looked up. Those must also
    // report the missing data, which pins down that this check comes before the choice by type.
    void aTrackWithoutArtistOrTitleIsRefusedForEveryType_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<bool>("emptyArtist");
        for (const ChannelType type : allCases<ChannelType>()) {
            QTest::addRow("%s, no artist", RawValues<ChannelType>::texts[std::size_t(type)]) << type << true;
            QTest::addRow("%s, no title", RawValues<ChannelType>::texts[std::size_t(type)]) << type << false;
        }
    }
    void aTrackWithoutArtistOrTitleIsRefusedForEveryType()
    {
        QFETCH(ChannelType, type);
        QFETCH(bool, emptyArtist);
        LookupFixture fixture;
        // Exactly one of the two names is empty in each row: no artist with the default title, or
        // artist "A" with no title.
        const Track track = emptyArtist ? aTrack({}, QString()) : aTrack({}, QStringLiteral("A"), QString());
        const auto running = fixture.query(type, track);
        QCOMPARE(
            errorOf<EnrichmentError>(running), std::optional<EnrichmentError>(EnrichmentError::missingTrackData()));
        QCOMPARE(totalRequests(fixture), 0);
        // These two lists cover the services that `totalRequests` cannot see.
        QVERIFY(fixture.spotifyCalls.isEmpty() && fixture.rockskyListenedAt.isEmpty());
    }

    // The types are written out by hand, so a new type without a look-up has to be added here as
    // well; the table of the test above grows by itself.
    void typesWithoutLookupAreRefused_data()
    {
        QTest::addColumn<ChannelType>("type");
        for (const ChannelType type :
            { ChannelType::lbCompatible, ChannelType::appleMusic, ChannelType::files, ChannelType::shortcuts,
                ChannelType::activitypub, ChannelType::customRocksky, ChannelType::bluesky, ChannelType::maloja })
            QTest::addRow("%s", RawValues<ChannelType>::texts[std::size_t(type)]) << type;
    }
    void typesWithoutLookupAreRefused()
    {
        QFETCH(ChannelType, type);
        LookupFixture fixture;
        const auto running = fixture.query(type, aTrack());
        const auto error = errorOf<EnrichmentError>(running);
        // On a mismatch `QCOMPARE` leaves the slot, so `error` is known to hold a value when the
        // message is read below.
        QCOMPARE(error, std::optional<EnrichmentError>(EnrichmentError::unsupportedChannel(type)));
        QCOMPARE(error->message(),
            QStringLiteral("Channel ") + rawValue(type) + QStringLiteral(" does not support enrichment"));
        QCOMPARE(totalRequests(fixture), 0);
    }

    void deezer_data()
    {
        QTest::addColumn<std::optional<QString>>("isrc");
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<EnrichmentResult>("result");
        QTest::addColumn<int>("requests");

        // The number 3135556 is expected as text and the date "2001-03-07" as the year 2001. The
        // body gives a duration of 224, yet the result has none, because the Deezer branch passes
        // no length on.
        EnrichmentResult found { QUrl(QStringLiteral("https://www.deezer.com/track/3135556")),
            QStringLiteral("3135556"), 2001, QStringLiteral("Discovery"), QUrl(QStringLiteral("https://cdn/xl.jpg")),
            std::nullopt };
        QTest::newRow("found") << std::optional(QStringLiteral("GBUM71029604"))
                               << FakeAnswer::json(
                                      jsonText("{'id': 3135556, 'link': 'https://www.deezer.com/track/3135556', "
                                               "'duration': 224, 'release_date': '2001-03-07', "
                                               "'album': {'title': 'Discovery', 'cover_xl': 'https://cdn/xl.jpg'}}"))
                               << found << 1;
        // A body without ID and link is no usable track for the client. The look-up then gives an
        // empty result and no error.
        QTest::newRow("no usable track") << std::optional(QStringLiteral("GBUM71029604"))
                                         << FakeAnswer::json(jsonText("{'title': 'Harder'}")) << EnrichmentResult {}
                                         << 1;
        // The scripted answer is never fetched: without an ISRC the expected count is 0 requests.
        QTest::newRow("no ISRC, no request")
            << std::optional<QString>() << FakeAnswer::json("{}") << EnrichmentResult {} << 0;
    }
    void deezer()
    {
        QFETCH(std::optional<QString>, isrc);
        QFETCH(FakeAnswer, answer);
        QFETCH(EnrichmentResult, result);
        QFETCH(int, requests);
        LookupFixture fixture;
        // The path holds the ISRC, so a request for any other one would miss this route.
        fixture.deezerServer.route("GET", "/track/isrc:GBUM71029604").answer(answer);
        const auto running = fixture.query(ChannelType::deezer, aTrack(isrc));
        QVERIFY(!running.error);
        QCOMPARE(*running.value, result);
        QCOMPARE(fixture.deezerServer.requestCount(), requests);
    }

    // Each row says how the service reports the failure, which error must come out unchanged, and
    // how many requests that takes.
    void deezerErrorsPassUnchanged_data()
    {
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<DeezerError>("error");
        QTest::addColumn<int>("requests");
        QTest::newRow("unknown ISRC in the body")
            << FakeAnswer::json(jsonText("{'error': {'type': 'DataException', 'message': 'no data', 'code': 800}}"))
            << DeezerError::isrcNotFound() << 1;
        QTest::newRow("HTTP 404") << FakeAnswer::withStatus(404) << DeezerError::isrcNotFound() << 1;
        // This failure is retried: one first request and four repeats make 5, whereas the two "not
        // found" rows stop after 1.
        QTest::newRow("in-body rate limit after its retries")
            << FakeAnswer::json(jsonText("{'error': {'code': 4}}")) << DeezerError::rateLimitExceeded() << 5;
    }
    void deezerErrorsPassUnchanged()
    {
        QFETCH(FakeAnswer, answer);
        QFETCH(DeezerError, error);
        QFETCH(int, requests);
        LookupFixture fixture;
        // A default answer serves any number of requests, which the row with retries needs.
        fixture.deezerServer.route("GET", "/track/isrc:GBUM71029604").answerByDefault(answer);
        const auto running = fixture.query(ChannelType::deezer, aTrack());
        QCOMPARE(errorOf<DeezerError>(running), std::optional<DeezerError>(error));
        QCOMPARE(fixture.deezerServer.requestCount(), requests);
    }

    void lastFM_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<EnrichmentResult>("result");
        // The length "900" is in milliseconds and must come out as 0.9 seconds. Of the two
        // pictures the extra-large one is expected. The "mbid" of the body does not become the
        // external ID, which stays empty for Last.fm.
        QTest::newRow("full") << jsonText(
            "{'track': {'name': 'Harder', 'mbid': 'm-1', 'url': 'https://www.last.fm/music/Daft+Punk/_/Harder', "
            "'duration': '900', 'album': {'title': 'Discovery', 'image': ["
            "{'#text': 'https://img/m.png', 'size': 'medium'}, {'#text': 'https://img/xl.png', 'size': "
            "'extralarge'}]}}}")
                              << EnrichmentResult { QUrl(
                                                        QStringLiteral("https://www.last.fm/music/Daft+Punk/_/Harder")),
                                     std::nullopt, std::nullopt, QStringLiteral("Discovery"),
                                     QUrl(QStringLiteral("https://img/xl.png")), 0.9 };
        // The smallest whole value: an integer division by 1000 would turn it into 0 instead of
        // 0.001.
        QTest::newRow("one millisecond") << jsonText("{'track': {'name': 'Harder', 'duration': '1'}}")
                                         << EnrichmentResult { std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, 0.001 };
        // With a name only, each field of the result stays empty; the absent duration must not
        // become 0.
        QTest::newRow("nothing known") << jsonText("{'track': {'name': 'Harder'}}") << EnrichmentResult {};
    }
    void lastFM()
    {
        QFETCH(QByteArray, body);
        QFETCH(EnrichmentResult, result);
        LookupFixture fixture;
        fixture.lastFM.script(QStringLiteral("track.getInfo"), FakeAnswer::json(body));
        const auto running = fixture.query(ChannelType::lastfm, aTrack());
        QVERIFY(!running.error);
        QCOMPARE(*running.value, result);
        // `value(0)` gives an empty call when none was recorded, so the comparisons below fail
        // cleanly instead of reading past the end.
        const LastFMCall call = fixture.lastFM.callsOf(QStringLiteral("track.getInfo")).value(0);
        QCOMPARE(call.value(QStringLiteral("artist")), QStringLiteral("Daft Punk"));
        QCOMPARE(call.value(QStringLiteral("track")), QStringLiteral("Harder"));
        QVERIFY(!call.has(QStringLiteral("username")) && !call.has(QStringLiteral("sk")));
    }

    void lastFMErrorsPassUnchanged()
    {
        LookupFixture fixture;
        fixture.lastFM.script(QStringLiteral("track.getInfo"), FakeLastFM::error(29, "Rate limit exceeded", 200));
        const auto running = fixture.query(ChannelType::lastfm, aTrack());
        const auto error = errorOf<LastFMError>(running);
        // Has to come before the next line: it leaves the slot if the error was missing or of
        // another type, and the dereference would then be invalid.
        QVERIFY(error);
        QCOMPARE(error->kind(), LastFMError::Kind::rateLimitExceeded);
    }

    void listenBrainz_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<EnrichmentResult>("result");
        QTest::addColumn<int>("requests");
        // The empty body is never served, as a look-up without a token ends before the request.
        QTest::newRow("no token, no request") << std::optional<QString>() << QByteArray() << EnrichmentResult {} << 0;
        // An empty object is a normal "nothing matched": one request, an empty result, no error.
        QTest::newRow("no match") << std::optional(kToken) << QByteArray("{}") << EnrichmentResult {} << 1;
        // The link is not in the body; it is built from the site address and the recording ID. The
        // artist's name in the body has no place in the result.
        QTest::newRow("match")
            << std::optional(kToken)
            << jsonText("{'recording_mbid': '6d4e1c11-0000-4000-8000-00000000beef', "
                        "'release_name': 'Discovery', 'artist_credit_name': 'Daft Punk'}")
            << EnrichmentResult { QUrl(QStringLiteral(
                                      "https://listenbrainz.org/recording/6d4e1c11-0000-4000-8000-00000000beef")),
                   QStringLiteral("6d4e1c11-0000-4000-8000-00000000beef"), std::nullopt, QStringLiteral("Discovery"),
                   std::nullopt, std::nullopt }
            << 1;
    }
    void listenBrainz()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(QByteArray, body);
        QFETCH(EnrichmentResult, result);
        QFETCH(int, requests);
        LookupFixture fixture;
        fixture.storedToken = token;
        fixture.listenBrainzServer.route("GET", "/1/metadata/lookup/").answer(FakeAnswer::json(body));
        const auto running = fixture.query(ChannelType::listenbrainz, aTrack());
        QVERIFY(!running.error);
        QCOMPARE(*running.value, result);
        QCOMPARE(fixture.listenBrainzServer.requestCount(), requests);
        // The row without a token has no recorded request, and `at(0)` on an empty list is not
        // allowed.
        if (requests) {
            const RecordedRequest &request = fixture.listenBrainzServer.requests().at(0);
            QCOMPARE(request.header("Authorization"), "Token " + kToken.toLatin1());
            QCOMPARE(request.queryItems().queryItemValue(QStringLiteral("artist_name")), QStringLiteral("Daft Punk"));
            QCOMPARE(request.queryItems().queryItemValue(QStringLiteral("recording_name")), QStringLiteral("Harder"));
        }
    }

    // Three look-ups share one fixture, since the mark left by the first is what the second and
    // third are about.
    void aRejectedListenBrainzTokenKeepsTheCredentialsAndAsksForSignInOnce()
    {
        LookupFixture fixture;
        // Only the first request is refused. Any later one would succeed, so if the second look-up
        // did send the token again, its expected error would be missing and the test would fail.
        fixture.listenBrainzServer.route("GET", "/1/metadata/lookup/")
            .answer(FakeAnswer::json(jsonText("{'code': 401, 'error': 'Invalid authorization token.'}"), 401))
            .answerByDefault(FakeAnswer::json("{}"));

        const auto first = fixture.query(ChannelType::listenbrainz, aTrack());
        QCOMPARE(
            errorOf<ListenBrainzError>(first), std::optional<ListenBrainzError>(ListenBrainzError::invalidToken()));
        // The rejection marks the account but leaves the stored credentials alone.
        QCOMPARE(fixture.clears, 0);
        QVERIFY(fixture.signIn->needsSignIn());
        QCOMPARE(fixture.notices.size(), 1);
        QCOMPARE(fixture.notices.at(0).first, EnrichmentLookups::signInNoticeTitle());
        QCOMPARE(fixture.pagesShown, QStringList { QStringLiteral("listenbrainz") });

        // The same token is not sent again and the user is not told twice.
        const auto second = fixture.query(ChannelType::listenbrainz, aTrack());
        QCOMPARE(
            errorOf<ListenBrainzError>(second), std::optional<ListenBrainzError>(ListenBrainzError::invalidToken()));
        // Still the single request of the first look-up: the error came from the mark and not from
        // the server.
        QCOMPARE(fixture.listenBrainzServer.requestCount(), 1);
        QCOMPARE(fixture.notices.size(), 1);
        QCOMPARE(fixture.pagesShown.size(), 1);

        // A new token (the user connected again) clears the mark and is used.
        fixture.storedToken = QStringLiteral("lb-token-2");
        const auto third = fixture.query(ChannelType::listenbrainz, aTrack());
        QVERIFY(!third.error);
        QVERIFY(!fixture.signIn->needsSignIn());
        // One request with the refused token and one with the new token; the second look-up added
        // none.
        QCOMPARE(fixture.listenBrainzServer.requestCount(), 2);
        QCOMPARE(fixture.clears, 0);
    }

    // The counterpart of the test above: a rate limit says nothing about the token, so it must
    // neither mark the account nor bring up a notice.
    void otherListenBrainzErrorsPassUnchanged()
    {
        LookupFixture fixture;
        fixture.listenBrainzServer.route("GET", "/1/metadata/lookup/").answer(FakeAnswer::withStatus(429));
        const auto running = fixture.query(ChannelType::listenbrainz, aTrack());
        const auto error = errorOf<ListenBrainzError>(running);
        QVERIFY(error);
        QCOMPARE(error->kind(), ListenBrainzError::Kind::rateLimitExceeded);
        QVERIFY(!fixture.signIn->needsSignIn());
        QVERIFY(fixture.notices.isEmpty());
    }

    // The number selects what the scripted client does: 0 returns a page, 1 returns nothing, 2
    // throws.
    void rocksky_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("the scrobble's page") << 0;
        QTest::newRow("no matching scrobble") << 1;
        QTest::newRow("the client's error") << 2;
    }
    void rocksky()
    {
        QFETCH(int, answer);
        LookupFixture fixture;
        const RockskyTrackLookupResult page { QUrl(QStringLiteral("https://rocksky.app/did:plc:x/scrobble/1")),
            QStringLiteral("Discovery"), QUrl(QStringLiteral("https://cdn.rocksky.app/art.jpg")) };
        // A coroutine lambda reads its captures from the closure object, which therefore has to
        // outlive the task. Storing it in the fixture, which lasts for the whole slot, ensures
        // that.
        fixture.rockskyAnswer = [answer, page]() -> QCoro::Task<std::optional<RockskyTrackLookupResult>> {
            if (answer == 2)
                throw RockskyError::serviceOffline();
            co_return answer == 0 ? std::optional(page) : std::nullopt;
        };
        const auto running = fixture.query(ChannelType::rocksky, aTrack());
        // The time passed to Rocksky has to be the one at which the track was first heard, and it
        // must be asked exactly once in each row.
        QCOMPARE(fixture.rockskyListenedAt, QList<QDateTime> { aTrack().firstHeardAt });
        if (answer == 0)
            QCOMPARE(*running.value,
                (EnrichmentResult {
                    page.url, std::nullopt, std::nullopt, page.albumTitle, page.artworkURL, std::nullopt }));
        else if (answer == 1)
            QCOMPARE(
                errorOf<EnrichmentError>(running), std::optional<EnrichmentError>(EnrichmentError::trackNotFoundYet()));
        else
            QCOMPARE(errorOf<RockskyError>(running)->kind(), RockskyError::Kind::serviceOffline);
    }

    // Each row gives the answers of both searches and the calls expected from them, so the order
    // of the fallback is checked along with the result.
    void spotify_data()
    {
        QTest::addColumn<std::optional<QString>>("isrc");
        QTest::addColumn<std::optional<SpotifyTrackMatch>>("byISRC");
        QTest::addColumn<std::optional<SpotifyTrackMatch>>("bySearch");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<EnrichmentResult>("result");
        using M = std::optional<SpotifyTrackMatch>;
        const EnrichmentResult a { QUrl(QStringLiteral("https://open.spotify.com/track/a")), QStringLiteral("a"), 2001,
            QStringLiteral("Discovery"), QUrl(QStringLiteral("https://i.scdn.co/image/a")), 224.0 };
        // These texts have to equal what the fixture's closures record, prefix included.
        const QString isrcCall = QStringLiteral("isrc:GBUM71029604"),
                      searchCall = QStringLiteral("search:Daft Punk/Harder");
        // The ISRC hit is the right song, so the text search must not run at all.
        QTest::newRow("by ISRC") << std::optional(QStringLiteral("GBUM71029604"))
                                 << M(spotifyTrack(QStringLiteral("a"))) << M() << QStringList { isrcCall } << a;
        QTest::newRow("ISRC unknown, found by search")
            << std::optional(QStringLiteral("GBUM71029604")) << M() << M(spotifyTrack(QStringLiteral("a")))
            << QStringList { isrcCall, searchCall } << a;
        // Both searches are tried before the look-up gives up, and the outcome is an empty result,
        // not an error.
        QTest::newRow("nowhere") << std::optional(QStringLiteral("GBUM71029604")) << M() << M()
                                 << QStringList { isrcCall, searchCall } << EnrichmentResult {};
        QTest::newRow("no ISRC: search at once")
            << std::optional<QString>() << M() << M(spotifyTrack(QStringLiteral("a"))) << QStringList { searchCall }
            << a;
    }
    void spotify()
    {
        QFETCH(std::optional<QString>, isrc);
        QFETCH(std::optional<SpotifyTrackMatch>, byISRC);
        QFETCH(std::optional<SpotifyTrackMatch>, bySearch);
        QFETCH(QStringList, calls);
        QFETCH(EnrichmentResult, result);
        LookupFixture fixture;
        // Scripted for each row, even the one without an ISRC; there the list of calls shows that
        // the entry was not asked for.
        fixture.spotifyByISRC.insert(QStringLiteral("GBUM71029604"), byISRC);
        fixture.spotifyBySearch.insert(QStringLiteral("Daft Punk/Harder"), bySearch);
        const auto running = fixture.query(ChannelType::spotify, aTrack(isrc));
        QVERIFY(!running.error);
        QCOMPARE(*running.value, result);
        QCOMPARE(fixture.spotifyCalls, calls);
    }

    // The word "FAILING" as the ISRC makes `spotifyAnswer` throw. A single recorded call proves
    // that an error, unlike a miss, does not lead on to the text search.
    void aSpotifyISRCSearchErrorIsThrownWithoutTheFallback()
    {
        LookupFixture fixture;
        const auto running = fixture.query(ChannelType::spotify, aTrack(QStringLiteral("FAILING")));
        QVERIFY(running.error);
        QCOMPARE(fixture.spotifyCalls, QStringList { QStringLiteral("isrc:FAILING") });
    }

    void aSpotifyHitThatIsAnotherSongIsDropped()
    {
        LookupFixture fixture;
        SpotifyTrackMatch other = spotifyTrack(QStringLiteral("b"));
        // Only the name differs; artist, album and year still fit. The title alone must be enough
        // to reject the hit.
        other.name = QStringLiteral("One More Time");
        fixture.spotifyByISRC.insert(QStringLiteral("GBUM71029604"), other);
        fixture.spotifyBySearch.insert(QStringLiteral("Daft Punk/Harder"), other);
        const auto running = fixture.query(ChannelType::spotify, aTrack());
        QVERIFY(!running.error);
        QCOMPARE(*running.value, EnrichmentResult {});
        // The wrong ISRC hit is dropped and leads to the text search, whose hit is dropped too, so
        // both calls appear although nothing is returned.
        QCOMPARE(fixture.spotifyCalls,
            (QStringList { QStringLiteral("isrc:GBUM71029604"), QStringLiteral("search:Daft Punk/Harder") }));
    }

    // Compares the query as sent, still percent-encoded. Decoded, the second row searches for
    // artist:"Daft Punk" track:"Harder"; the quotes keep a name of several words together.
    void theSpotifyClientFindsTracksByISRCAndByArtistAndTitle_data()
    {
        QTest::addColumn<std::optional<QString>>("isrc");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("by ISRC") << std::optional(QStringLiteral("GBDUW0000059"))
                                 << QByteArrayLiteral("limit=1&q=isrc%3AGBDUW0000059&type=track");
        QTest::newRow("by artist and title")
            << std::optional<QString>()
            << QByteArrayLiteral("limit=1&q=artist%3A%22Daft%20Punk%22%20track%3A%22Harder%22&type=track");
    }
    void theSpotifyClientFindsTracksByISRCAndByArtistAndTitle()
    {
        QFETCH(std::optional<QString>, isrc);
        QFETCH(QByteArray, query);
        SpotifyFixture spotify;
        spotify.tokenRoute().answer(FakeAnswer::json(spotifyTokenAnswer("app")));
        spotify.searchRoute().answer(FakeAnswer::json(spotifySearchAnswer("s1")));
        // The other clients stay default-constructed, which is enough because a Spotify look-up
        // does not touch them.
        EnrichmentLookups::Clients clients;
        clients.spotify = SpotifyTrackSearch::over(spotify.client);
        const EnrichmentLookups lookups(clients);
        // The scripted hit still has to pass the same-song check against `aTrack`; otherwise the
        // result would be empty and the comparisons below would fail.
        const auto found = spotify.run(lookups.queryService(ChannelType::spotify, aTrack(isrc), {}));
        QVERIFY(!found.error);
        QCOMPARE(found.value->url, std::optional(QUrl(QStringLiteral("https://open.spotify.com/track/s1"))));
        QCOMPARE(found.value->externalID, std::optional(QStringLiteral("s1")));
        QCOMPARE(found.value->albumTitle, std::optional(QStringLiteral("Discovery")));
        // One search is enough in both rows: the first has its hit by ISRC, and the second has no
        // ISRC and goes straight to the text search.
        QCOMPARE(spotify.searches().size(), 1);
        QCOMPARE(spotify.searches().first().query(), query);
    }
};

// The `.moc` file included next is needed because this `Q_OBJECT` class is defined in a source
// file and not in a header.
TUNESTEAD_TEST(EnrichmentLookupsTest)
#include "enrichment_lookups_test.moc"
