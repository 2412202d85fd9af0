/*
 * Table-driven Qt tests that pin down the retry policy's presets, its decisions, its delay
 * arithmetic and the conversion of seconds to milliseconds. Decision and formula tests replace the
 * random source with a constant, so their expected delays are exact numbers. The tests that use
 * the system source check ranges and spread instead, since single draws cannot be predicted.
 */
#include "kit/http/jittered_retry_policy.h"
#include "testing/test_registry.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace tunestead;

// QTest columns carry their values through Qt's meta-type system, which these declarations make
// aware of the optional types used in decision_data(). The macro specialises a Qt template, so it
// has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<tunestead::UrlErrorCode>)

namespace {

// 429 is left out, and the decision table relies on that: its 429 rows expect no retry.
const QSet<int> kPolicyRetryableStatuses { 408, 500, 502, 503, 504 };

// Returns the same U on every draw: 0 leaves the backoff unchanged, while -1 and 1 give the two
// ends of the jitter band.
JitterSource fixedJitter(double u)
{
    return [u] { return u; };
}

// Any name other than "action" selects the background preset. The default jitter of 0 makes delays
// exact; passing an empty source instead makes the policy fall back to systemJitter.
JitteredRetryPolicy preset(const QString &name, JitterSource jitter = fixedJitter(0))
{
    return name == u"action" ? JitteredRetryPolicy::action(kPolicyRetryableStatuses, std::move(jitter))
                             : JitteredRetryPolicy::background(kPolicyRetryableStatuses, std::move(jitter));
}

// Status and transport error are independent, so a row can set both, as for an answer that breaks
// off after its status line.
FailedAttempt failure(
    QByteArray method, unsigned retries, std::optional<int> status, std::optional<UrlErrorCode> urlError = std::nullopt)
{
    FailedAttempt attempt;
    attempt.method = std::move(method);
    attempt.retryCount = retries;
    attempt.statusCode = status;
    attempt.urlError = urlError;
    return attempt;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot named without that suffix, which then runs once per row. The names of such a pair must
// therefore be changed together.
class JitteredRetryPolicyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void presetsHoldTheirSettings_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<unsigned>("retryLimit");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("maxDelay");
        QTest::newRow("action") << QStringLiteral("action") << 3u << 1.0 << 10.0;
        QTest::newRow("background") << QStringLiteral("background") << 4u << 3.0 << 30.0;
    }

    void presetsHoldTheirSettings()
    {
        QFETCH(QString, preset);
        QFETCH(unsigned, retryLimit);
        QFETCH(double, scale);
        QFETCH(double, maxDelay);
        // QFETCH has declared a local variable named preset, which hides the helper function; the
        // leading :: reaches the function.
        const JitteredRetryPolicy policy = ::preset(preset);
        QCOMPARE(policy.retryLimit(), retryLimit);
        QCOMPARE(policy.exponentialBackoffBase(), 2u);
        QCOMPARE(policy.exponentialBackoffScale(), scale);
        QCOMPARE(policy.jitterFactor(), 0.2);
        QCOMPARE(policy.maxDelay(), maxDelay);
        QCOMPARE(policy.retryableHTTPStatusCodes(), kPolicyRetryableStatuses);
        QCOMPARE(policy.retryableHTTPMethods(),
            (QSet<QByteArray> { "DELETE", "GET", "HEAD", "OPTIONS", "PUT", "TRACE", "POST" }));
        // The size catches an added or dropped code, and the checks below sample both sides of the
        // boundary.
        QCOMPARE(policy.retryableURLErrorCodes().size(), 18);
        QVERIFY(policy.retryableURLErrorCodes().contains(UrlErrorCode::timedOut));
        QVERIFY(policy.retryableURLErrorCodes().contains(UrlErrorCode::networkConnectionLost));
        QVERIFY(!policy.retryableURLErrorCodes().contains(UrlErrorCode::serverCertificateUntrusted));
        // A request that was cancelled must not be started again by the policy.
        QVERIFY(!policy.retryableURLErrorCodes().contains(UrlErrorCode::cancelled));
    }

    void decision_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<unsigned>("retries");
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<std::optional<UrlErrorCode>>("urlError");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<double>("delay");

