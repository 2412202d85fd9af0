/*
 * Checks how a rate-limit answer becomes a wait and how the gate keeps that wait. The table test
 * feeds one status and one header at a time to the static `requestedWait`, with a fixed `now` so
 * that date headers give a definite result. The gate test hands a whole 429 answer to
 * `noteAnswer`, then reads `remainingWait` while a test clock is moved by hand, so it never
 * sleeps.
 */
#include "app/channels/web_service/rate_limit_gate.h"
#include "kit/http/http_response.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace std::chrono_literals;

class RateLimitGateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rateLimitAnswersAskForAWait_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<std::optional<Duration>>("wait");

        using W = std::optional<Duration>;
        QTest::newRow("seconds") << 429 << QByteArray("Retry-After") << QByteArray("7") << W(7s);
        QTest::newRow("fraction rounded up") << 429 << QByteArray("Retry-After") << QByteArray("1.2") << W(1200ms);
        // The date lies 30 seconds after the `now` of the test body, which is 12:00:00 UTC on the
        // same day. The two must be changed together.
        QTest::newRow("HTTP date") << 429 << QByteArray("Retry-After") << QByteArray("Wed, 01 May 2024 12:00:30 GMT")
                                   << W(30s);
        QTest::newRow("reset-in") << 429 << QByteArray("X-RateLimit-Reset-In") << QByteArray("12") << W(12s);
        // 86400 seconds are a whole day; the expected wait is cut to 3600 seconds.
        QTest::newRow("capped at an hour") << 429 << QByteArray("Retry-After") << QByteArray("86400") << W(1h);
        // `W()` is an empty optional: no wait was asked for, which differs from a wait of zero.
        QTest::newRow("unreadable") << 429 << QByteArray("Retry-After") << QByteArray("soon") << W();
        QTest::newRow("negative") << 429 << QByteArray("X-RateLimit-Reset-In") << QByteArray("-3") << W();
        QTest::newRow("not a 429") << 503 << QByteArray("Retry-After") << QByteArray("7") << W();
    }

    void rateLimitAnswersAskForAWait()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(std::optional<Duration>, wait);

        HttpResponse response;
        response.statusCode = status;
        response.headers.set(header, value);
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1714564800000), Qt::UTC);
        QCOMPARE(RateLimitGate::requestedWait(response, now), wait);
    }

    void gateHoldsOnlyItsServer()
    {
        auto clock = std::make_shared<TestClock>();
        RateLimitGate gate(clock);
        HttpResponse limited;
        limited.statusCode = 429;
        limited.headers.set("Retry-After", "5");
        // Noted with a trailing slash but asked for without one below: both spellings must lead to
        // the same server.
        gate.noteAnswer(u"https://one.example/"_qs, limited);
        QCOMPARE(gate.remainingWait(u"https://one.example"_qs), std::optional<Duration>(5s));
        QCOMPARE(gate.remainingWait(u"https://two.example"_qs), std::optional<Duration>());
        // Exactly the 5 seconds asked for: at the deadline the wait is already gone, not a
        // remaining zero.
        clock->advance(5s);
        QCOMPARE(gate.remainingWait(u"https://one.example"_qs), std::optional<Duration>());
    }
};

TUNESTEAD_TEST(RateLimitGateTest)
#include "rate_limit_gate_test.moc"
