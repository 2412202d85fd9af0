/*
 * Runs SpotifyAPI against a fake HTTP server and a test clock, checking the requests sent, the
 * results and errors returned and the waits between attempts. A typical test makes a
 * SpotifyFixture, scripts answers for its routes, runs a call with f.run and compares the outcome
 * with what the server recorded. Answers given with answer() are used in order, then the one from
 * answerByDefault(). Searches need a working token route first, while the account calls are handed
 * the user's token directly.
 */
#include "app/channels/spotify/spotify_api.h"
#include "app/channels/spotify/spotify_test_support.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

using Result = std::optional<SpotifyAPI::TrackResult>;

/// The fixture with a token endpoint that hands out "app-1", "app-2", ... valid `expiresIn` s.
void serveAppTokens(SpotifyFixture &f, int expiresIn = 3600)
{
    // The handler runs long after this function has returned, so the counter is held by a shared
    // pointer in the closure. It is raised before use: the first token is "app-1", and "app-2" in
    // a later search proves that a second grant took place.
    auto issued = std::make_shared<int>(0);
    f.tokenRoute().handle([issued, expiresIn](const RecordedRequest &) {
        return FakeAnswer::json(spotifyTokenAnswer("app-" + QByteArray::number(++*issued), expiresIn));
    });
}

// The ISRC is only a sample, as the fake server's answer does not depend on it. The outcome
// carries the value or the error, together with the waits the retrier made.
Settled<Result> searchISRC(SpotifyFixture &f, const QString &isrc = QStringLiteral("GBDUW0000059"))
{
    return f.run(f.api->searchByISRC(isrc, std::nullopt));
}

} // namespace