        // The stream operator deduces the type of each cell, which must match its column. A bare
        // std::nullopt or int would not, hence these typed empty values and the two wrapping
        // lambdas.
        const std::optional<int> none;
        const std::optional<UrlErrorCode> noError;
        auto error = [](UrlErrorCode code) { return std::optional<UrlErrorCode>(code); };
        auto status = [](int code) { return std::optional<int>(code); };
        const QString action = QStringLiteral("action");
        const QString background = QStringLiteral("background");

        // With zero jitter the action delays are 1 * 2^n, so counts 0, 1 and 2 give 1, 2 and 4
        // seconds, and count 3 meets the limit.
        QTest::newRow("GET 503, first failure")
            << action << QByteArray("GET") << 0u << status(503) << noError << true << 1.0;
        QTest::newRow("GET 503, second retry")
            << action << QByteArray("GET") << 1u << status(503) << noError << true << 2.0;
        QTest::newRow("GET 503, last retry")
            << action << QByteArray("GET") << 2u << status(503) << noError << true << 4.0;
        QTest::newRow("GET 503, limit reached")
            << action << QByteArray("GET") << 3u << status(503) << noError << false << 0.0;
        // 3 * 2^3 = 24 seconds, still under the cap of 30. The same count is already refused by
        // the action preset.
        QTest::newRow("background 4th retry")
            << background << QByteArray("GET") << 3u << status(500) << noError << true << 24.0;
        QTest::newRow("background limit reached")
            << background << QByteArray("GET") << 4u << status(500) << noError << false << 0.0;
        QTest::newRow("GET 429") << background << QByteArray("GET") << 0u << status(429) << noError << false << 0.0;
        QTest::newRow("GET 404") << background << QByteArray("GET") << 0u << status(404) << noError << false << 0.0;
        // POST is retried here because a listed status is accepted before the stricter POST rule
        // for transport errors is reached.
        QTest::newRow("POST 500") << action << QByteArray("POST") << 0u << status(500) << noError << true << 1.0;
        QTest::newRow("POST 408") << action << QByteArray("POST") << 0u << status(408) << noError << true << 1.0;
        QTest::newRow("POST 404") << action << QByteArray("POST") << 0u << status(404) << noError << false << 0.0;
        QTest::newRow("POST 401") << action << QByteArray("POST") << 0u << status(401) << noError << false << 0.0;
        QTest::newRow("POST 429") << action << QByteArray("POST") << 0u << status(429) << noError << false << 0.0;
        QTest::newRow("PUT 502") << action << QByteArray("PUT") << 0u << status(502) << noError << true << 1.0;
        // 503 is a listed status, so this row and the next show that the method check alone is
        // enough to refuse.
        QTest::newRow("PATCH 503: method not retryable")
            << action << QByteArray("PATCH") << 0u << status(503) << noError << false << 0.0;
        QTest::newRow("no method") << action << QByteArray() << 0u << status(503) << noError << false << 0.0;
        QTest::newRow("GET timed out") << background << QByteArray("GET") << 0u << none << error(UrlErrorCode::timedOut)
                                       << true << 3.0;
        QTest::newRow("GET connection lost")
            << action << QByteArray("GET") << 0u << none << error(UrlErrorCode::networkConnectionLost) << true << 1.0;
        // 200 is not a retryable status, so the decision rests on the transport error that came
        // with it.
        QTest::newRow("GET lost mid-answer after the status line")
            << action << QByteArray("GET") << 0u << status(200) << error(UrlErrorCode::networkConnectionLost) << true
            << 1.0;
        QTest::newRow("DELETE cannot find host")
            << action << QByteArray("DELETE") << 0u << none << error(UrlErrorCode::cannotFindHost) << true << 1.0;
        // Time-outs are in the retryable set, and GET is retried after one above. POST is refused
        // because a time-out does not prove that the server never saw the request.
        QTest::newRow("POST timed out") << background << QByteArray("POST") << 0u << none
                                        << error(UrlErrorCode::timedOut) << false << 0.0;
        QTest::newRow("POST connection lost") << background << QByteArray("POST") << 0u << none
                                              << error(UrlErrorCode::networkConnectionLost) << false << 0.0;
        QTest::newRow("POST bad server response")
            << background << QByteArray("POST") << 0u << none << error(UrlErrorCode::badServerResponse) << false << 0.0;
        // In this row and the next two the request never reached the server, so even POST is
        // resent, after the background preset's first delay of 3 seconds.
        QTest::newRow("POST connection refused") << background << QByteArray("POST") << 0u << none
                                                 << error(UrlErrorCode::cannotConnectToHost) << true << 3.0;
        QTest::newRow("POST host not found")
            << background << QByteArray("POST") << 0u << none << error(UrlErrorCode::cannotFindHost) << true << 3.0;
        QTest::newRow("POST TLS handshake failed") << background << QByteArray("POST") << 0u << none
                                                   << error(UrlErrorCode::secureConnectionFailed) << true << 3.0;
        // This code and the next are missing from the retryable set, so even an idempotent GET is
        // refused.
        QTest::newRow("untrusted certificate") << action << QByteArray("GET") << 0u << none
                                               << error(UrlErrorCode::serverCertificateUntrusted) << false << 0.0;
        QTest::newRow("too many redirects")
            << action << QByteArray("GET") << 0u << none << error(UrlErrorCode::httpTooManyRedirects) << false << 0.0;
        // A successful status without a transport error gives the policy no ground for a retry,
        // even if the caller could not use the body.
        QTest::newRow("undecodable body")
            << action << QByteArray("GET") << 0u << status(200) << noError << false << 0.0;
    }

    void decision()
    {
        QFETCH(QString, preset);
        QFETCH(QByteArray, method);
        QFETCH(unsigned, retries);
        QFETCH(std::optional<int>, status);
        QFETCH(std::optional<UrlErrorCode>, urlError);
        QFETCH(bool, retry);
        QFETCH(double, delay);

        const RetryDecision decision = ::preset(preset).retryDecision(failure(method, retries, status, urlError));
        QCOMPARE(decision.shouldRetry, retry);
        // The delay matters only when a retry is due, so the 0.0 in the refusing rows is not
        // compared.
        if (retry)
            QCOMPARE(decision.delay, delay);
    }

    void delayFormula_data()
    {
        QTest::addColumn<unsigned>("retries");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("jitterFactor");
        QTest::addColumn<double>("maxDelay");
        QTest::addColumn<double>("u");
        QTest::addColumn<double>("expected");

        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The first rows trace base + factor * base * U: with base 1 and factor 0.2, U of -1, 0
        // and 1 give 0.8, 1.0 and 1.2.
        QTest::newRow("action n=0 U=-1") << 0u << 1.0 << 0.2 << 10.0 << -1.0 << 0.8;
        QTest::newRow("action n=0 U=0") << 0u << 1.0 << 0.2 << 10.0 << 0.0 << 1.0;
        QTest::newRow("action n=0 U=1") << 0u << 1.0 << 0.2 << 10.0 << 1.0 << 1.2;
        QTest::newRow("action n=2 U=1") << 2u << 1.0 << 0.2 << 10.0 << 1.0 << 4.8;
        QTest::newRow("background n=1 U=0") << 1u << 3.0 << 0.2 << 30.0 << 0.0 << 6.0;
        // The base is 3 * 2^3 = 24 and the jitter at most 0.2 * 24 = 4.8 either way, giving 19.2
        // here and 28.8 in the next row.
        QTest::newRow("background n=3 U=-1") << 3u << 3.0 << 0.2 << 30.0 << -1.0 << 19.2;
        QTest::newRow("background n=3 U=1") << 3u << 3.0 << 0.2 << 30.0 << 1.0 << 28.8;
        // 10 * 2^2 = 40 is capped to 15, then jitter adds 0.2 * 15 = 3. Capping after the jitter
        // would give 15 instead.
        QTest::newRow("capped at maxDelay before jitter") << 2u << 10.0 << 0.2 << 15.0 << 1.0 << 18.0;
        // A factor above 1 can push the result below zero: 2 + 2.0 * 2 * -1 = -2, which is
        // clamped.
        QTest::newRow("negative becomes 0") << 1u << 1.0 << 2.0 << 10.0 << -1.0 << 0.0;
        QTest::newRow("NaN jitter becomes 0") << 0u << 1.0 << 0.2 << 10.0 << nan << 0.0;
        // std::min returns its first argument when the comparison is false, so a NaN cap passes
        // into the base and is caught by the final check. Swapping the arguments in delay() would
        // break this row.
        QTest::newRow("NaN maxDelay becomes 0") << 0u << 1.0 << 0.2 << nan << 0.0 << 0.0;
    }

    void delayFormula()
    {
        QFETCH(unsigned, retries);
        QFETCH(double, scale);
        QFETCH(double, jitterFactor);
        QFETCH(double, maxDelay);
        QFETCH(double, u);
        QFETCH(double, expected);

        // The limit of 10 plays no part, since delay() does not consult it.
        const JitteredRetryPolicy policy(10, scale, jitterFactor, maxDelay, kPolicyRetryableStatuses, fixedJitter(u));
        // An absolute tolerance also works for rows that expect 0, where a relative one would not.
        // A NaN result fails, because its comparison is false.
        QVERIFY2(std::abs(policy.delay(retries) - expected) < 1e-9,
            qPrintable(QStringLiteral("%1 != %2").arg(policy.delay(retries)).arg(expected)));
    }

    void systemJitterStaysWithinTwentyPercent_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QList<double>>("uncapped");
        // These are the backoffs before jitter. They all lie below the preset's cap, so the band
        // is 20 percent around each value.
        QTest::newRow("action") << QStringLiteral("action") << QList<double> { 1, 2, 4 };
        QTest::newRow("background") << QStringLiteral("background") << QList<double> { 3, 6, 12, 24 };
    }

    void systemJitterStaysWithinTwentyPercent()
    {
        QFETCH(QString, preset);
        QFETCH(QList<double>, uncapped);
        // The empty source selects systemJitter, so this test covers the real random path.
        const JitteredRetryPolicy policy = ::preset(preset, {});
        for (unsigned n = 0; n < unsigned(uncapped.size()); ++n) {
            // Both starting values lie outside the band on the wrong side, so the first draw
            // replaces them.
            double lowest = uncapped[n] * 2;
            double highest = 0;
            for (int draw = 0; draw < 2000; ++draw) {
                const double delay = policy.delay(n);
                // The small margin absorbs floating-point rounding at the ends of the band.
                QVERIFY(delay >= uncapped[n] * 0.8 - 1e-9);
                QVERIFY(delay <= uncapped[n] * 1.2 + 1e-9);
                lowest = std::min(lowest, delay);
                highest = std::max(highest, delay);
            }
            // The draws spread over the band rather than sitting on one value.
            QVERIFY(lowest < uncapped[n] * 0.9);
            // A draw passes this mark when U is above 0.5, about one time in four, so 2000 draws
            // that all miss it are practically impossible. The same holds for the low side.
            QVERIFY(highest > uncapped[n] * 1.1);
        }
    }

    void systemJitterCoversTheClosedInterval()
    {
        for (int draw = 0; draw < 10000; ++draw) {
            const double u = systemJitter();
            // Both ends are allowed because the mapping can produce exactly -1.0 and 1.0, though
            // the test does not expect to see either.
            QVERIFY(u >= -1.0 && u <= 1.0);
        }
    }

    void retryDelayDurationConvertsSeconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("milliseconds");
        QTest::newRow("whole") << 3.0 << qint64(3000);
        QTest::newRow("fraction") << 0.8 << qint64(800);
        QTest::newRow("negative") << -1.0 << qint64(0);
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
        // Infinity is clamped to 365 days, or 31,536,000,000 milliseconds. The LL suffix keeps
        // that product from overflowing a 32-bit int.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << qint64(365LL * 24 * 3600 * 1000);
    }

    void retryDelayDurationConvertsSeconds()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, milliseconds);
        QCOMPARE(retryDelayDuration(seconds).count(), milliseconds);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in a source file, and the
// generated code needs the complete class above it.
TUNESTEAD_TEST(JitteredRetryPolicyTest)
#include "jittered_retry_policy_test.moc"
