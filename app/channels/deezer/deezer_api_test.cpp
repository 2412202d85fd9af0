/*
 * Runs look-ups against a fake HTTP server on a test clock and checks the result, the error, the
 * number of requests, the waits and the log lines. DeezerFixture connects server, clock and jitter
 * to a DeezerAPI, settle records how a task ended in an Outcome, and lookUp moves the clock
 * forward until that has happened. The two cancellation tests call settle themselves, because they
 * have to step in while the look-up is still under way. A LogCapture must exist before the look-up
 * starts, or its first line is missed.
 */
#include "app/channels/deezer/deezer_api.h"
#include "kit/async/clock.h"
#include "kit/http/jittered_retry_policy.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"

#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

// Milliseconds of real time, not of the test clock: the limit for waiting on the local server
// before a test gives up.
constexpr int kLocalIoWait = 10000;
// Letters and digits only, so percent-encoding leaves it unchanged and route can use the plain
// text as the path.
const QString kISRC = QStringLiteral("GBUM71029604");
// The hex letters are lower case on purpose: the log prefix is expected in upper case, so a
// missing conversion would show.
const QUuid kTrackID(QStringLiteral("{6f1c2a3b-0000-4000-8000-00000000abcd}"));

/// Lines written under the DeezerAPI category while it lives.
class LogCapture
{
public:
    // Starts from an empty list, because the list is static and would still hold the lines of an
    // earlier capture. For the same reason two captures must not overlap.
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Puts the earlier handler back, so messages after the test take their usual way again.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Messages of other categories are dropped, not passed on, while the capture is installed.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // The category can be null, hence the check. Comparing the end of the name leaves out the
        // bundle identifier in front of it.
        if (context.category && QByteArray(context.category).endsWith(".DeezerAPI"))
            s_lines << message;
    }
    // Static because qInstallMessageHandler takes a plain function pointer, which cannot carry an
    // object.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// How a look-up ended. With done set and the result, the error and cancelled all unset, the track
// was not found; with done still false, the look-up did not end in time.
struct Outcome
{
    bool done = false;
    std::optional<DeezerTrackResult> result;
    std::optional<DeezerError> error;
    bool cancelled = false;
    QList<Duration> waits;
};

// Owns the task and a share of the outcome, so both last as long as the coroutine. An exception of
// another type is not caught: done then stays false and the test fails on its time limit.
QCoro::Task<void> settle(QCoro::Task<std::optional<DeezerTrackResult>> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->result = co_await std::move(task);
    } catch (const DeezerError &error) {
        outcome->error = error;
    } catch (const CancelledError &) {
        outcome->cancelled = true;
    }
    outcome->done = true;
}

struct DeezerFixture
{
    FakeHttpServer server;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    double jitter = 0;
    std::unique_ptr<DeezerAPI> api;

    DeezerFixture()
    {
        // Reads the member at the time of the call, so a test can set jitter after the fixture has
        // been built.
        const JitterSource source = [this] { return jitter; };
        // The 20 seconds are the request time-out, and lookUp tells time-outs from retry waits by
        // this very figure, so the two must change together. Status 429 is not among the retried
        // ones, which the row for it in answers_data relies on.
        api = std::make_unique<DeezerAPI>(makeHTTPSession(20s, *clock), server.baseUrl().toString(),
            JitteredRetryPolicy::background({ 408, 500, 502, 503, 504 }, source), clock, source);
    }

    ~DeezerFixture()
    {
        // Time-out watchers of finished requests end once the clock is gone and events run.
        api.reset();
        // The API holds a share of the clock too, so it has to go first for this to release the
        // clock.
        clock.reset();
        TestClock::drainPostedWork();
    }

    // Serves the path of kISRC only; a test that looks up another ISRC needs a route of its own.
    FakeRoute &route() { return server.route("GET", "/track/isrc:" + kISRC.toLatin1()); }

