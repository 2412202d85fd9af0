/*
 * Runs the HTTP session against a fake server on the local machine and a clock that moves when a
 * test advances it, so that time-outs and retry waits of many seconds pass in moments. A test
 * scripts the server's answers on a route, starts a send and waits on real local I/O for a known
 * state, such as a request held by the server. It then moves the clock, and finally compares the
 * outcome with what the server recorded. Advancing the clock before that state is reached would
 * race with the network, so the waits and the advances must keep their order. Other tests check
 * status validation and JSON decoding on hand-made responses, without a server.
 */
#include "kit/http/http_session.h"
#include "kit/http/http_test_support.h"
#include "kit/async/spawn.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Lets the enum travel through QVariant as a data column of `rejectsUnusableUrls`. The macro
// specialises a template and has to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(tunestead::UrlErrorCode)

namespace {

// 429 is left out on purpose of the retry rows: `statusRetries` expects a 429 to be sent once, for
// GET and for POST. Adding a status here changes what both presets retry in these tests.
const QSet<int> kRetryableStatuses { 408, 500, 502, 503, 504 };
// Typed as qint64 so that a product such as `4 * mib` has the type of the data columns it is
// streamed into; QtTest checks each value of a row against its column's type.
constexpr qint64 mib = 1024 * 1024;

// Members are built from top to bottom and destroyed in reverse. The session takes a reference to
// `clock`, so the clock must stay declared before it: it then exists when the session is made and
// is still there when the session goes.
struct Fixture
{
    // Goes through `makeHTTPSession`, as the web-service clients do, so the tests using it also
    // cover the answer limit a client gets without asking.
    explicit Fixture(Duration timeout = 20s)
        : session(makeHTTPSession(timeout, clock))
    {
    }
    // Calls the session's constructor directly, because `makeHTTPSession` has no parameter for the
    // answer limit.
    Fixture(Duration timeout, qint64 answerLimit)
        : session(timeout, clock, answerLimit)
    {
    }

    TestClock clock;
    FakeHttpServer server;
    HttpSession session;

    /// Waits (on local I/O only) until the send sleeps before a retry or has ended. The retry wait
    /// is the one sleeper on the clock that is not a request time-out.
    bool waitForRetryWaitOrEnd(const Sending &sending) const
    {
        // The predicate is tried again while the event loop runs, which is what lets replies and
        // coroutines make progress. The result is false if neither state is reached within
        // `kLocalIoWait`.
        return QTest::qWaitFor(
            [&] {
                // The sleeper count is tested first, so the optional deadline is read only when
                // there is one. A lone sleeper due in exactly the request time-out counts as a
                // running attempt, any other as a retry wait. With 20 s, a wait of 3 s is
                // recognised but one of 20 s would not be. Advancing the clock part-way through an
                // attempt also breaks the distinction, as the remaining time then differs from the
                // time-out.
                return sending.isDone()
                    || (clock.sleeperCount() == 1 && *clock.nextDeadline() - clock.now() != session.requestTimeout());
            },
            kLocalIoWait);
    }

    /// Lets every retry wait pass on the test clock until the send ends; answers the waits.
    QList<Duration> runToEnd(const Sending &sending)
    {
        // The limit of 20 waits stops a send that retries without end, and a wait that runs out of
        // real time ends the loop too. Callers therefore check `isDone()` themselves before they
        // read the outcome.
        QList<Duration> waits;
        while (waitForRetryWaitOrEnd(sending) && !sending.isDone() && waits.size() < 20) {
            // The deadline is absolute, so the wait is what remains from now. Advancing by exactly
            // that much wakes the sleeper without eating into the next attempt's time-out.
            const Duration wait = *clock.nextDeadline() - clock.now();
            waits << wait;
            clock.advance(wait);
        }
        return waits;
    }
};

// Any name other than "action" yields the background preset, so a misspelt name would not fail
// here. The default jitter of 0.0 makes the waits exact: 1, 2, 4 s for action and 3, 6, 12, 24 s
// for background.
JitteredRetryPolicy presetNamed(
    const QString &name, JitterSource jitter = [] { return 0.0; })
{
    return name == u"action" ? JitteredRetryPolicy::action(kRetryableStatuses, std::move(jitter))
                             : JitteredRetryPolicy::background(kRetryableStatuses, std::move(jitter));
}

// An empty name leaves `retryPolicy` untouched, which is how the rows "without a policy" and
// "without retries" get a send that makes a single attempt.
HttpRequestOptions withPolicy(const QString &preset)
{
    HttpRequestOptions options;
    if (!preset.isEmpty())
        options.retryPolicy = presetNamed(preset);
    return options;
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in `_data` fills the table for the slot
// of the same name, which then runs once per row and reads its columns with QFETCH. Column names
// and types have to agree between the two, since they are matched only at run time.
class HttpSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Work a test cancelled resumes from the event loop: let it end before the test's locals go.
    void cleanup() { TestClock::drainPostedWork(); }

    // `uncapped` holds the waits in seconds before jitter, one fewer than `sends`, because no wait
    // follows the last attempt: action waits 1, 2, 4 s between four sends.
    void persistentServiceUnavailable_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("systemRandom");
        QTest::addColumn<double>("u");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QList<double>>("uncapped");

        const QList<double> action { 1, 2, 4 };
        const QList<double> background { 3, 6, 12, 24 };
        // The ends and the middle of the jitter range. The expected factor is 1 + 0.2 * u, so -1
        // gives 0.8, 0 gives 1 and 1 gives 1.2.
        for (double u : { -1.0, 0.0, 1.0 }) {
            const QByteArray jitter = "U=" + QByteArray::number(u);
            QTest::newRow(QByteArray("action, " + jitter).constData())
                << QStringLiteral("action") << false << u << 4 << action;
            QTest::newRow(QByteArray("background, " + jitter).constData())
                << QStringLiteral("background") << false << u << 5 << background;
        }
        // With `systemRandom` set the test ignores `u`, and the 0.0 merely fills the column. The
        // waits can't be foretold in these rows, so they are checked against a range.
        QTest::newRow("action, system random") << QStringLiteral("action") << true << 0.0 << 4 << action;
        QTest::newRow("background, system random") << QStringLiteral("background") << true << 0.0 << 5 << background;
    }

