/*
 * Runs MalojaAPI against a local fake HTTP server and a test clock, checking the exact request,
 * the outcome of each kind of answer, retries and time limits. Most tests build their own Fixture,
 * script the route's answer, run submitScrobble() to its end on the clock and then look at the
 * server's record, the outcome and the captured log. The route must be scripted before the call,
 * and a log capture must exist before it too.
 */
#include "app/channels/maloja/maloja_api.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "basics/diagnosing/diagnostics_log_capture.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"

#include <QJsonArray>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

const QByteArray kPath = "/apis/mlj_1/newscrobble";

// One server, clock and API for a single test or data row, so request counts start at zero.
struct Fixture
{
    // Members are initialised in the order of their declaration, so clock is ready when api takes
    // it; declaring api above clock would break this. The constant 0.0 replaces random jitter and
    // makes the retry waits exact.
    Fixture()
        : api(clock, {}, [] { return 0.0; })
    {
    }

    // Drives the task on the test clock, so waits between retries cost no real time and are
    // recorded in the outcome.
    template<typename T> Settled<T> run(QCoro::Task<T> task) { return runOnClock(std::move(task), *clock); }

    QString base(const QString &suffix = {}) const { return server.baseUrl().toString() + suffix; }

    FakeHttpServer server;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    MalojaAPI api;
};

// Fills every optional field, with a length of 215 seconds (3:35). Tests that are not about the
// body use it as well.
MalojaScrobblePayload fullPayload()
{
    return { { u"Artist"_qs }, u"Title"_qs, u"Album"_qs, qint64(215), qint64(1714564800) };
}

} // namespace

