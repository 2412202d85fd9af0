/*
 * Drives RockskyAPI against a fake HTTP server and checks both ends: the requests the server
 * recorded, and the value or RockskyError that reaches the caller. A test builds a fixture, sets
 * the answers of its routes, runs the coroutine until it settles and then compares.
 * runRockskyOperation reduces different operations to one line of text, so that a single table can
 * cover validation, submission and look-up. Slots ending in _data supply the rows for the slot of
 * the same name, and each row gets a fresh fixture.
 */
#include "app/channels/web_service/protocols/rocksky_api.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"

#include <QJsonArray>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

const QString kRockskyToken = QStringLiteral("rock-tok");

using RockskyFixture = APIFixture<RockskyAPI>;

// Its time is the one listenBody spells out as 1714564800, so the two have to change together.
TrackWithContext rockskySampleListen()
{
    return listenAt(aLateInTheSecondDate(), u"Artist"_qs, u"Title"_qs);
}

// The coroutine keeps just a reference to the API, so the caller's fixture must live until the
// task has settled. The strings are taken by value and live in the coroutine's own frame.
QCoro::Task<QString> runRockskyOperation(RockskyAPI &api, QString operation, QString xrpcBase)
{
    if (operation == u"validateToken") {
        const RockskyValidatedUser user = co_await api.validateToken(kRockskyToken);
        // Gives "rob|did:plc:abc", for example, with "-" in place of a missing did.
        co_return user.username + u'|' + user.did.value_or(u"-"_qs);
    }
    if (operation == u"submitListen") {
        const auto listen = rockskySampleListen();
        co_await api.submitListen(listen, kRockskyToken);
        co_return u"done"_qs;
    }
    if (operation == u"submitNowPlaying") {
        const auto listen = rockskySampleListen();
        co_await api.submitNowPlaying(listen, kRockskyToken);
        co_return u"done"_qs;
    }
    if (operation == u"lookupTrackURL") {
        // The web address can be the public one because it is only used to compose the page's URL;
        // the request itself goes to xrpcBase.
        const QString artist = u"Artist"_qs, title = u"Title"_qs, did = u"did:plc:abc"_qs, web = u"https://rocksky.app"_qs;
        const QDateTime listenedAt = aLateInTheSecondDate();
        const std::optional<RockskyTrackLookupResult> result
            = co_await api.lookupTrackURL(artist, title, listenedAt, did, kRockskyToken, xrpcBase, web);
        // The form is page|album|artwork with "-" for a missing part, and "none" when there is no
        // result at all.
        co_return result ? result->url.toString() + u'|' + result->albumTitle.value_or(u"-"_qs) + u'|'
                + (result->artworkURL ? result->artworkURL->toString() : u"-"_qs)
                         : u"none"_qs;
    }
    // A mistyped operation name ends in a text no row expects, so the row fails instead of passing
    // unnoticed.
    co_return u"unknown operation"_qs;
}

// Builds the body a submission should send, with listened_at present just for a finished listen.
QJsonObject listenBody(const QString &type, bool withTime)
{
    // additional_info comes from makeRockskyListen itself, so the comparison shows that the
    // request carries it unchanged, not that its content is right. Artist, title, type and time
    // are written out independently.
    QJsonObject listen { { u"track_metadata"_qs,
        QJsonObject { { u"artist_name"_qs, u"Artist"_qs }, { u"track_name"_qs, u"Title"_qs },
            { u"additional_info"_qs,
                makeRockskyListen(rockskySampleListen(), false).trackMetadata.additionalInfo->toJson() } } } };
    if (withTime)
        listen.insert(u"listened_at"_qs, qint64(1714564800));
    return { { u"listen_type"_qs, type }, { u"payload"_qs, QJsonArray { listen } } };
}

} // namespace