    void persistentServiceUnavailable()
    {
        QFETCH(QString, preset);
        QFETCH(bool, systemRandom);
        QFETCH(double, u);
        QFETCH(int, sends);
        QFETCH(QList<double>, uncapped);

        // A time-out longer than any retry wait keeps the two apart on the clock.
        Fixture f(60s);
        // Every attempt meets a 503, so the policy runs out. The send then has to answer the last
        // 503 as a response, not throw.
        f.server.route("GET", "/feed").answerByDefault(FakeAnswer::text("busy", 503));
        HttpRequestOptions options;
        options.retryPolicy = systemRandom ? presetNamed(preset, systemJitter) : presetNamed(preset, [u] { return u; });
        Sending sending(f.session, HttpRequest::get(f.server.url("/feed")), options);

        QList<Duration> waits;
        // Written out instead of calling `runToEnd`, because the request count is checked at every
        // wait. The limit of 10 is well above the four waits of the longest row, so surplus
        // retries still show up in the counts below.
        while (f.waitForRetryWaitOrEnd(sending) && !sending.isDone() && waits.size() < 10) {
            // Checked before the wait is added: at the first wait the list is empty and one
            // request must have arrived. It shows that each wait lies between two attempts and
            // that nothing is sent during it.
            QCOMPARE(f.server.requestCount(), waits.size() + 1);
            const Duration wait = *f.clock.nextDeadline() - f.clock.now();
            waits << wait;
            f.clock.advance(wait);
        }

        QVERIFY2(sending.isDone(), qPrintable(describe(sending.outcome())));
        QVERIFY(sending.outcome().response);
        QCOMPARE(sending.outcome().response->statusCode, 503);
        QCOMPARE(f.server.requestCount(), sends);
        // A failed QCOMPARE returns from the test, so past this line `waits` is as long as
        // `uncapped` and the index in the loop stays within both lists.
        QCOMPARE(waits.size(), sends - 1);
        for (qsizetype i = 0; i < waits.size(); ++i) {
            const double milliseconds = double(waits[i].count());
            if (systemRandom) {
                // Seconds times 800 and 1200 are 80% and 120% of the wait in milliseconds, with 1
                // ms either way for rounding. A 24 s wait may take 19199 to 28801 ms. That range
                // includes 20 s, hence the longer time-out of this fixture.
                QVERIFY2(milliseconds >= uncapped[i] * 800 - 1 && milliseconds <= uncapped[i] * 1200 + 1,
                    qPrintable(QStringLiteral("wait %1 ms for %2 s").arg(milliseconds).arg(uncapped[i])));
            } else {
                // For 24 s and u = 1 this is 24 * 1.2 * 1000 = 28800 ms. Rounding to the nearest
                // whole number absorbs the floating-point error that a plain cast would turn into
                // a millisecond too few.
                QCOMPARE(qint64(milliseconds), std::llround(uncapped[i] * (1 + 0.2 * u) * 1000));
            }
        }
    }

    // Each attempt costs two moves of the clock: 20 s until it times out, then the retry wait. The
    // fifth time-out exhausts the policy and comes out as the error.
    void persistentTimeOutUnderTheBackgroundPreset()
    {
        Fixture f(20s);
        f.server.route("GET", "/artwork").answerByDefault(FakeAnswer::stalled());
        Sending sending(
            f.session, HttpRequest::get(f.server.url("/artwork")), withPolicy(QStringLiteral("background")));

        QList<qint64> waits;
        for (int send = 1; send <= 5; ++send) {
            // The clock may move only once this attempt has reached the server. Asking for exactly
            // one held answer also makes sure that the stalled answer of the attempt before is
            // gone.
            QVERIFY(QTest::qWaitFor(
                [&] { return f.server.requestCount() == send && f.server.heldCount() == 1; }, kLocalIoWait));
            f.clock.advance(20s);
            // The retry waits of 3, 6, 12 and 24 s all differ from the 20 s time-out, so the
            // helper can tell them from a running attempt.
            QVERIFY(f.waitForRetryWaitOrEnd(sending));
            // After the fifth time-out no sleeper is expected, so the loop has to end before the
            // deadline is read. That leaves four waits for five sends.
            if (sending.isDone())
                break;
            const Duration wait = *f.clock.nextDeadline() - f.clock.now();
            waits << wait.count();
            f.clock.advance(wait);
        }

        QVERIFY(sending.isDone());
        QCOMPARE(f.server.requestCount(), 5);
        // The extra parentheses keep the commas of the list from being taken as separators of
        // macro arguments.
        QCOMPARE(waits, (QList<qint64> { 3000, 6000, 12000, 24000 }));
        QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
        QVERIFY(sending.outcome().error->isTimedOut());
    }

    // A status in the retryable set is retried for POST as well as for GET. `finalStatus` tells
    // which answer the caller got: 200 can only come from the second send, as the first is
    // answered with `status`.
    void statusRetries_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("sends");
        QTest::addColumn<int>("finalStatus");