class MalojaAPITest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Work still posted when a test ends is run here, so that it cannot reach the next one.
    void cleanup() { TestClock::drainPostedWork(); }

    void requestIsExact_data()
    {
        // "baseSuffix" is added to the server's address, and "body" is the whole JSON object
        // expected, so an extra key fails the row as well.
        QTest::addColumn<MalojaScrobblePayload>("payload");
        QTest::addColumn<QString>("baseSuffix");
        QTest::addColumn<QJsonObject>("body");

        QTest::newRow("every field") << fullPayload() << QString()
                                     << QJsonObject { { u"key"_qs, u"secret-key"_qs },
                                            { u"artists"_qs, QJsonArray { u"Artist"_qs } },
                                            { u"title"_qs, u"Title"_qs }, { u"album"_qs, u"Album"_qs },
                                            { u"length"_qs, 215 }, { u"time"_qs, qint64(1714564800) } };
        // The three absent values must be missing from the body, not null.
        QTest::newRow("only what is always sent")
            << MalojaScrobblePayload { { u"Artist"_qs }, u"Title"_qs, std::nullopt, std::nullopt, std::nullopt }
            << QString()
            << QJsonObject { { u"key"_qs, u"secret-key"_qs }, { u"artists"_qs, QJsonArray { u"Artist"_qs } },
                   { u"title"_qs, u"Title"_qs } };
        // Three edge cases in one row: an empty artist list is sent as [], the spaces around the
        // title are kept, and a base address ending in a slash must not lead to a double slash in
        // the path.
        QTest::newRow("no artists, base ending in /")
            << MalojaScrobblePayload { {}, u" Title "_qs, std::nullopt, std::nullopt, std::nullopt } << u"/"_qs
            << QJsonObject { { u"key"_qs, u"secret-key"_qs }, { u"artists"_qs, QJsonArray() },
                   { u"title"_qs, u" Title "_qs } };
    }

    void requestIsExact()
    {
        QFETCH(MalojaScrobblePayload, payload);
        QFETCH(QString, baseSuffix);
        QFETCH(QJsonObject, body);

        Fixture f;
        f.server.route("POST", kPath).answer(FakeAnswer::json(R"({"status":"success"})"));
        QVERIFY(f.run(f.api.submitScrobble(f.base(baseSuffix), u"secret-key"_qs, payload)).succeeded());
        // An accepted scrobble must be sent exactly once.
        QCOMPARE(f.server.requestCount(), 1);
        const RecordedRequest &request = f.server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, kPath);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The key travels in the body, so no authorization header may appear.
        QVERIFY(!request.hasHeader("Authorization"));
        // Both sides are compared as parsed objects, so the order of the keys does not matter.
        QCOMPARE(jsonObject(request.body), body);
    }

    void answersMapToOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind"); // -1: delivered, -2: delivered with the unexpected answer logged
        // For -2 this is the end of the logged warning, and for a real kind the message of the
        // error.
        QTest::addColumn<QString>("message");

        using K = MalojaError::Kind;
        QTest::newRow("success") << 200 << QByteArray(R"({"status":"success","track":{}})") << -1 << QString();
        // The server took the scrobble: sending it again would make a double.
        QTest::newRow("another status") << 200 << QByteArray(R"({"status":"ok"})") << -2
                                        << u"status 200, 15 bytes of application/json"_qs;
        // Valid JSON without a status: nothing states an error, so the scrobble counts as
        // delivered.
        QTest::newRow("empty object") << 200 << QByteArray("{}") << -2 << u"status 200, 2 bytes of application/json"_qs;
        // The status is compared with its case, so this is not the "error" that means a refusal.
        QTest::newRow("Error with a capital")
            << 200 << QByteArray(R"({"status":"Error"})") << -2 << u"status 200, 18 bytes of application/json"_qs;
        // No body means nothing to decode and no status to find, which still leaves the 2xx as
        // acceptance.
        QTest::newRow("empty") << 200 << QByteArray() << -2 << u"status 200, no body"_qs;
        QTest::newRow("JSON array") << 200 << QByteArray("[]") << -2 << u"status 200, 2 bytes of application/json"_qs;
        // The status says success, yet the answer is logged as unexpected because strict decoding
        // fails on the number in "warnings".
        QTest::newRow("warnings that are not objects") << 200 << QByteArray(R"({"status":"success","warnings":[1]})")
                                                       << -2 << u"status 200, 35 bytes of application/json"_qs;
        // Decoding fails here as well, but the status is read on its own and still makes it a
        // refusal.
        QTest::newRow("an error with warnings that are not objects")
            << 200 << QByteArray(R"({"status":"error","warnings":[1]})") << int(K::apiError)
            << u"Maloja API error 0: Unknown error"_qs;
        QTest::newRow("failure, auth type in any case")
            << 200 << QByteArray(R"({"status":"failure","error":{"type":"AuThFailed"}})") << int(K::invalidApiKey)
            << u"Maloja API key is invalid"_qs;
        // The type alone marks the key as invalid; "nope" does not show up in the message.
        QTest::newRow("error, KEY type whatever its desc")
            << 200 << QByteArray(R"({"status":"error","error":{"type":"invalid_KEY","desc":"nope"}})")
            << int(K::invalidApiKey) << u"Maloja API key is invalid"_qs;
        QTest::newRow("error with top-level desc") << 200 << QByteArray(R"({"status":"error","desc":"top"})")
                                                   << int(K::apiError) << u"Maloja API error 0: top"_qs;
        QTest::newRow("error without desc") << 200 << QByteArray(R"({"status":"error"})") << int(K::apiError)
                                            << u"Maloja API error 0: Unknown error"_qs;
        QTest::newRow("inner desc wins")
            << 200 << QByteArray(R"({"status":"error","error":{"type":"other","desc":"inner"},"desc":"top"})")
            << int(K::apiError) << u"Maloja API error 0: inner"_qs;
        // From here on the HTTP status decides, and the body "{}" plays no part in the result.
        QTest::newRow("401") << 401 << QByteArray("{}") << int(K::invalidApiKey) << u"Maloja API key is invalid"_qs;
        QTest::newRow("403") << 403 << QByteArray("{}") << int(K::invalidApiKey) << u"Maloja API key is invalid"_qs;
        QTest::newRow("429") << 429 << QByteArray("{}") << int(K::rateLimitExceeded)
                             << u"Maloja rate limit exceeded"_qs;
        // Unlike 500, 502 and 503, this status does not count as the service being offline.
        QTest::newRow("501") << 501 << QByteArray("{}") << int(K::apiError)
                             << u"Maloja API error 501: Response status code was unacceptable: 501."_qs;
        QTest::newRow("404") << 404 << QByteArray("{}") << int(K::apiError)
                             << u"Maloja API error 404: Response status code was unacceptable: 404."_qs;
        QTest::newRow("502") << 502 << QByteArray("{}") << int(K::serviceOffline)
                             << u"Maloja service is temporarily offline"_qs;
    }

    void answersMapToOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, message);

        Fixture f;
        // The answer is set as the default because a status that is retried asks for it more than
        // once.
        f.server.route("POST", kPath).answerByDefault(FakeAnswer::json(body, status));
        const DiagnosticsLogCapture diagnostics(u"maloja_api.cpp"_qs);
        const Settled<void> outcome = f.run(f.api.submitScrobble(f.base(), u"k"_qs, fullPayload()));
        if (kind < 0) {
            QVERIFY(outcome.succeeded());
            const QString warning = u"🟡 Unexpected answer to the scrobble, counted as delivered: "_qs + message;
            QCOMPARE(diagnostics.messages().contains(warning), kind == -2);
            // Delivery ends with the same log line whether or not the answer was an expected one.
            QCOMPARE(diagnostics.messages().last(), u"Scrobble submitted to "_qs + f.base());
            return;
        }
        const std::optional<MalojaError> error = outcome.errorAs<MalojaError>();
        QVERIFY(error);
        // The kind is compared as a number because the column also holds the two negative markers.
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(error->message(), message);
    }

    void aWebPageIsNoScrobble_data() { addWebPageAnswerRows(); }

    void aWebPageIsNoScrobble()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);

        Fixture f;
        f.server.route("POST", kPath).answer(FakeAnswer::withStatus(status, body, contentType));
        const DiagnosticsLogCapture diagnostics(u"maloja_api.cpp"_qs);
        const Settled<void> outcome = f.run(f.api.submitScrobble(f.base(), u"k"_qs, fullPayload()));
        // A web page must end the submission at the first answer, without a retry.
        QCOMPARE(f.server.requestCount(), 1);
        checkWebPageFailure<MalojaError>(outcome, diagnostics, u"Scrobble submission failed: "_qs);
    }

    void offlineServiceIsRetriedThenReported_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
    }

    // The server never recovers, so every attempt meets the same status and the last failure is
    // the one reported.
    void offlineServiceIsRetriedThenReported()
    {
        QFETCH(int, status);
        Fixture f;
        f.server.route("POST", kPath).answerByDefault(FakeAnswer::text("busy", status));
        const Settled<void> outcome = f.run(f.api.submitScrobble(f.base(), u"k"_qs, fullPayload()));
        QCOMPARE(outcome.errorAs<MalojaError>()->kind(), MalojaError::Kind::serviceOffline);
        // Publishing waits for the service to come back instead of counting an attempt.
        QVERIFY(outcome.errorAs<MalojaError>()->isTransient());
        // One first attempt and four retries. The waits double from 3 seconds and add up to 45,
        // all of it on the test clock.
        QCOMPARE(f.server.requestCount(), 5);
        QCOMPARE(outcome.waits, (QList<Duration> { 3s, 6s, 12s, 24s }));
    }

    void requestsTimeOutAfter20Seconds()
    {
        Fixture f;
        f.server.route("POST", kPath).answer(FakeAnswer::stalled());
        auto state = std::make_shared<Settled<void>>();
        // The task is started without the helper that moves the clock, because the test has to
        // look at the pending deadline before time passes.
        QCoro::Task<void> runner
            = testing::web_service_detail::settleInto(f.api.submitScrobble(f.base(), u"k"_qs, fullPayload()), state);
        // Both conditions matter: the request has reached the server, and the one sleeper on the
        // clock is its time limit.
        QVERIFY(QTest::qWaitFor([&] { return f.server.requestCount() == 1 && f.clock->sleeperCount() == 1; }, 10000));
        QCOMPARE(*f.clock->nextDeadline() - f.clock->now(), Duration(20s));
        f.clock->advance(20s);
        // The clock is not moved again, so the task can finish only if a timeout is not retried; a
        // retry would first wait on the clock.
        QVERIFY(QTest::qWaitFor([&] { return state->done; }, 10000));
        const std::optional<MalojaError> error = state->errorAs<MalojaError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), MalojaError::Kind::networkError);
        // A timeout is transient, like an offline service.
        QVERIFY(error->isTransient());
        f.server.release();
    }

    void unreachableServerIsANetworkError()
    {
        // Needs no fake server, so it builds the clock and the API directly, with the default gate
        // and jitter.
        auto clock = std::make_shared<TestClock>();
        MalojaAPI api(clock);
        const Settled<void> outcome = runOnClock(
            api.submitScrobble(FakeHttpServer::closedPortUrl().toString(), u"k"_qs, fullPayload()), *clock);
        const std::optional<MalojaError> error = outcome.errorAs<MalojaError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), MalojaError::Kind::networkError);
        QVERIFY(error->message().startsWith(u"Network error: "_qs));
        // The expected error is built from a timeout with an empty URL, while the real one comes
        // from a closed port. They must still be equal, so the cause and the address must not
        // count in the comparison.
        QCOMPARE(*error, MalojaError::networkError(HttpError::transport(UrlErrorCode::timedOut, QUrl())));
    }
};

TUNESTEAD_TEST(MalojaAPITest)
#include "maloja_api_test.moc"