// Qt Test runs each slot as a test of its own. A slot ending in _data fills the table for the slot
// of the same name, which then runs once per row and reads its columns with QFETCH. Each test
// builds its own fixture, so no cached token or pause carries over.
class SpotifyAPITest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every test function and every row; work still queued by one must
    // not run in the next.
    void cleanup() { TestClock::drainPostedWork(); }

    // A token granted for 3600 s counts as expired 60 s early, at 3540 s. The test steps to one
    // second before that point and then onto it.
    void theAppTokenIsCachedUntilAMinuteBeforeItExpires()
    {
        SpotifyFixture f;
        serveAppTokens(f);
        f.searchRoute().answerByDefault(FakeAnswer::json(spotifySearchAnswer()));

        QVERIFY(searchISRC(f).succeeded());
        QCOMPARE(f.tokenRequests().size(), 1);
        const RecordedRequest grant = f.tokenRequests().first();
        // The exact text pins the field order, sorted by name, as well as the place of the
        // credentials: they go in the body, and the next check makes sure that no Authorization
        // header is sent besides.
        QCOMPARE(grant.body, QByteArrayLiteral("client_id=cid&client_secret=sec&grant_type=client_credentials"));
        QVERIFY(!grant.hasHeader("Authorization"));
        // Here the colon after isrc is escaped as %3A, since the whole query is one parameter
        // value.
        QCOMPARE(f.searches().first().target, QByteArrayLiteral("/v1/search?limit=1&q=isrc%3AGBDUW0000059&type=track"));
        QCOMPARE(f.searches().first().header("Authorization"), QByteArrayLiteral("Bearer app-1"));

        // 3539 is below 3540, so the cached token serves again and the number of grants stays at
        // one.
        f.clock->advance(3539s);
        QVERIFY(searchISRC(f).succeeded());
        QCOMPARE(f.tokenRequests().size(), 1);
        // Now exactly 3540 s have passed. Equality counts as expired, so a second grant is made
        // and the search carries its token.
        f.clock->advance(1s);
        QVERIFY(searchISRC(f).succeeded());
        QCOMPARE(f.tokenRequests().size(), 2);
        QCOMPARE(f.searches().last().header("Authorization"), QByteArrayLiteral("Bearer app-2"));
    }

    // `grants` counts all token requests of the test, including the one made by the search before
    // the change. A row with 1 therefore says that the second search asked for no token.
    void theAppTokenGoesWithTheAppCredentials_data()
    {
        QTest::addColumn<QString>("clientID"); // null: both entries removed
        QTest::addColumn<QString>("clientSecret");
        QTest::addColumn<int>("grants");
        QTest::addColumn<QByteArray>("lastGrant");
        QTest::addColumn<QByteArray>("bearer"); // empty: the search is not configured

        const QByteArray first = "client_id=cid&client_secret=sec&grant_type=client_credentials";
        // Credentials are compared by value, so storing the same ones again keeps the token.
        QTest::newRow("stored again unchanged")
            << QStringLiteral("cid") << QStringLiteral("sec") << 1 << first << QByteArray("Bearer app-1");
        // A changed secret is enough: the ID stays the same, yet the token is dropped.
        QTest::newRow("another secret") << QStringLiteral("cid") << QStringLiteral("sec-2") << 2
                                        << QByteArray("client_id=cid&client_secret=sec-2&grant_type=client_credentials")
                                        << QByteArray("Bearer app-2");
        QTest::newRow("another app") << QStringLiteral("cid-2") << QStringLiteral("sec-2") << 2
                                     << QByteArray("client_id=cid-2&client_secret=sec-2&grant_type=client_credentials")
                                     << QByteArray("Bearer app-2");
        // Null strings tell the test to remove the entries. One grant remains the total, because
        // without credentials no token can be asked for.
        QTest::newRow("removed") << QString() << QString() << 1 << first << QByteArray();
    }

    void theAppTokenGoesWithTheAppCredentials()
    {
        QFETCH(QString, clientID);
        QFETCH(QString, clientSecret);
        QFETCH(int, grants);
        QFETCH(QByteArray, lastGrant);
        QFETCH(QByteArray, bearer);

        SpotifyFixture f;
        serveAppTokens(f);
        f.searchRoute().answerByDefault(FakeAnswer::json(spotifySearchAnswer()));
        // Puts app-1 into the cache, so that the change below has something to invalidate.
        QVERIFY(searchISRC(f).succeeded());
        if (clientID.isNull()) {
            waitForTask(f.keychain.removeEntry(QStringLiteral("clientID")));
            waitForTask(f.keychain.removeEntry(QStringLiteral("clientSecret")));
        } else {
            f.storeEntries(
                { { QStringLiteral("clientID"), clientID }, { QStringLiteral("clientSecret"), clientSecret } });
        }

        const Settled<Result> searched = searchISRC(f);
        QCOMPARE(f.tokenRequests().size(), grants);
        QCOMPARE(f.tokenRequests().last().body, lastGrant);
        // The cached token has most of its hour left, but with the app gone it must not be used:
        // the number of searches stays at the one made before.
        if (bearer.isEmpty()) {
            QCOMPARE(searched.errorAs<SpotifyError>(), SpotifyError::notConfigured());
            QCOMPARE(f.searches().size(), 1);
            return;
        }
        QVERIFY(searched.succeeded());
        QCOMPARE(f.searches().size(), 2);
        QCOMPARE(f.searches().last().header("Authorization"), bearer);
    }

    // 60 s of life less the 60 s margin puts the expiry at the moment of the grant. Both searches
    // succeed, each with a token of its own.
    void aShortLivedAppTokenIsNeverReused()
    {
        SpotifyFixture f;
        serveAppTokens(f, 60);
        f.searchRoute().answerByDefault(FakeAnswer::json(spotifySearchAnswer()));
        QVERIFY(searchISRC(f).succeeded());
        QVERIFY(searchISRC(f).succeeded());
        QCOMPARE(f.tokenRequests().size(), 2);
    }

    // A null `secret` leaves the entry removed; any other value is stored in its place. Both rows
    // must end as not configured.
    void withoutClientCredentialsNothingIsSent_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("no secret") << QString();
        QTest::newRow("empty secret") << QStringLiteral("");
    }
    void withoutClientCredentialsNothingIsSent()
    {
        QFETCH(QString, secret);
        SpotifyFixture f;
        waitForTask(f.keychain.removeEntry(QStringLiteral("clientSecret")));
        if (!secret.isNull())
            f.storeEntries({ { QStringLiteral("clientSecret"), secret } });
        const auto searched = searchISRC(f);
        QCOMPARE(searched.errorAs<SpotifyError>(), SpotifyError::notConfigured());
        // Counts every route: not even the token endpoint may be asked with half of the
        // credentials.
        QCOMPARE(f.server.requestCount(), 0);
    }

    // The 401 comes from the token endpoint here, so the search address is not reached. The
    // mapping is the same as for a search, but the handling of search errors, with its pause, is
    // not involved.
    void aRefusedAppTokenFailsTheSearch()
    {
        SpotifyFixture f;
        f.tokenRoute().answerByDefault(FakeAnswer::withStatus(401));
        QCOMPARE(searchISRC(f).errorAs<SpotifyError>(), SpotifyError::invalidToken());
        QCOMPARE(f.searches().size(), 0);
        QVERIFY(!f.api->rateLimitedUntil());
    }

    // The search that meets the 401 fails and is not repeated with a new token. It only empties
    // the cache, so the second call makes the second grant and succeeds with app-2.
    void aRejectedAppTokenIsAskedForAgain()
    {
        SpotifyFixture f;
        serveAppTokens(f);
        f.searchRoute().answer(FakeAnswer::withStatus(401)).answerByDefault(FakeAnswer::json(spotifySearchAnswer()));
        QCOMPARE(searchISRC(f).errorAs<SpotifyError>(), SpotifyError::invalidToken());
        QCOMPARE(f.searches().size(), 1);
        QVERIFY(searchISRC(f).succeeded());
        QCOMPARE(f.tokenRequests().size(), 2);
        QCOMPARE(f.searches().last().header("Authorization"), QByteArrayLiteral("Bearer app-2"));
    }

    // Each row pairs a "Retry-After" value with the pause it must start. 2.7 must keep its
    // fraction, and the date and "inf" must fall back to 30 s: the first is no number, the second
    // is one that has no end.
    void theRateLimitPauseHoldsForAllSearches_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<Duration>("pause");
        QTest::newRow("whole seconds") << QByteArrayLiteral("12") << Duration(12s);
        QTest::newRow("a fraction") << QByteArrayLiteral("2.7") << Duration(2700ms);
        QTest::newRow("no header") << QByteArray() << Duration(30s);
        QTest::newRow("an HTTP date") << QByteArrayLiteral("Wed, 21 Oct 2015 07:28:00 GMT") << Duration(30s);
        QTest::newRow("an hour, clamped to five minutes") << QByteArrayLiteral("3600") << Duration(5min);
        QTest::newRow("not finite") << QByteArrayLiteral("inf") << Duration(30s);
    }
    void theRateLimitPauseHoldsForAllSearches()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(Duration, pause);
        SpotifyFixture f;
        serveAppTokens(f);
        FakeAnswer limited = FakeAnswer::withStatus(429);
        if (!retryAfter.isEmpty())
            limited.withHeader("Retry-After", retryAfter);
        // Only the first search is limited. One that slipped through the pause would get a good
        // answer, so the checks below would notice it.
        f.searchRoute().answer(limited).answerByDefault(FakeAnswer::json(spotifySearchAnswer()));

        const auto first = searchISRC(f);
        QCOMPARE(first.errorAs<SpotifyError>(), SpotifyError::rateLimited());
        // A 429 is not in the retry list, so the search gives up without waiting.
        QVERIFY(first.waits.isEmpty());
        // The test clock has not moved since the answer, so the end of the pause can be compared
        // exactly.
        QCOMPARE(f.api->rateLimitedUntil(), std::optional(f.clock->now() + pause));

        // One millisecond before the end both kinds of search must still refuse, for they share
        // one pause. The counts stay at one search and one grant because the pause is checked
        // before a token is looked up.
        f.clock->advance(pause - 1ms);
        QCOMPARE(searchISRC(f).errorAs<SpotifyError>(), SpotifyError::rateLimited());
        const auto byTitle
            = f.run(f.api->searchByArtistTitle(QStringLiteral("Daft Punk"), QStringLiteral("Harder"), {}));
        QCOMPARE(byTitle.errorAs<SpotifyError>(), SpotifyError::rateLimited());
        QCOMPARE(f.searches().size(), 1);
        QCOMPARE(f.tokenRequests().size(), 1);

        // At the exact end the pause no longer holds, and the next search is sent.
        f.clock->advance(1ms);
        QVERIFY(searchISRC(f).succeeded());
        QCOMPARE(f.searches().size(), 2);
    }

    // The account call maps its 429 to the same error, but only a search passes it on to the code
    // that starts the pause. The header asks for 60 s, so a pause started by mistake would show
    // both in rateLimitedUntil() and in the search that follows.
    void aRateLimitedAccountCallDoesNotPauseTheSearches()
    {
        SpotifyFixture f;
        serveAppTokens(f);
        f.server.route("PUT", "/v1/me/library").answer(FakeAnswer::withStatus(429).withHeader("Retry-After", "60"));
        f.searchRoute().answerByDefault(FakeAnswer::json(spotifySearchAnswer()));
        const auto saved = f.run(f.api->saveToLibrary(QStringLiteral("abc"), QStringLiteral("user"), {}));
        QCOMPARE(saved.errorAs<SpotifyError>(), SpotifyError::rateLimited());
        QVERIFY(!f.api->rateLimitedUntil());
        QVERIFY(searchISRC(f).succeeded());
    }

    // `requests` is always one more than the number of waits: the first attempt comes without one.
    // The searches use the patient background preset, library and playlist changes the shorter
    // action preset.
    void retriesFollowThePresets_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QList<Duration>>("waits");
        QTest::addColumn<QString>("error");
        // Each wait doubles the one before. Four waits make five requests for a search, and three
        // make four for an action.
        const QList<Duration> background { 3s, 6s, 12s, 24s };
        const QList<Duration> action { 1s, 2s, 4s };
        QTest::newRow("search, 503") << QStringLiteral("search") << 503 << 5 << background
                                     << QStringLiteral("serviceOffline");
        // 408 is retried like a 503 but has no error of its own, so after five attempts it ends as
        // apiError with its number.
        QTest::newRow("search, 408")
            << QStringLiteral("search") << 408 << 5 << background
            << QStringLiteral("apiError(code: 408, message: \"Response status code was unacceptable: 408.\")");
        QTest::newRow("search, 404")
            << QStringLiteral("search") << 404 << 1 << QList<Duration>()
            << QStringLiteral("apiError(code: 404, message: \"Response status code was unacceptable: 404.\")");
        // 501 is left out of the retry list although it is a 5xx status: one request, and an
        // apiError instead of serviceOffline.
        QTest::newRow("search, 501")
            << QStringLiteral("search") << 501 << 1 << QList<Duration>()
            << QStringLiteral("apiError(code: 501, message: \"Response status code was unacceptable: 501.\")");
        QTest::newRow("save, 502") << QStringLiteral("save") << 502 << 4 << action << QStringLiteral("serviceOffline");
        // The POST is repeated here because the server has answered, with a 500. The case where no
        // answer comes is tested apart, with the time-out.
        QTest::newRow("playlist add, 500")
            << QStringLiteral("playlist") << 500 << 4 << action << QStringLiteral("serviceOffline");
        QTest::newRow("save, 401") << QStringLiteral("save") << 401 << 1 << QList<Duration>()
                                   << QStringLiteral("invalidToken");
        // Token requests are sent without a retrier, so the same 503 that costs a search five
        // requests ends this call after one.
        QTest::newRow("token refresh, 503 (no retry)")
            << QStringLiteral("refresh") << 503 << 1 << QList<Duration>() << QStringLiteral("serviceOffline");
    }
    void retriesFollowThePresets()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(int, requests);
        QFETCH(QList<Duration>, waits);
        QFETCH(QString, error);
        SpotifyFixture f;
        serveAppTokens(f);
        // The failing status is the default answer, so it meets every attempt and the count shows
        // where the retrier stops. The token route keeps working, or a search would fail before
        // reaching its own route.
        f.searchRoute().answerByDefault(FakeAnswer::withStatus(status));
        f.server.route("PUT", "/v1/me/library").answerByDefault(FakeAnswer::withStatus(status));
        f.server.route("POST", "/v1/playlists/p1/items").answerByDefault(FakeAnswer::withStatus(status));
        std::exception_ptr failure;
        QList<Duration> waited;
        if (operation == u"search") {
            const auto done = searchISRC(f);
            failure = done.error;
            waited = done.waits;
        } else if (operation == u"save") {
            const auto done = f.run(f.api->saveToLibrary(QStringLiteral("abc"), QStringLiteral("user"), {}));
            failure = done.error;
            waited = done.waits;
        } else if (operation == u"playlist") {
            const auto done
                = f.run(f.api->addToPlaylist(QStringLiteral("p1"), QStringLiteral("abc"), QStringLiteral("user"), {}));
            failure = done.error;
            waited = done.waits;
        } else {
            // Takes precedence over the token handler set up at the start, so that the refresh
            // meets the failing status.
            f.tokenRoute().answer(FakeAnswer::withStatus(status));
            const auto done = f.run(f.api->refreshAccessToken(QStringLiteral("r"), QStringLiteral("cid")));
            failure = done.error;
            waited = done.waits;
        }
        // Only attempts of the operation under test count, so the grant a search needs first is
        // taken off. For a refresh the token requests are the operation itself and are counted
        // instead.
        int sent = f.server.requestCount() - int(f.tokenRequests().size());
        if (operation == u"refresh")
            sent = int(f.tokenRequests().size());
        QCOMPARE(sent, requests);
        QCOMPARE(waited, waits);
        // Must come before the rethrow: std::rethrow_exception with a null pointer is undefined
        // behaviour.
        QVERIFY(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const SpotifyError &thrown) {
            QCOMPARE(thrown.plainForm(), error);
        }
    }

    // A time-out leaves open whether the server acted on the POST. The retrier, which would repeat
    // a 500, must give up here, or the track could be in the playlist twice.
    void aPlaylistAddIsNeverSentTwiceAfterATimeOut()
    {
        SpotifyFixture f;
        f.server.route("POST", "/v1/playlists/p1/items").answerByDefault(FakeAnswer::stalled());
        auto state = std::make_shared<bool>(false);
        std::exception_ptr failure;
        // The closure is a named local because its captures live in the closure object and not in
        // the coroutine's frame: it and the captured variables must last until the coroutine ends.
        // The test does not use f.run here, since it has to move the clock itself while the call
        // is pending.
        auto run = [&]() -> QCoro::Task<void> {
            // Keeps the exception in a variable the test can look at, and lets the flag below be
            // set after a failure too. Without the catch the wait for that flag would run out.
            try {
                const QString playlist = QStringLiteral("p1"), track = QStringLiteral("abc"), token = QStringLiteral("user");
                const std::optional<QUuid> noTrack;
                co_await f.api->addToPlaylist(playlist, track, token, noTrack);
            } catch (...) {
                failure = std::current_exception();
            }
            *state = true;
        };
        QCoro::Task<void> running = run();
        // The request must have arrived before the clock moves. Otherwise the time-out could come
        // first, and the count of one would prove nothing. The 5000 ms are real time, during which
        // the event loop runs.
        QVERIFY(QTest::qWaitFor([&] { return f.server.requestCount() == 1; }, 5000));
        // 20 s is the session's time-out, reached here without real waiting.
        f.clock->advance(20s);
        QVERIFY(QTest::qWaitFor([&] { return *state; }, 5000));
        QCOMPARE(f.server.requestCount(), 1);
        QVERIFY(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const SpotifyError &error) {
            // A time-out is a transport failure, so it becomes networkError and is marked as
            // transient: the caller may see it as a passing trouble even though nothing was
            // repeated here.
            QCOMPARE(error.kind(), SpotifyError::Kind::networkError);
            QVERIFY(error.message().startsWith(u"Network error: timed out"_qs));
            QVERIFY(error.isTransient());
        }
        // Nobody waits on the clock any more, so no retry is pending that could send the POST
        // later.
        QCOMPARE(f.clock->sleeperCount(), 0);
    }

    // The rows vary the status and the body separately, because neither may matter within the 2xx
    // range. An empty 200 is a success here, while a playlist addition refuses it.
    void anyTwoHundredAnswerToALibraryChangeIsSuccess_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("save, 200 empty") << true << 200 << QByteArray();
        QTest::newRow("save, 200 with a body") << true << 200 << QByteArrayLiteral("{}");
        QTest::newRow("save, 201") << true << 201 << QByteArray();
        QTest::newRow("save, 204") << true << 204 << QByteArray();
        QTest::newRow("remove, 200 empty") << false << 200 << QByteArray();
        // A body that is not JSON would fail at once if the call tried to decode it.
        QTest::newRow("remove, 202 not JSON") << false << 202 << QByteArrayLiteral("ok");
    }
    void anyTwoHundredAnswerToALibraryChangeIsSuccess()
    {
        QFETCH(bool, save);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        SpotifyFixture f;
        const QByteArray method = save ? "PUT" : "DELETE";
        f.server.route(method, "/v1/me/library").answer(FakeAnswer::withStatus(status, body));
        const auto done = save ? f.run(f.api->saveToLibrary(QStringLiteral("4uLU6"), QStringLiteral("user"), {}))
                               : f.run(f.api->removeFromLibrary(QStringLiteral("4uLU6"), QStringLiteral("user"), {}));
        QVERIFY(done.succeeded());
        const RecordedRequest sent = f.server.requests().first();
        QCOMPARE(sent.method, method);
        // The colons of the track URI stay as they are, whereas the search query has its colons
        // escaped.
        QCOMPARE(sent.target, QByteArrayLiteral("/v1/me/library?uris=spotify:track:4uLU6"));
        QCOMPARE(sent.header("Authorization"), QByteArrayLiteral("Bearer user"));
    }

    // The IDs hold characters that mean something in an address. They must arrive as data: inside
    // one parameter value, inside one path segment.
    void identifiersFromOutsideDataStayInTheirPlace()
    {
        SpotifyFixture f;
        f.server.route("PUT", "/v1/me/library").answer(FakeAnswer::noContent());
        // The route is registered in its escaped form, so a request whose path was split at the
        // slash would miss it. The 201 carries a body because an empty one would count as a
        // failure of the addition.
        f.server.route("POST", "/v1/playlists/a%2F..%3Fx/items").answer(FakeAnswer::json("{}", 201));
        QVERIFY(f.run(f.api->saveToLibrary(QStringLiteral("x&uris=evil#y"), QStringLiteral("user"), {})).succeeded());
        // &, = and # became %26, %3D and %23, so the server sees one "uris" parameter and no
        // fragment is cut off.
        QCOMPARE(f.server.requests().at(0).target,
            QByteArrayLiteral("/v1/me/library?uris=spotify:track:x%26uris%3Devil%23y"));
        QVERIFY(f.run(f.api->addToPlaylist(QStringLiteral("a/..?x"), QStringLiteral("t1"), QStringLiteral("user"), {}))
                    .succeeded());
        // The slash and the question mark are escaped. The two dots stay, harmless as part of a
        // longer segment.
        QCOMPARE(f.server.requests().at(1).target, QByteArrayLiteral("/v1/playlists/a%2F..%3Fx/items"));
        QCOMPARE(f.server.requests().at(1).body, QByteArrayLiteral("{\"uris\":[\"spotify:track:t1\"]}"));
    }

    // The title has quotes of its own, which would end the phrase early; they are dropped and not
    // escaped. The UUID goes into the log prefix only and leaves the request unchanged.
    void theArtistAndTitleSearchQuotesItsTerms()
    {
        SpotifyFixture f;
        serveAppTokens(f);
        f.searchRoute().answer(FakeAnswer::json(spotifySearchAnswer()));
        const auto found = f.run(f.api->searchByArtistTitle(QStringLiteral("Daft Punk"),
            QStringLiteral("Harder \"Better\""), QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"))));
        QVERIFY(found.succeeded());
        // Checked twice: decoded for the meaning, then as raw bytes, where a space must be %20 and
        // not a plus sign.
        QCOMPARE(f.searches().first().queryItems().queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
            QStringLiteral("artist:\"Daft Punk\" track:\"Harder Better\""));
        QCOMPARE(f.searches().first().target,
            QByteArrayLiteral(
                "/v1/search?limit=1&q=artist%3A%22Daft%20Punk%22%20track%3A%22Harder%20Better%22&type=track"));
        // Two layers are opened: the value of the finished call, then the optional that says
        // whether a track was found.
        const SpotifyAPI::TrackResult &result = **found.value;
        QCOMPARE(result.id, QStringLiteral("4uLU6hMCjMI75M1A2tKUQC"));
        QCOMPARE(result.url, QUrl(QStringLiteral("https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC")));
        QCOMPARE(result.artist, QStringLiteral("Daft Punk"));
        QCOMPARE(result.albumTitle, std::optional(QStringLiteral("Discovery")));
        QCOMPARE(result.releaseYear, std::optional<qint64>(2001));
        QCOMPARE(result.artworkURL, std::optional(QUrl(QStringLiteral("https://i.scdn.co/640"))));
        QCOMPARE(result.durationMs, std::optional<qint64>(224000));
    }

    // `found` tells an answer without a usable track from one with it; none of the rows is a
    // failure. The artists and the year are compared only where a track was found.
    void searchAnswersAreRead_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("artists");
        QTest::addColumn<std::optional<qint64>>("year");
        QTest::newRow("no items") << QByteArrayLiteral("{\"tracks\":{\"items\":[]}}") << false << QStringList()
                                  << std::optional<qint64>();
        // Only the first item counts. It has no link, so the result is "not found", and the second
        // item is not tried although it has one.
        QTest::newRow("first item without a link, a later one with") << QByteArrayLiteral(
            "{\"tracks\":{\"items\":[ {\"id\":\"1\",\"name\":\"N\",\"artists\":[],\"external_urls\":{}}, "
            "{\"id\":\"2\",\"name\":\"N\",\"artists\":[],\"external_urls\":{\"spotify\":\"https://open.spotify.com/"
            "track/2\"}}]}}") << false << QStringList() << std::optional<qint64>();
        // A has no URI and is left out, so the list holds B alone. The year is taken from a date
        // that has only year and month: "1984-06" gives 1984.
        QTest::newRow("an artist without uri is left out of the list") << QByteArrayLiteral(
            "{\"tracks\":{\"items\":[{\"id\":\"1\",\"name\":\"N\", "
            "\"artists\":[{\"id\":\"a\",\"name\":\"A\"},{\"id\":\"b\",\"name\":\"B\",\"uri\":\"spotify:artist:b\"}], "
            "\"album\":{\"release_date\":\"1984-06\"},\"external_urls\":{\"spotify\":\"https://open.spotify.com/track/"
            "1\"}}]}}") << true << QStringList { QStringLiteral("B") } << std::optional<qint64>(1984);
        // "84" gives no year and is not stretched to 1984. The track is still found, for a missing
        // year does not spoil the rest.
        QTest::newRow("a two-digit year")
            << QByteArrayLiteral("{\"tracks\":{\"items\":[{\"id\":\"1\",\"name\":\"N\",\"artists\":[], "
                                 "\"album\":{\"release_date\":\"84\"},\"external_urls\":{\"spotify\":\"https://"
                                 "open.spotify.com/track/1\"}}]}}")
            << true << QStringList() << std::optional<qint64>();
    }
    void searchAnswersAreRead()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, found);
        QFETCH(QStringList, artists);
        QFETCH(std::optional<qint64>, year);
        SpotifyFixture f;
        serveAppTokens(f);
        f.searchRoute().answer(FakeAnswer::json(body));
        const auto searched = searchISRC(f);
        QVERIFY(searched.succeeded());
        QCOMPARE(searched.value->has_value(), found);
        // Without a track there is nothing to dereference below.
        if (!found)
            return;
        QStringList names;
        for (const SpotifyAPI::ArtistInfo &artist : (*searched.value)->artists)
            names << artist.name;
        QCOMPARE(names, artists);
        QCOMPARE((*searched.value)->releaseYear, year);
    }

    // "items" is missing here, which is something else than an empty list: the answer cannot be
    // read, so the search fails. The code is -1 and not the status, because the HTTP exchange
    // itself went well.
    void aBodyThatDoesNotDecodeFailsWithoutAStatus()
    {
        SpotifyFixture f;
        serveAppTokens(f);
        f.searchRoute().answer(FakeAnswer::json("{\"tracks\":{}}"));
        const auto searched = searchISRC(f);
        QCOMPARE(searched.errorAs<SpotifyError>()->code(), -1);
    }

    // The first scripted answer serves the exchange and the second the refresh. Only the first
    // contains a refresh token.
    void theTokenGrantsSendTheirForms()
    {
        SpotifyFixture f;
        f.tokenRoute()
            .answer(FakeAnswer::json(spotifyTokenAnswer("user-1", 3600, "refresh-1")))
            .answer(FakeAnswer::json(spotifyTokenAnswer("user-2")));
        const auto exchanged = f.run(f.api->exchangeCode(QStringLiteral("the code"), QStringLiteral("verifier"),
            QStringLiteral("tunestead-beta://oauth/spotify"), QStringLiteral("cid")));
        QCOMPARE(*exchanged.value,
            (SpotifyAPI::TokenResponse { QStringLiteral("user-1"), QStringLiteral("refresh-1"), 3600 }));
        // The fields come out sorted by name, whatever order the form was built in. The space in
        // the code becomes %20, and the :// of the redirect address %3A%2F%2F.
        QCOMPARE(f.tokenRequests().at(0).body,
            QByteArrayLiteral("client_id=cid&code=the%20code&code_verifier=verifier&grant_type=authorization_code"
                              "&redirect_uri=tunestead-beta%3A%2F%2Foauth%2Fspotify"));
        const auto refreshed = f.run(f.api->refreshAccessToken(QStringLiteral("refresh-1"), QStringLiteral("cid")));
        // The refresh answer brought no new refresh token, and the result says so with nullopt
        // instead of repeating refresh-1.
        QCOMPARE(*refreshed.value, (SpotifyAPI::TokenResponse { QStringLiteral("user-2"), std::nullopt, 3600 }));
        QCOMPARE(f.tokenRequests().at(1).body,
            QByteArrayLiteral("client_id=cid&grant_type=refresh_token&refresh_token=refresh-1"));
        QVERIFY(!f.tokenRequests().at(1).hasHeader("Authorization"));
    }

    // The first two rows share the status 400, so it is the error name in the body that decides.
    // The last two are passing troubles, one with an answer and one without any, and must not make
    // the grant look dead.
    void onlyARefusedGrantIsMarkedRevoked_data()
    {
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<bool>("revoked");
        QTest::newRow("invalid_grant") << FakeAnswer::json("{\"error\":\"invalid_grant\"}", 400) << true;
        QTest::newRow("invalid_client") << FakeAnswer::json("{\"error\":\"invalid_client\"}", 400) << false;
        QTest::newRow("503") << FakeAnswer::withStatus(503) << false;
        QTest::newRow("dropped") << FakeAnswer::dropped() << false;
    }
    void onlyARefusedGrantIsMarkedRevoked()
    {
        QFETCH(FakeAnswer, answer);
        QFETCH(bool, revoked);
        SpotifyFixture f;
        f.tokenRoute().answer(answer);
        const auto refreshed = f.run(f.api->refreshAccessToken(QStringLiteral("r"), QStringLiteral("cid")));
        QCOMPARE(refreshed.errorAs<SpotifyError>()->isRevokedGrant(), revoked);
    }

    // Null and empty are treated differently: null is replaced by the ID, while an empty name is
    // kept as it came. The two calls take the two scripted answers in turn.
    void theProfileFallsBackToTheID()
    {
        SpotifyFixture f;
        f.server.route("GET", "/v1/me")
            .answer(FakeAnswer::json("{\"id\":\"u1\",\"display_name\":null}"))
            .answer(FakeAnswer::json("{\"id\":\"u1\",\"display_name\":\"\"}"));
        QCOMPARE(*f.run(f.api->getCurrentUser(QStringLiteral("user"))).value,
            (SpotifyAPI::UserProfile { QStringLiteral("u1"), QStringLiteral("u1") }));
        QCOMPARE(*f.run(f.api->getCurrentUser(QStringLiteral("user"))).value,
            (SpotifyAPI::UserProfile { QStringLiteral("u1"), QString() }));
    }

    // Needs no fixture, since the errors are plain values.
    void errorTexts()
    {
        QCOMPARE(SpotifyError::apiError(404, QStringLiteral("Not found")).message(),
            QStringLiteral("Spotify API error 404: Not found"));
        QCOMPARE(SpotifyError::notConfigured().message(),
            QStringLiteral("Spotify is not configured \u2014 provide your API credentials in Settings"));
        // Same code, different message: the two must be unequal. The comparisons with errorAs in
        // the other tests depend on this equality.
        QVERIFY(SpotifyError::apiError(1, QStringLiteral("a")) != SpotifyError::apiError(1, QStringLiteral("b")));
        QVERIFY(SpotifyError::rateLimited() == SpotifyError::rateLimited());
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included in that same file, after
// the class, which is why the include below stands last.
TUNESTEAD_TEST(SpotifyAPITest)
#include "spotify_api_test.moc"