    /// Runs one look-up to its end; each wait on the clock other than a request's time-out is
    /// passed at once and recorded.
    Outcome lookUp(std::optional<QUuid> trackID = kTrackID, const QString &isrc = kISRC)
    {
        auto outcome = std::make_shared<Outcome>();
        QCoro::Task<void> running = settle(api->lookupTrack(isrc, trackID), outcome);
        while (!outcome->done) {
            const bool moved = QTest::qWaitFor(
                [&] {
                    // A running request also sleeps on the clock, with its deadline 20 seconds
                    // ahead, and must not be hurried. A single sleeper with another distance is a
                    // wait between retries. The delays used in these tests, such as 19.2 and 24
                    // seconds, avoid 20, which would be taken for a time-out.
                    return outcome->done
                        || (clock->sleeperCount() == 1 && *clock->nextDeadline() - clock->now() != 20s);
                },
                kLocalIoWait);
            // When the time limit runs out, done is still false, and tests that check it fail
            // there instead of hanging.
            if (!moved || outcome->done)
                break;
            const Duration wait = *clock->nextDeadline() - clock->now();
            outcome->waits << wait;
            // Moves the clock by exactly the recorded wait, so the retry wakes at its deadline and
            // no later.
            clock->advance(wait);
        }
        TestClock::drainPostedWork();
        return *outcome;
    }
};

// The identifier and the link are fixed to those in kTrackFields and kPlainTrack, so a test states
// only the parts that vary.
DeezerTrackResult track(std::optional<int> year, std::optional<QString> album, std::optional<QUrl> artwork)
{
    return { 3135556, QUrl(QStringLiteral("https://www.deezer.com/track/3135556")), year, album, artwork };
}

const QUrl kCover(QStringLiteral("https://e-cdns-images.dzcdn.net/images/cover/xl.jpg"));

// An open fragment: the rows put a brace in front and add one of the tails below, each of which
// begins with a comma and closes the object.
const QByteArray kTrackFields
    = R"json("id": 3135556, "link": "https://www.deezer.com/track/3135556", "title": "Harder", "duration": 224)json";
const QByteArray kDatedAlbum
    = R"json(, "release_date": "2019-05-03", "album": {"title": "Discovery", "cover_xl": "https://e-cdns-images.dzcdn.net/images/cover/xl.jpg"}})json";
const QByteArray kAlbumWithoutCover = R"json(, "album": {"title": "Discovery"}})json";
const QByteArray kEmptyDate = R"json(, "release_date": ""})json";
// The year is expected to be 2019 here: the hyphen in front does not hide it.
const QByteArray kDateAfterHyphen = R"json(, "release_date": "-2019-05"})json";
// Zeros are expected to count as year 0, not as a missing year, and a null album as no album.
const QByteArray kZeroDate = R"json(, "release_date": "0000-00-00", "album": null})json";
const QByteArray kNoID = R"json({"link": "https://www.deezer.com/track/1"})json";
const QByteArray kNoLink = R"json({"id": 1})json";
const QByteArray kUnknownISRC = R"json({"error": {"type": "DataException", "message": "no data", "code": 800}})json";
const QByteArray kOtherCode = R"json({"error": {"code": 12}})json";
const QByteArray kNoCode = R"json({"error": {"message": "Oops"}})json";
const QByteArray kIDAsText = R"json({"id": "3135556", "link": "https://www.deezer.com/track/1"})json";
const QByteArray kIDWithFraction = R"json({"id": 1.5, "link": "https://www.deezer.com/track/1"})json";
const QByteArray kAlbumAsText = R"json({"id": 1, "link": "https://x/1", "album": "Discovery"})json";
// The title does not appear in the result, yet a wrong type for it still makes the whole answer
// undecodable.
const QByteArray kTitleAsNumber = R"json({"id": 1, "link": "https://x/1", "title": 7})json";
const QByteArray kQuotaExceeded
    = R"json({"error": {"type": "Exception", "message": "Quota limit exceeded", "code": 4}})json";
const QByteArray kRateLimited = R"json({"error": {"code": 4}})json";
const QByteArray kPlainTrack = R"json({"id": 3135556, "link": "https://www.deezer.com/track/3135556"})json";

} // namespace