class RockskyAPITest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this after each row, so posted work is drained before the next row builds its
    // fixture.
    void cleanup() { TestClock::drainPostedWork(); }

    void requestsAreExact_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("baseSuffix");
        QTest::addColumn<QByteArray>("method");
        // path selects the route of the fake server, while target is what the request line must
        // hold, query included. They differ in the look-up rows alone.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("result");

        // Runs each of the four operations with and without a slash at the end of the base, eight
        // rows in all. The expected target stays the same, so joining must not produce a double
        // slash.
        for (const QString &suffix : { QString(), u"/"_qs }) {
            const char *tag = suffix.isEmpty() ? "" : " (base ends in /)";
            QTest::addRow("validate token%s", tag)
                << u"validateToken"_qs << suffix << QByteArray("GET") << QByteArray("/1/validate-token")
                << QByteArray("/1/validate-token") << QJsonObject()
                << QByteArray(R"({"valid":true,"user_name":"rob","did":"did:plc:abc"})") << u"rob|did:plc:abc"_qs;
            QTest::addRow("single listen%s", tag)
                << u"submitListen"_qs << suffix << QByteArray("POST") << QByteArray("/1/submit-listens")
                << QByteArray("/1/submit-listens") << listenBody(u"single"_qs, true) << QByteArray(R"({"status":"ok"})")
                << u"done"_qs;
            QTest::addRow("playing now%s", tag)
                << u"submitNowPlaying"_qs << suffix << QByteArray("POST") << QByteArray("/1/submit-listens")
                << QByteArray("/1/submit-listens") << listenBody(u"playing_now"_qs, false)
                << QByteArray(R"({"status":"ok"})") << u"done"_qs;
            // The answer spells the names "title" and "ARTIST" while the look-up asks for "Title"
            // and "Artist", so the match must ignore case. In the query the colons of the did are
            // expected as %3A.
            QTest::addRow("track page look-up%s", tag)
                << u"lookupTrackURL"_qs << suffix << QByteArray("GET")
                << QByteArray("/xrpc/app.rocksky.actor.getActorScrobbles")
                << QByteArray("/xrpc/app.rocksky.actor.getActorScrobbles?did=did%3Aplc%3Aabc&limit=20") << QJsonObject()
                << QByteArray(R"({"scrobbles":[{"title":"title","artist":"ARTIST","album":"Album",)"
                              "\"albumArt\":\"https://cdn.rocksky.app/a.jpg\",\"trackUri\":\"at://did:plc:abc/"
                              "app.rocksky.scrobble/3k\"}]}")
                << u"https://rocksky.app/did:plc:abc/scrobble/3k|Album|https://cdn.rocksky.app/a.jpg"_qs;
        }
    }

    void requestsAreExact()
    {
        QFETCH(QString, operation);
        QFETCH(QString, baseSuffix);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, target);
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, answer);
        QFETCH(QString, result);

        RockskyFixture f(baseSuffix);
        f.server.route(method, path).answer(FakeAnswer::json(answer));
        // The suffix is added to the XRPC base too, since the look-up does not use the base URL
        // the API was built with.
        Settled<QString> outcome
            = f.run(runRockskyOperation(f.api, operation, f.server.baseUrl().toString() + baseSuffix));
        // Has to come first: a failed outcome holds no value to dereference on the next line.
        QVERIFY(outcome.succeeded());
        QCOMPARE(*outcome.value, result);

        // Exactly one request also rules out a fallback or a retry after a good answer.
        QCOMPARE(f.server.requestCount(), 1);
        const RecordedRequest &request = f.server.requests().first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.target, target);
        QCOMPARE(request.header("Authorization"), QByteArray("Token rock-tok"));
        if (method == "POST") {
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            // The body is compared as parsed JSON, so key order and spacing do not matter.
            QCOMPARE(jsonObject(request.body), body);
        } else {
            // A GET carries no body and must not announce a type for one.
            QVERIFY(!request.hasHeader("Content-Type"));
        }
    }

    void validationFallsBackOn404_data()
    {
        QTest::addColumn<FakeAnswer>("first");
        QTest::addColumn<FakeAnswer>("second");
        QTest::addColumn<int>("requests");
        // Holds the user name when validation succeeds and the error's message when it fails.
        QTest::addColumn<QString>("result");

        // The second answer names no user, hence "Unknown".
        QTest::newRow("second path answers")
            << FakeAnswer::json("{}", 404) << FakeAnswer::json(R"({"valid":true})") << 2 << u"Unknown"_qs;
        // The error comes from the second path, where a 404 is an ordinary API error.
        QTest::newRow("both 404") << FakeAnswer::json("{}", 404) << FakeAnswer::json("{}", 404) << 2
                                  << u"Rocksky API error 404: Response status code was unacceptable: 404."_qs;
        // The second path would accept the token, so a wrong fallback would show both in the
        // result and in the request count.
        QTest::newRow("401 without fallback") << FakeAnswer::json("{}", 401) << FakeAnswer::json(R"({"valid":true})")
                                              << 1 << u"Rocksky token is invalid"_qs;
        QTest::newRow("not valid without fallback")
            << FakeAnswer::json(R"({"valid":false})") << FakeAnswer::json(R"({"valid":true})") << 1
            << u"Rocksky token is invalid"_qs;
        QTest::newRow("fallback not valid") << FakeAnswer::json("{}", 404) << FakeAnswer::json(R"({"valid":false})")
                                            << 2 << u"Rocksky token is invalid"_qs;
    }

    void validationFallsBackOn404()
    {
        QFETCH(FakeAnswer, first);
        QFETCH(FakeAnswer, second);
        QFETCH(int, requests);
        QFETCH(QString, result);

        RockskyFixture f;
        // Both routes are set in each row, even where the second must not be asked.
        f.server.route("GET", "/1/validate-token").answer(first);
        f.server.route("GET", "/validate-token").answer(second);
        Settled<RockskyValidatedUser> outcome = f.run(f.api.validateToken(kRockskyToken));
        // Without a value, the error must be a RockskyError, otherwise there is nothing to
        // dereference here.
        QCOMPARE(outcome.value ? outcome.value->username : outcome.errorAs<RockskyError>()->message(), result);
        QCOMPARE(f.server.requestCount(), requests);
        // Index 1 exists only in rows with two requests, and the count has been confirmed just
        // above.
        if (requests == 2)
            QCOMPARE(f.server.requests().at(1).target, QByteArray("/validate-token"));
    }

    void statusesMapToErrors_data()
    {
        QTest::addColumn<int>("status");
        // Kinds travel through the table as int and are compared as int, so the enum needs no
        // meta-type of its own.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("transient");

        using K = RockskyError::Kind;
        QTest::newRow("401") << 401 << int(K::invalidToken) << u"Rocksky token is invalid"_qs << false;
        QTest::newRow("429") << 429 << int(K::rateLimitExceeded) << u"Rocksky rate limit exceeded"_qs << true;
        // 500 and 503 count as the service being offline, but 501 below does not, so the mapping
        // must not take in the whole 5xx range.
        QTest::newRow("500") << 500 << int(K::serviceOffline) << u"Rocksky service is temporarily offline"_qs << true;
        QTest::newRow("503") << 503 << int(K::serviceOffline) << u"Rocksky service is temporarily offline"_qs << true;
        // 408, 501 and 403 share the kind apiError, yet only 408 is transient. Whether an error is
        // transient thus depends on the status, not on the kind alone.
        QTest::newRow("408") << 408 << int(K::apiError)
                             << u"Rocksky API error 408: Response status code was unacceptable: 408."_qs << true;
        QTest::newRow("501") << 501 << int(K::apiError)
                             << u"Rocksky API error 501: Response status code was unacceptable: 501."_qs << false;
        QTest::newRow("403") << 403 << int(K::apiError)
                             << u"Rocksky API error 403: Response status code was unacceptable: 403."_qs << false;
    }

    void statusesMapToErrors()
    {
        QFETCH(int, status);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(bool, transient);

        RockskyFixture f;
        // No row uses 404, which would send the validation on to "/validate-token", a path without
        // a route here.
        f.server.route("GET", "/1/validate-token").answer(FakeAnswer::json("{}", status));
        Settled<RockskyValidatedUser> outcome = f.run(f.api.validateToken(kRockskyToken));
        const std::optional<RockskyError> error = outcome.errorAs<RockskyError>();
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(error->message(), message);
        QCOMPARE(error->isTransient(), transient);
    }

    void failuresWithoutStatus_data()
    {
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        // Only the start is compared, because a message may go on with details of the failure,
        // such as those of the decoder.
        QTest::addColumn<QString>("messageStart");
        QTest::addColumn<bool>("transient");
        // A server that cannot be reached is not blamed with an API error.
        QTest::newRow("no connection") << true << QByteArray() << int(RockskyError::Kind::networkError)
                                       << u"Network error: cannot connect to host (127.0.0.1)"_qs << true;
        // The body is sound JSON, but "valid" is a string where a boolean is needed. No HTTP
        // status failed, so the message shows -1 in its place.
        QTest::newRow("answer that does not decode") << false << QByteArray(R"({"valid":"yes"})")
                                                     << int(RockskyError::Kind::apiError)
                                                     << u"Rocksky API error -1: "_qs << false;
        // The address is not the server's API: the same words as a delivery's.
        QTest::newRow("answer that is no JSON") << false << QByteArray("not json")
                                                << int(RockskyError::Kind::invalidResponse) << webPageMessage() << false;
    }

    void failuresWithoutStatus()
    {
        QFETCH(bool, closedPort);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, messageStart);
        QFETCH(bool, transient);

        RockskyFixture f;
        f.server.route("GET", "/1/validate-token").answer(FakeAnswer::json(body));
        auto clock = std::make_shared<TestClock>();
        // Built in each row but used only when closedPort is set; in that case the fixture's
        // server is never asked.
        RockskyAPI unreachable(FakeHttpServer::closedPortUrl().toString(), clock);
        RockskyAPI &api = closedPort ? unreachable : f.api;
        // The task must run on the clock its API was built with, so API and clock are chosen by
        // the same flag.
        Settled<RockskyValidatedUser> outcome
            = runOnClock(api.validateToken(kRockskyToken), closedPort ? *clock : *f.clock);
        const std::optional<RockskyError> error = outcome.errorAs<RockskyError>();
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        // Prints the whole message on failure, as a bare startsWith would only report false.
        QVERIFY2(error->message().startsWith(messageStart), qPrintable(error->message()));
        QCOMPARE(error->isTransient(), transient);
    }

    // The rows come from the shared test support; QTest pairs them with the test by the slot's
    // name.
    void anyTwoHundredIsDeliveredUnlessItStatesAnError_data() { addSubmissionAnswerRows(); }

    void anyTwoHundredIsDeliveredUnlessItStatesAnError()
    {
        // This helper takes a source file name and a submission to run. It shares its name with
        // the function RockskyAPI calls on a submission's answer, but the arguments differ.
        checkSubmissionAnswer<RockskyError, RockskyAPI>(
            u"rocksky_api.cpp"_qs, [](RockskyAPI &api) { return api.submitListen(rockskySampleListen(), kRockskyToken); });
    }

    void aWebPageIsNoDelivery_data() { addWebPageAnswerRows(); }

    void aWebPageIsNoDelivery()
    {
        // submitListen stands for submitNowPlaying as well, since both go through submitListens,
        // where the answer is checked.
        checkWebPageAnswer<RockskyError, RockskyAPI>(u"rocksky_api.cpp"_qs,
            [](RockskyAPI &api) { return api.submitListen(rockskySampleListen(), kRockskyToken); });
    }

    void submissionsRetryOnlyRetryableStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("kind");
        // Five attempts are the first request and four retries; the last failure is what the
        // caller gets.
        QTest::newRow("503 retried") << 503 << 5 << int(RockskyError::Kind::serviceOffline);
        // A 429 is reported as transient in statusesMapToErrors, yet the submission itself does
        // not repeat it.
        QTest::newRow("429 not retried") << 429 << 1 << int(RockskyError::Kind::rateLimitExceeded);
    }

    void submissionsRetryOnlyRetryableStatuses()
    {
        QFETCH(int, status);
        QFETCH(int, attempts);
        QFETCH(int, kind);

        RockskyFixture f;
        // Set as the default answer because the number of requests differs between rows and each
        // of them must fail alike.
        f.server.route("POST", "/1/submit-listens").answerByDefault(FakeAnswer::text("busy", status));
        Settled<void> outcome = f.run(f.api.submitListen(rockskySampleListen(), kRockskyToken));
        QCOMPARE(int(outcome.errorAs<RockskyError>()->kind()), kind);
        // Counted after the task has settled, so all the retries are included.
        QCOMPARE(f.server.requestCount(), attempts);
    }

    // Three rows end without a page for different reasons; the last one finds its page and loses
    // just the artwork.
    void lookUpWithoutPage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("result");

        QTest::newRow("no scrobbles") << QByteArray(R"({"scrobbles":[]})") << u"none"_qs;
        // Neither name fits, and the list is not empty, so this row also passes through the log
        // line about the first scrobble.
        QTest::newRow("no match") << QByteArray(R"({"scrobbles":[{"title":"Other","artist":"Someone"}]})")
                                  << u"none"_qs;
        // Title and artist match, but without trackUri there is nothing to compose a page address
        // from.
        QTest::newRow("match without record URI")
            << QByteArray(R"({"scrobbles":[{"title":"Title","artist":"Artist"}]})") << u"none"_qs;
        // A file: address is not a web address, so the artwork is dropped while the page stays.
        // The scrobble names no album either, hence "-" twice.
        QTest::newRow("artwork that is no web address") << QByteArray(
            "{\"scrobbles\":[{\"title\":\"Title\",\"artist\":\"Artist\",\"albumArt\":\"file:///etc/passwd\","
            "\"trackUri\":\"at://did:plc:abc/app.rocksky.scrobble/3k\"}]}")
                                                        << u"https://rocksky.app/did:plc:abc/scrobble/3k|-|-"_qs;
    }

    void lookUpWithoutPage()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, result);

        RockskyFixture f;
        // The route is set by path alone; the query with did and limit is checked in
        // requestsAreExact.
        f.server.route("GET", "/xrpc/app.rocksky.actor.getActorScrobbles").answer(FakeAnswer::json(body));
        Settled<QString> outcome
            = f.run(runRockskyOperation(f.api, u"lookupTrackURL"_qs, f.server.baseUrl().toString()));
        // "none" is a successful outcome: a look-up that finds nothing must not throw.
        QVERIFY(outcome.succeeded());
        QCOMPARE(*outcome.value, result);
    }
};

TUNESTEAD_TEST(RockskyAPITest)
#include "rocksky_api_test.moc"