        QTest::newRow("GET 429 is sent once") << QByteArray("GET") << 429 << 1 << 429;
        QTest::newRow("POST 429 is sent once") << QByteArray("POST") << 429 << 1 << 429;
        QTest::newRow("POST 404 is not retried") << QByteArray("POST") << 404 << 1 << 404;
        QTest::newRow("POST 401 is not retried") << QByteArray("POST") << 401 << 1 << 401;
        QTest::newRow("POST 500 is retried") << QByteArray("POST") << 500 << 2 << 200;
        QTest::newRow("POST 408 is retried") << QByteArray("POST") << 408 << 2 << 200;
        QTest::newRow("GET 503 is retried") << QByteArray("GET") << 503 << 2 << 200;
    }

    void statusRetries()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(int, sends);
        QFETCH(int, finalStatus);

        Fixture f;
        // The first request gets the status under test and later ones succeed, so an unwanted
        // retry would change both the final status and the request count.
        f.server.route(method, "/submit")
            .answer(FakeAnswer::json("{\"error\": 1}", status))
            .answerByDefault(FakeAnswer::json("{\"ok\": true}"));
        HttpRequest request = method == "GET" ? HttpRequest::get(f.server.url("/submit"))
                                              : HttpRequest::post(f.server.url("/submit"), "application/json", "{}");
        Sending sending(f.session, request, withPolicy(QStringLiteral("background")));
        f.runToEnd(sending);

        QVERIFY(sending.isDone());
        QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));
        QCOMPARE(sending.outcome().response->statusCode, finalStatus);
        QCOMPARE(f.server.requestCount(), sends);
        // A retry must carry the whole body again, not one already used up by the first attempt.
        for (const RecordedRequest &recorded : f.server.requests())
            QCOMPARE(recorded.body, request.body);
    }

    // When a connection breaks, the client can't know whether the server has acted on the request.
    // GET and PUT may be repeated without changing the result, so they are sent again; a POST
    // could take effect twice and is not.
    void transportFailures_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("drop");
        QTest::addColumn<int>("sends");
        QTest::addColumn<bool>("succeeds");

        // The enum travels through the table as an int and is cast back in the test.
        const int midAnswer = int(FakeAnswer::Drop::midAnswer);
        const int beforeAnswer = int(FakeAnswer::Drop::beforeAnswer);
        QTest::newRow("POST dropped mid-answer is not retried") << QByteArray("POST") << midAnswer << 1 << false;
        // `sends` is compared with what the server received, so a repeat made below the retry
        // policy, by the network stack, would be noticed too.
        QTest::newRow("POST dropped before the answer is not sent again")
            << QByteArray("POST") << beforeAnswer << 1 << false;
        QTest::newRow("GET dropped mid-answer is retried") << QByteArray("GET") << midAnswer << 2 << true;
        QTest::newRow("PUT dropped mid-answer is retried") << QByteArray("PUT") << midAnswer << 2 << true;
    }

    void transportFailures()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, drop);
        QFETCH(int, sends);
        QFETCH(bool, succeeds);

        Fixture f;
        // Starts from the ready-made dropped answer and replaces only the moment of the drop with
        // the row's.
        FakeAnswer dropped = FakeAnswer::droppedMidAnswer();
        dropped.drop = FakeAnswer::Drop(drop);
        f.server.route(method, "/listens").answer(dropped).answerByDefault(FakeAnswer::json("{\"ok\": true}"));
        HttpRequest request = method == "GET"
            ? HttpRequest::get(f.server.url("/listens"))
            : HttpRequest::withBody(method, f.server.url("/listens"), "application/json", "{\"a\":1}");
        Sending sending(f.session, request, withPolicy(QStringLiteral("background")));
        f.runToEnd(sending);

        QVERIFY(sending.isDone());
        QCOMPARE(f.server.requestCount(), sends);
        if (succeeds) {
            QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));
            QCOMPARE(sending.outcome().response->body, QByteArray("{\"ok\": true}"));
        } else {
            // Both moments of the drop have to surface as the same error, so callers need not tell
            // them apart.
            QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
            QCOMPARE(sending.outcome().error->urlError(), UrlErrorCode::networkConnectionLost);
        }
    }

    // A refused connection means that the request never reached a server, so even a POST can be
    // repeated. Compare `transportFailures`, where a POST on a broken connection is sent once.
    void connectionRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QList<qint64>>("waits");

        QTest::newRow("POST under the action preset is retried")
            << QByteArray("POST") << QStringLiteral("action") << QList<qint64> { 1000, 2000, 4000 };
        QTest::newRow("GET under the background preset is retried")
            << QByteArray("GET") << QStringLiteral("background") << QList<qint64> { 3000, 6000, 12000, 24000 };
        QTest::newRow("without a policy it fails at once") << QByteArray("POST") << QString() << QList<qint64> {};
    }

    void connectionRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, preset);
        QFETCH(QList<qint64>, waits);

        Fixture f;
        // No server listens at this address and so no requests can be counted. The waits taken
        // stand in for the number of attempts: three waits mean four attempts.
        const QUrl url = FakeHttpServer::closedPortUrl("/scrobble");
        HttpRequest request = method == "GET" ? HttpRequest::get(url) : HttpRequest::post(url, "text/plain", "x");
        Sending sending(f.session, request, withPolicy(preset));
        const QList<Duration> taken = f.runToEnd(sending);

        QVERIFY(sending.isDone());
        QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
        QCOMPARE(sending.outcome().error->kind(), HttpError::Kind::transport);
        QCOMPARE(sending.outcome().error->urlError(), UrlErrorCode::cannotConnectToHost);
        // Durations are compared as plain millisecond counts, which QtTest can print when they
        // differ.
        QList<qint64> takenMilliseconds;
        for (Duration wait : taken)
            takenMilliseconds << wait.count();
        QCOMPARE(takenMilliseconds, waits);
    }

    // A time-out leaves it open whether the server acted on the request, so the policy repeats the
    // GET but not the POST, as it does for a dropped connection.
    void stalledAnswerTimesOut_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<int>("sends");

        QTest::newRow("GET without retries") << QByteArray("GET") << QString() << 1;
        QTest::newRow("GET under the background preset is retried")
            << QByteArray("GET") << QStringLiteral("background") << 2;
        QTest::newRow("POST under the background preset is not retried")
            << QByteArray("POST") << QStringLiteral("background") << 1;
    }

    void stalledAnswerTimesOut()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, preset);
        QFETCH(int, sends);

        Fixture f(20s);
        f.server.route(method, "/lookup")
            .answer(FakeAnswer::stalled())
            .answerByDefault(FakeAnswer::json("{\"ok\": 1}"));
        HttpRequest request = method == "GET" ? HttpRequest::get(f.server.url("/lookup"))
                                              : HttpRequest::post(f.server.url("/lookup"), "application/json", "{}");
        Sending sending(f.session, request, withPolicy(preset));
        // Makes sure the request is at the server before the clock moves; otherwise the time-out
        // could strike while the connection is still being made.
        QVERIFY(QTest::qWaitFor([&] { return f.server.heldCount() == 1; }, kLocalIoWait));

        // One millisecond short of the limit the send must still be running, and the next one ends
        // the attempt. Together the two steps pin the time-out to exactly 20 s.
        f.clock.advance(20s - 1ms);
        QVERIFY(!sending.isDone());
        f.clock.advance(1ms);
        // Lets the time-out take effect before `runToEnd` looks for a retry wait. In the row that
        // retries, the send isn't done at this point, and the closed connection is the sign to go
        // by.
        QVERIFY(QTest::qWaitFor([&] { return f.server.openConnectionCount() == 0 || sending.isDone(); }, kLocalIoWait));
        f.runToEnd(sending);

        QVERIFY(sending.isDone());
        QCOMPARE(f.server.requestCount(), sends);
        if (sends == 1) {
            QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
            QVERIFY(sending.outcome().error->isTimedOut());
            QCOMPARE(sending.outcome().error->kind(), HttpError::Kind::transport);
            // A time-out must come out as an `HttpError` and not as a cancellation, since callers
            // treat the two differently.
            QVERIFY(!sending.outcome().cancelled);
        } else {
            QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));
            QCOMPARE(sending.outcome().response->statusCode, 200);
        }
    }

    // Both rows run alike up to 1 ms before the restarted time-out expires; then either the rest
    // of the answer or that last millisecond comes.
    void arrivingDataRestartsTheTimeOut_data()
    {
        QTest::addColumn<bool>("moreData");
        QTest::newRow("the rest arrives within 20 s of the last data") << true;
        QTest::newRow("nothing more for 20 s") << false;
    }

    void arrivingDataRestartsTheTimeOut()
    {
        QFETCH(bool, moreData);

        Fixture f(20s);
        FakeAnswer slow = FakeAnswer::json("{\"tracks\": [1, 2, 3]}");
        // The server holds the answer at two points: before anything is sent, and again after 5
        // bytes of the body. Each `release()` lets it go on to the next point, so the second one
        // delivers the rest.
        slow.held = true;
        slow.holdAfterBodyBytes = 5;
        f.server.route("GET", "/tracks").answer(slow);
        Sending sending(f.session, HttpRequest::get(f.server.url("/tracks")));
        QVERIFY(QTest::qWaitFor([&] { return f.server.heldCount() == 1; }, kLocalIoWait));

        // Stays below 20 s, so the attempt is still alive when the first data arrives. That moves
        // the deadline from 20 s to 15 + 20 = 35 s.
        f.clock.advance(15s);
        f.server.release();
        // The head and the first bytes reach the client, which starts the time-out again.
        QVERIFY(QTest::qWaitFor([&] { return f.clock.nextDeadline() == std::optional<Duration>(35s); }, kLocalIoWait));
        // The clock now stands at 34.999 s. Had the data not restarted the time-out, the send
        // would have ended at 20 s.
        f.clock.advance(20s - 1ms);
        QVERIFY(!sending.isDone());

        if (moreData)
            f.server.release();
        else
            f.clock.advance(1ms);
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        if (moreData) {
            QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));
            QCOMPARE(sending.outcome().response->body, QByteArray("{\"tracks\": [1, 2, 3]}"));
        } else {
            QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
            QVERIFY(sending.outcome().error->isTimedOut());
        }
    }

    // `sends` counts the requests that reach the server. A token cancelled beforehand must keep
    // the request from leaving at all, hence 0.
    void cancellation_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("sends");
        QTest::newRow("before sending") << QStringLiteral("before") << 0;
        QTest::newRow("while waiting for the answer") << QStringLiteral("answer") << 1;
        QTest::newRow("while waiting to retry") << QStringLiteral("retry") << 1;
    }

    void cancellation()
    {
        QFETCH(QString, when);
        QFETCH(int, sends);

        Fixture f;
        // The retry row needs an answer that the policy retries; the others need one that never
        // finishes, so that the send can't end before it is cancelled.
        f.server.route("POST", "/post")
            .answer(when == u"retry" ? FakeAnswer::text("busy", 503) : FakeAnswer::stalled())
            .answerByDefault(FakeAnswer::json("{}"));
        CancellationSource source;
        HttpRequestOptions options = withPolicy(QStringLiteral("background"));
        options.cancellation = source.token();
        if (when == u"before")
            source.cancel();
        Sending sending(f.session, HttpRequest::post(f.server.url("/post"), "application/json", "{}"), options);

        if (when == u"answer")
            QVERIFY(QTest::qWaitFor([&] { return f.server.heldCount() == 1; }, kLocalIoWait));
        // Makes sure the send is asleep between two attempts. If it had already ended, the
        // cancellation below would prove nothing.
        if (when == u"retry")
            QVERIFY(f.waitForRetryWaitOrEnd(sending) && !sending.isDone());
        // In the "before" row this cancels the same source a second time, and the outcome must be
        // no different.
        source.cancel();
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));

        // Cancellation is reported by an exception of its own, so no `HttpError` may be recorded
        // beside it. A policy that took it for a failure would go on to retry.
        QVERIFY2(sending.outcome().cancelled, qPrintable(describe(sending.outcome())));
        QVERIFY(!sending.outcome().error);
        // An aborted reply closes its connection; no time-out or retry is left waiting.
        if (when == u"answer")
            QVERIFY(QTest::qWaitFor([&] { return f.server.openConnectionCount() == 0; }, kLocalIoWait));
        // Cancelling has to clear the time-out and the retry wait at once. The requests are
        // counted after the clock has run on, so a retry that survived the cancellation would show
        // up as one too many.
        QCOMPARE(f.clock.sleeperCount(), 0);
        f.clock.run();
        QCOMPARE(f.server.requestCount(), sends);
    }

    void aSendThatReturnedLeavesNothingWaiting()
    {
        Fixture f;
        f.server.route("GET", "/ok").answer(FakeAnswer::json("{}"));
        // Tasks may be running already, so the count afterwards is compared with this one and not
        // with zero.
        const int running = spawnedTaskCount();
        const HttpResponse response = waitForTask(f.session.send(HttpRequest::get(f.server.url("/ok"))));
        QCOMPARE(response.statusCode, 200);
        // Not even a time-out watcher still to be resumed from the event loop: on a clock that
        // never moves, one would outlive the request.
        QCOMPARE(spawnedTaskCount(), running);
        QCOMPARE(f.clock.sleeperCount(), 0);
    }

    // An empty body decodes only if the caller lists the response's status as one that may be
    // empty. That is why 200 without a body fails even where the caller allows empty answers: its
    // set holds 204 and 205.
    void decodingAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("callerNeedsBody");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("204 without a body where the caller allows it") << 204 << QByteArray() << false << true;
        QTest::newRow("204 without a body where the caller needs one") << 204 << QByteArray() << true << false;
        QTest::newRow("200 without a body") << 200 << QByteArray() << false << false;
        QTest::newRow("200 with broken JSON") << 200 << QByteArray("{\"listens\": [") << false << false;
        QTest::newRow("200 with JSON") << 200 << QByteArray("{\"listens\": []}") << true << true;
    }

    void decodingAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, callerNeedsBody);
        QFETCH(bool, decodes);

        Fixture f;
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::json(body, status));
        Sending sending(f.session, HttpRequest::post(f.server.url("/1/submit-listens"), "application/json", "{}"),
            withPolicy(QStringLiteral("action")));
        // The clock is never advanced here, so a send that went into a retry wait would not end
        // and this check would fail.
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));
        const HttpResponse &response = *sending.outcome().response;
        QCOMPARE(response.statusCode, status);

        // Stands outside the `try` because both statuses in the table are 2xx and must pass. An
        // error thrown here is then not mistaken for the decoding error expected below.
        validateStatus(response);
        const QSet<int> emptyAllowed = callerNeedsBody ? QSet<int> {} : QSet<int> { 204, 205 };
        try {
            const QJsonDocument document = decodeJson(response, emptyAllowed);
            // Reached only if decoding did not throw, so a row that expects a failure fails here.
            // The `catch` checks the opposite case.
            QVERIFY(decodes);
            // An allowed empty body gives a null document, which is how a caller tells it from an
            // empty object or array.
            QCOMPARE(document.isNull(), body.isEmpty());
        } catch (const HttpError &error) {
            QVERIFY2(!decodes, qPrintable(error.description()));
            QCOMPARE(error.kind(), HttpError::Kind::decoding);
            QCOMPARE(error.statusCode(), status);
        }
        // Decoding happens after the send has returned, so broken JSON can't set off a retry even
        // though a policy was given.
        QCOMPARE(f.server.requestCount(), 1);
    }

    // JSON may escape a surrogate alone; every text read from an answer is whole UTF-16 after.
    void unpairedSurrogatesInAnswersBecomeReplacementCharacters_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The texts of the answer, member names before values, in document order.
        QTest::addColumn<QStringList>("texts");
        const QString replacement(QChar::ReplacementCharacter);
        // The raw string literals keep the backslashes, so it is the JSON parser and not the C++
        // compiler that reads the escapes. A lone half becomes one replacement character and its
        // neighbours stay.
        QTest::newRow("lone high surrogate")
            << QByteArray(R"({"t":"a\ud800b"})") << QStringList { u"t"_qs, u"a"_qs + replacement + u"b"_qs };
        QTest::newRow("lone low surrogate at the end")
            << QByteArray(R"(["x\uDC00"])") << QStringList { u"x"_qs + replacement };
        QTest::newRow("high surrogate at the end") << QByteArray(R"(["\ud83c"])") << QStringList { replacement };
        // The same two halves as in the next row, swapped. A low surrogate followed by a high one
        // forms no pair, so each is replaced by itself.
        QTest::newRow("pair in the wrong order")
            << QByteArray(R"(["\udfb5\ud83c"])") << QStringList { replacement + replacement };
        QTest::newRow("pair kept") << QByteArray(R"(["\ud83c\udfb5"])") << QStringList { u"🎵"_qs };
        QTest::newRow("member name, nested") << QByteArray(R"({"a\ud800":{"b":["\udc00c"]}})")
                                             << QStringList { u"a"_qs + replacement, u"b"_qs, replacement + u"c"_qs };
        QTest::newRow("escaped backslash before u") << QByteArray(R"(["\\ud800"])") << QStringList { u"\\ud800"_qs };
    }

    void unpairedSurrogatesInAnswersBecomeReplacementCharacters()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, texts);
        QJsonParseError error;
        const QJsonDocument document = parseJsonAnswer(body, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QStringList found;
        // Needs a named function type because it calls itself. `toArray()` and `toObject()` give
        // empty containers for values of other kinds, so no check of the type is needed before the
        // loops.
        const std::function<void(const QJsonValue &)> collect = [&](const QJsonValue &value) {
            if (value.isString())
                found << value.toString();
            for (const QJsonValue &element : value.toArray())
                collect(element);
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                // The name is added before its value, as the `texts` column lists them.
                // QJsonObject iterates in the order of its keys, not of the document; the rows
                // stay clear of that by having one member per object.
                found << it.key();
                collect(it.value());
            }
        };
        // A document doesn't convert to a value by itself, so the root is wrapped according to its
        // kind.
        collect(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
        QCOMPARE(found, texts);
        // `decodeJson` has to give the same repaired document as `parseJsonAnswer`, so that
        // callers on either path see the same text.
        HttpResponse response;
        response.statusCode = 200;
        response.body = body;
        QCOMPARE(decodeJson(response), document);
    }

    // Made whole, two names could become one: the answer is refused rather than lose a member.
    void memberNamesThatWouldBecomeOneRefuseTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Two different names in the answer, but each half alone becomes U+FFFD, and an object can
        // hold that name only once.
        QTest::newRow("high and low alone") << QByteArray(R"({"\ud800":1,"\udc00":2})");
        // Only the first name is repaired here. It then collides with one that held the
        // replacement character from the start, so comparing the repaired names with each other is
        // not enough.
        QTest::newRow("alone and the replacement character") << QByteArray(R"({"a\ud800":1,"a\ufffd":2})");
        QTest::newRow("nested in an array") << QByteArray(R"([{"x":{"\uDBFF":1,"\uDFFF":2}}])");
    }

    void memberNamesThatWouldBecomeOneRefuseTheAnswer()
    {
        QFETCH(QByteArray, body);
        QJsonParseError error;
        // The answer is refused as a whole, with a null document and Qt's own error code for bad
        // escapes, although each escape on its own could be repaired.
        QVERIFY(parseJsonAnswer(body, &error).isNull());
        QCOMPARE(error.error, QJsonParseError::IllegalEscapeSequence);
        HttpResponse response;
        response.statusCode = 200;
        response.body = body;
        // Cleared only in the `catch`, so a `decodeJson` that returns normally leaves it true and
        // fails the last check.
        bool decodes = true;
        try {
            decodeJson(response);
        } catch (const HttpError &refused) {
            decodes = false;
            QCOMPARE(refused.kind(), HttpError::Kind::decoding);
        }
        QVERIFY(!decodes);
    }

    // An announced body can be refused by its Content-Length, an unannounced one only by counting
    // the bytes as they come. The rows cover both, and the exact boundary: 65536 bytes pass and
    // 65537 don't.
    void answerSizeLimit_data()
    {
        QTest::addColumn<QByteArray>("method");
        // 0: the session's limit of 64 KiB.
        QTest::addColumn<qint64>("requestLimit");
        QTest::addColumn<qint64>("bodyBytes");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("succeeds");

        constexpr qint64 kib = 1024;
        QTest::newRow("exactly the session's limit") << QByteArray("GET") << qint64(0) << 64 * kib << true << true;
        QTest::newRow("one byte past it, announced") << QByteArray("GET") << qint64(0) << 64 * kib + 1 << true << false;
        QTest::newRow("one byte past it, unannounced")
            << QByteArray("POST") << qint64(0) << 64 * kib + 1 << false << false;
        // The request's limit of 1 MiB replaces the session's 64 KiB instead of being capped by
        // it, so 512 KiB get through. The next row shows a smaller limit, 1 KiB, taking effect
        // just the same.
        QTest::newRow("a request's larger limit") << QByteArray("GET") << 1024 * kib << 512 * kib << false << true;
        QTest::newRow("a request's smaller limit") << QByteArray("POST") << kib << 2 * kib << true << false;
    }

    void answerSizeLimit()
    {
        QFETCH(QByteArray, method);
        QFETCH(qint64, requestLimit);
        QFETCH(qint64, bodyBytes);
        QFETCH(bool, announced);
        QFETCH(bool, succeeds);

        Fixture f(20s, 64 * 1024);
        f.server.route(method, "/answer").answer(FakeAnswer::streamed(bodyBytes, announced));
        HttpRequest request = method == "GET" ? HttpRequest::get(f.server.url("/answer"))
                                              : HttpRequest::post(f.server.url("/answer"), "application/json", "{}");
        HttpRequestOptions options = withPolicy(QStringLiteral("background"));
        if (requestLimit > 0)
            options.maxAnswerBytes = requestLimit;
        // A background policy is given, so the GET rows would be repeated if the error counted as
        // an ordinary transport failure.
        Sending sending(f.session, request, options);
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));

        // Never retried: another try would meet the same answer.
        QCOMPARE(f.server.requestCount(), 1);
        if (succeeds) {
            QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));
            QCOMPARE(sending.outcome().response->body.size(), bodyBytes);
            return;
        }
        QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
        QCOMPARE(sending.outcome().error->kind(), HttpError::Kind::transport);
        QCOMPARE(sending.outcome().error->urlError(), UrlErrorCode::dataLengthExceedsMaximum);
        // The message has to name the limit that applied, the request's if it set one. For the row
        // with 1 KiB it reads "more than 1024 bytes".
        const qint64 limit = requestLimit > 0 ? requestLimit : 64 * 1024;
        QCOMPARE(sending.outcome().error->description(),
            QStringLiteral("answer too large (127.0.0.1): more than %1 bytes").arg(limit));
    }

    void anEndlessAnswerIsNotRead_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("with its length") << true;
        QTest::newRow("without a length") << false;
    }

    void anEndlessAnswerIsNotRead()
    {
        QFETCH(bool, announced);

        Fixture f(20s, mib);
        // 256 MiB against a limit of 1 MiB: a client that read the body to its end before checking
        // would take in far more than the bound tested below.
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::streamed(256 * mib, announced));
        Sending sending(f.session, HttpRequest::post(f.server.url("/1/submit-listens"), "application/json", "{}"));
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        // Shows that the client gave up the connection instead of letting the rest arrive unread.
        // It also means that the server's byte count has stopped growing when it is compared.
        QVERIFY(QTest::qWaitFor([&] { return f.server.openConnectionCount() == 0; }, kLocalIoWait));

        QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
        QCOMPARE(sending.outcome().error->urlError(), UrlErrorCode::dataLengthExceedsMaximum);
        QCOMPARE(sending.outcome().error->description(), u"answer too large (127.0.0.1): more than 1 MB");
        // The server got out what the client read and what the kernel's socket buffers hold.
        QVERIFY2(f.server.streamedBytesSent() < 8 * mib, qPrintable(QString::number(f.server.streamedBytesSent())));
    }

    // Uses the session as `makeHTTPSession` returns it, so a change of the default limit shows up
    // here. 4 MiB is 4194304 bytes, and one byte more must fail.
    void theDefaultSessionReadsAtMost4MB_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("announced");
        QTest::newRow("4 MB") << 4 * mib << true;
        QTest::newRow("a byte more, announced") << 4 * mib + 1 << true;
        QTest::newRow("a byte more, not announced") << 4 * mib + 1 << false;
    }

    void theDefaultSessionReadsAtMost4MB()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, announced);
        Fixture f;
        f.server.route("GET", "/cover.png").answer(FakeAnswer::streamed(bytes, announced));
        Sending sending(f.session, HttpRequest::get(f.server.url("/cover.png")));
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        if (bytes <= 4 * mib) {
            QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));
            QCOMPARE(sending.outcome().response->body.size(), bytes);
        } else {
            QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
            QCOMPARE(sending.outcome().error->urlError(), UrlErrorCode::dataLengthExceedsMaximum);
            QCOMPARE(sending.outcome().error->description(), u"answer too large (127.0.0.1): more than 4 MB");
        }
    }

    void aHeadAnswerAnnouncesWhatItDoesNotCarry()
    {
        Fixture f(20s, 1024);
        // The length is 64 MiB against a session limit of 1 KiB, but an answer to HEAD has no
        // body. A check that went by Content-Length alone would refuse it.
        f.server.route("HEAD", "/cover.png")
            .answer(FakeAnswer::withStatus(200).withHeader("Content-Length", QByteArray::number(64 * 1024 * 1024)));
        // Filled in member by member, with no headers and no body.
        Sending sending(f.session, HttpRequest { QByteArrayLiteral("HEAD"), f.server.url("/cover.png"), {}, {} });
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));
        QCOMPARE(sending.outcome().response->statusCode, 200);
    }

    // Only 2xx is acceptable: 299 is the top of the range, and a redirect such as 302 is refused
    // like an error.
    void statusValidation_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("204") << 204 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("302") << 302 << false;
        QTest::newRow("401") << 401 << false;
        QTest::newRow("503") << 503 << false;
    }

    void statusValidation()
    {
        QFETCH(int, status);
        QFETCH(bool, acceptable);
        HttpResponse response;
        response.statusCode = status;
        // The query carries a token so that the test can show it is kept out of the error's
        // description, which may end up in logs or on the screen.
        response.url = QUrl(QStringLiteral("https://api.example.org/x?token=secret"));
        response.body = "{\"error\": \"details\"}";
        try {
            validateStatus(response);
            QVERIFY(acceptable);
        } catch (const HttpError &error) {
            QVERIFY(!acceptable);
            QCOMPARE(error.kind(), HttpError::Kind::unacceptableStatus);
            QCOMPARE(error.statusCode(), status);
            // The error keeps the response, so a caller can still read the service's own
            // explanation from the body.
            QCOMPARE(error.response()->body, response.body);
            QVERIFY(!error.description().contains(u"secret"));
        }
    }

    // `methodAtTarget` is empty where the redirect must not be followed. Credentials come in two
    // forms: an Authorization header, which the session can see, and `carriesCredentials`, by
    // which the caller declares a secret placed elsewhere, such as in the URL.
    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("authorization");
        QTest::addColumn<bool>("carriesCredentials");
        QTest::addColumn<bool>("crossOrigin");
        QTest::addColumn<bool>("followed");
        QTest::addColumn<QByteArray>("methodAtTarget");

        QTest::newRow("to another origin with Authorization: not followed")
            << 302 << QByteArray("GET") << true << false << true << false << QByteArray();
        QTest::newRow("to another origin with a token in the URL: not followed")
            << 307 << QByteArray("GET") << false << true << true << false << QByteArray();
        QTest::newRow("POST to another origin with Authorization: not followed")
            << 307 << QByteArray("POST") << true << false << true << false << QByteArray();
        QTest::newRow("POST moved for good to another origin: not followed")
            << 301 << QByteArray("POST") << true << false << true << false << QByteArray();
        QTest::newRow("to another origin without credentials: followed")
            << 302 << QByteArray("GET") << false << false << true << true << QByteArray("GET");
        QTest::newRow("same origin with Authorization: followed")
            << 301 << QByteArray("GET") << true << false << false << true << QByteArray("GET");
        // The only status in the table that changes the method. The GET that results must arrive
        // without the POST's body, which the last check of the test covers.
        QTest::newRow("same origin 303 turns a POST into a GET")
            << 303 << QByteArray("POST") << true << false << false << true << QByteArray("GET");
        QTest::newRow("same origin 301 keeps the POST and its body")
            << 301 << QByteArray("POST") << true << false << false << true << QByteArray("POST");
        QTest::newRow("same origin 302 keeps the POST and its body")
            << 302 << QByteArray("POST") << true << false << false << true << QByteArray("POST");
        QTest::newRow("same origin 307 keeps the POST and its body")
            << 307 << QByteArray("POST") << true << false << false << true << QByteArray("POST");
        QTest::newRow("same origin 308 keeps the PUT")
            << 308 << QByteArray("PUT") << true << false << false << true << QByteArray("PUT");
    }

    void redirects()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(bool, authorization);
        QFETCH(bool, carriesCredentials);
        QFETCH(bool, crossOrigin);
        QFETCH(bool, followed);
        QFETCH(QByteArray, methodAtTarget);

        Fixture f;
        FakeHttpServer other;
        // Two servers listening at the same time can't share a port, so the second is another
        // origin even on the same host.
        FakeHttpServer &target = crossOrigin ? other : f.server;
        const QUrl location = target.url("/moved?page=2");
        f.server.route(method, "/start").answer(FakeAnswer::redirect(status, location));
        // The target has a working route even where it must not be reached. A redirect followed by
        // mistake would then succeed and be caught by the checks, not hide behind a 404.
        target.route(methodAtTarget.isEmpty() ? method : methodAtTarget, "/moved")
            .answerByDefault(FakeAnswer::json("{\"here\": 1}"));

        // Every method starts with a body here; for GET the request is then replaced by one
        // without.
        HttpRequest request = HttpRequest::withBody(method, f.server.url("/start"), "application/json", "{\"b\":2}");
        if (method == "GET")
            request = HttpRequest::get(f.server.url("/start"));
        if (authorization)
            request.headers.set("Authorization", "Bearer secret-token");
        HttpRequestOptions options;
        options.carriesCredentials = carriesCredentials;
        Sending sending(f.session, request, options);
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));

        const QList<RecordedRequest> atTarget
            = target.requestsTo(methodAtTarget.isEmpty() ? method : methodAtTarget, "/moved");
        if (!followed) {
            // The new address is named for the user to take over; the token stays home.
            QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
            const HttpError &error = *sending.outcome().error;
            QCOMPARE(error.urlError(), UrlErrorCode::serverMoved);
            QCOMPARE(error.statusCode(), status);
            // The message is built from the address without `?page=2`, although the Location has
            // it: the query must not appear in the text shown to the user.
            QCOMPARE(error.description(),
                u"the server answers that it moved to "_s + target.url("/moved").toString()
                    + u"; change the address in the channel's settings (127.0.0.1)"_s);
            // In every row that isn't followed the target is `other`, so zero requests there
            // proves that neither the token nor the body left the first origin.
            QCOMPARE(other.requestCount(), 0);
            return;
        }
        QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));
        const HttpResponse &response = *sending.outcome().response;
        QCOMPARE(response.statusCode, 200);
        // The response names the address that finally answered, not the one first asked.
        QCOMPARE(response.url, location);
        QCOMPARE(atTarget.size(), 1);
        const RecordedRequest &redirected = atTarget.first();
        QCOMPARE(redirected.origin, target.baseUrl());
        QCOMPARE(redirected.target, QByteArray("/moved?page=2"));
        // Within the same origin the header must go along, or the target could not recognise the
        // caller. The one row followed to another origin has no header to begin with.
        QCOMPARE(
            redirected.header("Authorization"), crossOrigin ? QByteArray() : request.headers.value("Authorization"));
        QCOMPARE(redirected.body, methodAtTarget == "GET" ? QByteArray() : request.body);
    }

    // The address moved to https on the same host: the token is not sent again, and the user is
    // told the new address.
    void aRedirectToHttpsOnTheSameHostIsNamed()
    {
        Fixture f;
        const QUrl start = f.server.url("/1/submit-listens");
        // Only the scheme changes; host and port stay the same. The scheme is part of an origin,
        // so even this step up to https counts as leaving it.
        QUrl location = start;
        location.setScheme(u"https"_s);
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::redirect(301, location));
        HttpRequest request = HttpRequest::post(start, "application/json", "{}");
        request.headers.set("Authorization", "Token secret-token");
        Sending sending(f.session, request);
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
        QCOMPARE(sending.outcome().error->urlError(), UrlErrorCode::serverMoved);
        // The semicolon that follows the address in the message marks its end, so an address with
        // anything appended would not match.
        QVERIFY2(sending.outcome().error->description().contains(u"moved to "_s + location.toString() + u';'),
            qPrintable(sending.outcome().error->description()));
        QCOMPARE(f.server.requestCount(), 1);
    }

    void aCallerThatFollowsRedirectsItselfGetsTheAnswer()
    {
        Fixture f;
        FakeHttpServer other;
        const QUrl location = other.url("/elsewhere");
        f.server.route("GET", "/start").answer(FakeAnswer::redirect(302, location));
        HttpRequestOptions options;
        // With credentials and another origin this redirect would normally fail with
        // `serverMoved`. `answersRedirects` has to take precedence and hand over the 302 itself.
        options.carriesCredentials = true;
        options.answersRedirects = true;
        Sending sending(f.session, HttpRequest::get(f.server.url("/start")), options);
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));
        QCOMPARE(sending.outcome().response->statusCode, 302);
        // The caller gets the Location as it was sent and can decide for itself; the session has
        // not contacted the other server.
        QCOMPARE(sending.outcome().response->headers.value("Location"), location.toEncoded());
        QCOMPARE(other.requestCount(), 0);
    }

    void redirectLoopEnds()
    {
        Fixture f;
        f.server.route("GET", "/loop").answerByDefault(FakeAnswer::redirect(302, f.server.url("/loop")));
        Sending sending(f.session, HttpRequest::get(f.server.url("/loop")), withPolicy(QStringLiteral("action")));
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
        QCOMPARE(sending.outcome().error->urlError(), UrlErrorCode::httpTooManyRedirects);
        // The first request plus the 10 hops allowed. A retry under the action policy would add to
        // the count, or leave the send asleep on a clock that nobody moves, so this also shows
        // that the error is final.
        QCOMPARE(f.server.requestCount(), 11);
    }

    void requestAsSent_data()
    {
        QTest::addColumn<QByteArray>("userAgent");
        QTest::newRow("default user agent") << QByteArray();
        QTest::newRow("caller's user agent wins") << QByteArray("Scrobbler-Test/2");
    }

    void requestAsSent()
    {
        QFETCH(QByteArray, userAgent);

        Fixture f;
        f.server.route("POST", "/2.0/").answer(FakeAnswer::json("{\"scrobbles\": {}}"));
        // Already percent-encoded, with a space as `%20` and a two-byte UTF-8 letter. The server
        // must see these very bytes, since encoding them again would turn `%20` into `%2520`.
        const QByteArray target = "/2.0/?method=track.scrobble&artist=Sigur%20R%C3%B3s&format=json";
        HttpRequest request = HttpRequest::post(
            f.server.url(target), "application/x-www-form-urlencoded", "track=Hopp%C3%ADpolla&timestamp=1700000000");
        request.headers.set("X-Request-Id", "42");
        // Set in lower case, while the session's default is looked up as `User-Agent`: the
        // caller's value must replace the default whatever the case of the name.
        if (!userAgent.isEmpty())
            request.headers.set("user-agent", userAgent);
        Sending sending(f.session, request);
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        QVERIFY2(sending.outcome().response, qPrintable(describe(sending.outcome())));

        QCOMPARE(f.server.requestCount(), 1);
        const RecordedRequest recorded = f.server.requests().first();
        QCOMPARE(recorded.method, QByteArray("POST"));
        QCOMPARE(recorded.target, target);
        QCOMPARE(recorded.queryItems().queryItemValue(QStringLiteral("artist"), QUrl::FullyDecoded),
            QStringLiteral("Sigur Rós"));
        QCOMPARE(recorded.body, request.body);
        QCOMPARE(recorded.origin, f.server.baseUrl());
        QVERIFY(recorded.matched);
        QCOMPARE(recorded.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(recorded.header("X-Request-Id"), QByteArray("42"));
        QCOMPARE(recorded.header("User-Agent"),
            userAgent.isEmpty() ? QByteArray(TUNESTEAD_APP_NAME "/" TUNESTEAD_VERSION " (Linux)") : userAgent);
        // Looking up a header by name could hide a duplicate, so the raw list is counted. Two
        // entries would mean that the default was sent beside the caller's value.
        int userAgents = 0;
        for (const auto &[name, value] : recorded.headers)
            userAgents += name.compare("User-Agent", Qt::CaseInsensitive) == 0 ? 1 : 0;
        QCOMPARE(userAgents, 1);
        QVERIFY(recorded.header("Accept-Language").contains(";q=1.0"));
        // Not set by the session but by the network stack, which decodes the body only if it added
        // the header itself. Setting it by hand would leave callers with compressed bytes.
        QVERIFY(recorded.header("Accept-Encoding").contains("gzip"));
    }

    // Tests the fake server that the other tests rely on: a route with a predicate, an answer
    // computed from the request, and a request that no route matches.
    void fakeServerRoutesByPredicateAndHandler()
    {
        Fixture f;
        f.server.route("GET", "/search").answerByDefault(FakeAnswer::json("{\"generic\": true}"));
        // A request with `isrc` fits both routes and must get this one; a request without it falls
        // back to the general route above.
        f.server
            .route("GET", "/search",
                [](const RecordedRequest &request) {
                    return request.queryItems().hasQueryItem(QStringLiteral("isrc"));
                })
            .handle([](const RecordedRequest &request) {
                FakeAnswer answer
                    = FakeAnswer::text(request.queryItems().queryItemValue(QStringLiteral("isrc")).toUtf8());
                answer.delay = 20ms;
                return answer.withHeader("X-Handled", "yes");
            });

        // All three are under way at once on one session, and each must still get the answer meant
        // for it.
        Sending generic(f.session, HttpRequest::get(f.server.url("/search?term=a")));
        Sending specific(f.session, HttpRequest::get(f.server.url("/search?isrc=USRC17607839")));
        Sending unmatched(f.session, HttpRequest::get(f.server.url("/nowhere")));
        QVERIFY(
            QTest::qWaitFor([&] { return generic.isDone() && specific.isDone() && unmatched.isDone(); }, kLocalIoWait));

        QCOMPARE(generic.outcome().response->body, QByteArray("{\"generic\": true}"));
        QCOMPARE(specific.outcome().response->body, QByteArray("USRC17607839"));
        QCOMPARE(specific.outcome().response->headers.value("x-handled"), QByteArray("yes"));
        // A request without a route is answered with 404 and still recorded, marked as unmatched,
        // so a test can find a call it did not expect.
        QCOMPARE(unmatched.outcome().response->statusCode, 404);
        QCOMPARE(f.server.requestCount(), 3);
        QCOMPARE(f.server.requestsTo("GET", "/search").size(), 2);
        QVERIFY(!f.server.requestsTo("GET", "/nowhere").first().matched);
    }

    // A missing host makes the URL itself bad, while a scheme other than http or https is
    // well-formed but unsupported; callers can tell the two apart by the code.
    void rejectsUnusableUrls_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<UrlErrorCode>("code");
        QTest::newRow("no host") << QUrl(QStringLiteral("http:///path")) << UrlErrorCode::badURL;
        QTest::newRow("not http") << QUrl(QStringLiteral("ftp://127.0.0.1/file")) << UrlErrorCode::unsupportedURL;
        QTest::newRow("empty") << QUrl() << UrlErrorCode::badURL;
    }

    void rejectsUnusableUrls()
    {
        QFETCH(QUrl, url);
        QFETCH(UrlErrorCode, code);
        Fixture f;
        // The action policy is given to show that such an error isn't retried: trying again can't
        // mend the URL, and on this unmoved clock a retry wait would keep the send from ending.
        Sending sending(f.session, HttpRequest::get(url), withPolicy(QStringLiteral("action")));
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
        QCOMPARE(sending.outcome().error->urlError(), code);
        QCOMPARE(f.clock.sleeperCount(), 0);
    }
};

// The moc output included after this holds the meta-object of the class above. It is needed
// because a class with Q_OBJECT is defined in a source file and not in a header.
TUNESTEAD_TEST(HttpSessionTest)
#include "http_test.moc"