class DeezerAPITest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<std::optional<DeezerTrackResult>>("result");
        QTest::addColumn<std::optional<DeezerError>>("error");
        // How many requests the server must have seen, which separates failures that are retried
        // from those that end at once.
        QTest::addColumn<int>("requests");

        using R = std::optional<DeezerTrackResult>;
        using E = std::optional<DeezerError>;
        const QByteArray link = kTrackFields;
        QTest::newRow("found") << FakeAnswer::json("{" + link + kDatedAlbum)
                               << R(track(2019, QStringLiteral("Discovery"), kCover)) << E() << 1;
        QTest::newRow("album without cover") << FakeAnswer::json("{" + link + kAlbumWithoutCover)
                                             << R(track({}, QStringLiteral("Discovery"), {})) << E() << 1;
        QTest::newRow("no album, empty date")
            << FakeAnswer::json("{" + link + kEmptyDate) << R(track({}, {}, {})) << E() << 1;
        QTest::newRow("date after a hyphen")
            << FakeAnswer::json("{" + link + kDateAfterHyphen) << R(track(2019, {}, {})) << E() << 1;
        QTest::newRow("year of zeros") << FakeAnswer::json("{" + link + kZeroDate) << R(track(0, {}, {})) << E() << 1;
        // Here and in the next row both the result and the error are empty: an incomplete track
        // means not found, not a failure.
        QTest::newRow("no id") << FakeAnswer::json(kNoID) << R() << E() << 1;
        QTest::newRow("no link") << FakeAnswer::json(kNoLink) << R() << E() << 1;
        QTest::newRow("isrc unknown in the body")
            << FakeAnswer::json(kUnknownISRC) << R() << E(DeezerError::isrcNotFound()) << 1;
        QTest::newRow("other in-body code") << FakeAnswer::json(kOtherCode) << R()
                                            << E(DeezerError::apiError(12, QStringLiteral("Unknown error"))) << 1;
        QTest::newRow("in-body error without code")
            << FakeAnswer::json(kNoCode) << R() << E(DeezerError::apiError(0, QStringLiteral("Oops"))) << 1;
        QTest::newRow("HTTP 404") << FakeAnswer::withStatus(404) << R() << E(DeezerError::isrcNotFound()) << 1;
        // The same error kind as a rate limit in the body, but a status 429 ends the look-up after
        // one request, while code 4 leads to waits and retries.
        QTest::newRow("HTTP 429 is not retried")
            << FakeAnswer::withStatus(429) << R() << E(DeezerError::rateLimitExceeded()) << 1;
        QTest::newRow("HTTP 403") << FakeAnswer::withStatus(
            403) << R() << E(DeezerError::apiError(403, QStringLiteral("Response status code was unacceptable: 403.")))
                                  << 1;
        // Five requests are the first one and four retries by the HTTP policy. The in-body retries
        // play no part, since a failed request leaves the loop.
        QTest::newRow("HTTP 503 after the policy's retries")
            << FakeAnswer::withStatus(503) << R() << E(DeezerError::serviceOffline()) << 5;
    }
    void answers()
    {
        QFETCH(FakeAnswer, answer);
        QFETCH(std::optional<DeezerTrackResult>, result);
        QFETCH(std::optional<DeezerError>, error);
        QFETCH(int, requests);
        DeezerFixture fixture;
        // Given as the default so that it also answers repeated requests, which the 503 row needs.
        fixture.route().answerByDefault(answer);

        const Outcome outcome = fixture.lookUp();

        QVERIFY(outcome.done);
        QCOMPARE(outcome.result, result);
        QCOMPARE(outcome.error, error);
        QCOMPARE(fixture.server.requestCount(), requests);
        QCOMPARE(fixture.server.requests().at(0).target, "/track/isrc:" + kISRC.toLatin1());
    }

    void undecodableAnswersAreAPIErrors_data()
    {
        QTest::addColumn<QByteArray>("body");
        // An identifier in quotes is refused, although its digits would make a valid number.
        QTest::newRow("id as text") << QByteArray(kIDAsText);
        QTest::newRow("id with a fraction") << QByteArray(kIDWithFraction);
        QTest::newRow("album as text") << QByteArray(kAlbumAsText);
        QTest::newRow("unused title of the wrong type") << QByteArray(kTitleAsNumber);
        QTest::newRow("not JSON") << QByteArray("<html>");
        QTest::newRow("an array") << QByteArray("[]");
    }
    void undecodableAnswersAreAPIErrors()
    {
        QFETCH(QByteArray, body);
        DeezerFixture fixture;
        fixture.route().answer(FakeAnswer::json(body));
        const Outcome outcome = fixture.lookUp();
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), DeezerError::Kind::apiError);
        // The code -1 shows that the failure came from decoding and not from an error object in
        // the body, where a missing code gives 0. The message is left unchecked.
        QCOMPARE(outcome.error->code(), -1);
    }

    void inBodyRateLimitsAreRetriedFourTimes_data()
    {
        QTest::addColumn<double>("jitter");
        QTest::addColumn<QList<Duration>>("waits");
        // The delays double from 3 seconds. The jitter shifts each by up to a fifth, so 3 seconds
        // become 3.6 in the next row and 2.4 in the one after it.
        QTest::newRow("no jitter") << 0.0 << QList<Duration> { 3s, 6s, 12s, 24s };
        QTest::newRow("most jitter up") << 1.0 << QList<Duration> { 3600ms, 7200ms, 14400ms, 28800ms };
        QTest::newRow("most jitter down") << -1.0 << QList<Duration> { 2400ms, 4800ms, 9600ms, 19200ms };
    }
    void inBodyRateLimitsAreRetriedFourTimes()
    {
        QFETCH(double, jitter);
        QFETCH(QList<Duration>, waits);
        DeezerFixture fixture;
        fixture.jitter = jitter;
        fixture.route().answerByDefault(FakeAnswer::json(kQuotaExceeded));
        LogCapture log;

        const Outcome outcome = fixture.lookUp();

        QCOMPARE(outcome.error, std::optional<DeezerError>(DeezerError::rateLimitExceeded()));
        // One first request and four retries; the fifth refusal ends the look-up.
        QCOMPARE(fixture.server.requestCount(), 5);
        QCOMPARE(outcome.waits, waits);
        const QString prefix = u'[' + kTrackID.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("] ");
        // Four refusals announce a retry and the fifth reports the failure, so the list also
        // proves that no wait follows the last attempt.
        QCOMPARE(log.lines(),
            (QStringList { prefix + QStringLiteral("Looking up track on Deezer"),
                prefix + QStringLiteral("Deezer in-body error, will retry: rateLimitExceeded"),
                prefix + QStringLiteral("Deezer in-body error, will retry: rateLimitExceeded"),
                prefix + QStringLiteral("Deezer in-body error, will retry: rateLimitExceeded"),
                prefix + QStringLiteral("Deezer in-body error, will retry: rateLimitExceeded"),
                prefix + QStringLiteral("Deezer lookup failed (in-body error): rateLimitExceeded") }));
    }

    void aFourthRetryThatSucceedsGivesTheTrack()
    {
        DeezerFixture fixture;
        const FakeAnswer limited = FakeAnswer::json(kRateLimited);
        // The answers are used in the order given, so the track comes with the last attempt that
        // is still allowed. One retry fewer and this look-up would fail.
        fixture.route().answer(limited).answer(limited).answer(limited).answer(limited).answer(
            FakeAnswer::json(kPlainTrack));
        const Outcome outcome = fixture.lookUp();
        QCOMPARE(outcome.result, std::optional<DeezerTrackResult>(track({}, {}, {})));
        QCOMPARE(fixture.server.requestCount(), 5);
    }

    void logLinesWithoutATrackCarryTheISRC()
    {
        DeezerFixture fixture;
        fixture.route().answer(FakeAnswer::json(kPlainTrack));
        LogCapture log;
        // No track identifier is passed, so the ISRC has to take its place in the prefix.
        fixture.lookUp(std::nullopt);
        QCOMPARE(log.lines(),
            (QStringList { QStringLiteral("[GBUM71029604] Looking up track on Deezer"),
                QStringLiteral(
                    "[GBUM71029604] Found on Deezer: id=3135556, url=https://www.deezer.com/track/3135556") }));
    }

    void anISRCCannotLeaveItsPathSegment()
    {
        DeezerFixture fixture;
        const QUrl url = fixture.api->trackURL(QStringLiteral("../../user/1?x=y"));
        // The dots stay as they are, but with the slashes encoded they no longer form steps up the
        // path. The encoded question mark leaves the query empty.
        QCOMPARE(url.path(QUrl::FullyEncoded), QStringLiteral("/track/isrc:..%2F..%2Fuser%2F1%3Fx%3Dy"));
        QVERIFY(url.query().isEmpty());
    }

    void cancellingDuringAnInBodyWaitEndsQuietly()
    {
        DeezerFixture fixture;
        fixture.route().answerByDefault(FakeAnswer::json(kRateLimited));
        CancellationSource source;
        auto outcome = std::make_shared<Outcome>();
        LogCapture log;
        QCoro::Task<void> running = settle(fixture.api->lookupTrack(kISRC, kTrackID, source.token()), outcome);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The second log line is the retry notice, so together with the single sleeper it
                // places the look-up in the wait between retries and not in the request, which
                // sleeps on the clock as well.
                return fixture.clock->sleeperCount() == 1 && fixture.server.requestCount() == 1
                    && log.lines().size() == 2;
            },
            kLocalIoWait));
        source.cancel();
        QVERIFY(QTest::qWaitFor([&] { return outcome->done; }, kLocalIoWait));
        QVERIFY(outcome->cancelled);
        // Still the two lines from before: a cancelled wait adds no failure line, unlike the
        // cancelled request in the next test.
        QCOMPARE(log.lines().size(), 2);
    }

    void cancellingARunningRequestIsAFailedLookup()
    {
        DeezerFixture fixture;
        // The request stays open and the clock is not moved, so neither an answer nor the time-out
        // can end the look-up before the cancellation does.
        fixture.route().answer(FakeAnswer::stalled());
        CancellationSource source;
        auto outcome = std::make_shared<Outcome>();
        LogCapture log;
        QCoro::Task<void> running = settle(fixture.api->lookupTrack(kISRC, kTrackID, source.token()), outcome);
        QVERIFY(QTest::qWaitFor([&] { return fixture.server.requestCount() == 1; }, kLocalIoWait));
        source.cancel();
        QVERIFY(QTest::qWaitFor([&] { return outcome->done; }, kLocalIoWait));
        // The cancellation reaches the look-up as a failure of its request, so it ends in a
        // DeezerError and cancelled stays false.
        QCOMPARE(outcome->error, std::optional<DeezerError>(DeezerError::apiError(-1, QStringLiteral("cancelled"))));
        QVERIFY(log.lines().last().endsWith(
            QStringLiteral("Deezer lookup failed: apiError(code: -1, message: \"cancelled\")")));
        // Lets go of the stalled answer once the checks are done.
        fixture.server.release();
    }

    // These are the texts of message, which differ from the plainForm used in the log: there the
    // first error would begin with apiError and name its code and message.
    void errorTexts_data()
    {
        QTest::addColumn<DeezerError>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("api") << DeezerError::apiError(4, QStringLiteral("Quota"))
                             << QStringLiteral("Deezer API error 4: Quota");
        QTest::newRow("isrc") << DeezerError::isrcNotFound() << QStringLiteral("ISRC not found in Deezer");
        QTest::newRow("rate") << DeezerError::rateLimitExceeded() << QStringLiteral("Deezer rate limit exceeded");
        QTest::newRow("offline") << DeezerError::serviceOffline()
                                 << QStringLiteral("Deezer service is temporarily unavailable");
    }
    void errorTexts()
    {
        QFETCH(DeezerError, error);
        QFETCH(QString, message);
        QCOMPARE(error.message(), message);
    }
};

TUNESTEAD_TEST(DeezerAPITest)
#include "deezer_api_test.moc"
