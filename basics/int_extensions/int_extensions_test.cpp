/*
 * Checks daysAgo against a constant clock, so the results do not depend on when the tests run. A
 * table covers the sign of the offset, and separate cases cover a daylight-saving change and an
 * overflow.
 */
#include "basics/int_extensions/int_extensions.h"
#include "testing/test_registry.h"

#include <QTest>
#include <QTimeZone>

#include <limits>

using namespace tunestead;

class IntExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void daysAgo_data()
    {
        QTest::addColumn<qint64>("days");
        QTest::addColumn<qint64>("secondsFromNow");
        QTest::newRow("zero is now") << qint64(0) << qint64(0);
        QTest::newRow("one day before") << qint64(1) << qint64(-86400);
        QTest::newRow("negative is in the future") << qint64(-1) << qint64(86400);
        QTest::newRow("thirty days") << qint64(30) << qint64(-30 * 86400);
    }

    void daysAgo()
    {
        QFETCH(qint64, days);
        QFETCH(qint64, secondsFromNow);
        const QDateTime now(QDate(2024, 3, 31), QTime(12, 0), Qt::UTC);
        QCOMPARE(now.secsTo(tunestead::daysAgo(days, DateGenerator::constant(now))), secondsFromNow);
    }

    void daysAgoIgnoresDaylightSaving()
    {
        // Berlin moved its clocks forward on 31 March 2024 at 02:00.
        const QDateTime now(QDate(2024, 3, 31), QTime(12, 0), QTimeZone("Europe/Berlin"));
        // Noon on 31 March is 10:00 UTC in summer time; 86,400 seconds earlier is 10:00 UTC on 30
        // March, which is 11:00 in winter time.
        const QDateTime before = tunestead::daysAgo(1, DateGenerator::constant(now));
        QCOMPARE(before.secsTo(now), qint64(86400));
        QCOMPARE(before.toTimeZone(now.timeZone()).time(), QTime(11, 0));
    }

    void daysAgoOutOfRangeIsInvalid()
    {
        const auto now = DateGenerator::constant(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
        // The largest qint64 times -86,400 overflows, so the function returns before it asks the
        // clock.
        QVERIFY(!tunestead::daysAgo(std::numeric_limits<qint64>::max(), now).isValid());
    }
};

TUNESTEAD_TEST(IntExtensionsTest)
#include "int_extensions_test.moc"
