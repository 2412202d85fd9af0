/*
 * Tries how a moment is written in local time, which wall times count as repeated, and whether a
 * changed zone link is noticed. Each _data function supplies the rows for the test of the same
 * name, and the row's zone and locale hold only while that test body runs. The watcher is given a
 * link in a temporary folder, so the machine's own zone setting stays untouched.
 */
#include "app/ui/local_time_test_support.h"
#include "app/ui/local_time_text.h"
#include "testing/test_registry.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace tunestead;
using namespace tunestead::local_time_testing;

class LocalTimeTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localTimeInTheLocalesOwnForm_data() { addMomentRows(); }

    void localTimeInTheLocalesOwnForm()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, moment);
        QFETCH(QDateTime, wall);
        QFETCH(QString, marker);
        // A named object, so the zone lasts through both comparisons; dateTime is called without a
        // locale and picks up the default set here.
        const ZoneAndLocale in(zone, locale);
        // A marker in the row means the wall time is repeated. For 00:55 UTC in Berlin the clock
        // shows 2:55 at +2 h; the probe three hours later finds +1 h, and 01:55 UTC shows 2:55
        // again.
        QCOMPARE(LocalTimeText::isRepeated(moment), !marker.isEmpty());
        QCOMPARE(LocalTimeText::dateTime(moment), expectedText(locale, wall, marker));
    }

    // Moments at either end of the range, in zones east and west of UTC: nothing to repeat, and
    // no sum of a moment and an offset runs past the range.
    void momentsAtTheEndsOfTheRange_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("msecs");
        constexpr qint64 earliest = std::numeric_limits<qint64>::min();
        constexpr qint64 latest = std::numeric_limits<qint64>::max();
        // As far as isRepeated probes. Without its early return, three hours before the latest
        // moment plus Kolkata's 5:30 would overflow.
        constexpr qint64 hours = 3 * 3600 * 1000;
        for (const char *zone : { "Asia/Kolkata", "America/New_York" }) {
            QTest::addRow("%s, the earliest", zone) << QByteArray(zone) << earliest;
            QTest::addRow("%s, three hours after the earliest", zone) << QByteArray(zone) << earliest + hours;
            QTest::addRow("%s, the latest", zone) << QByteArray(zone) << latest;
            QTest::addRow("%s, three hours before the latest", zone) << QByteArray(zone) << latest - hours;
        }
    }

    void momentsAtTheEndsOfTheRange()
    {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, msecs);
        const ZoneAndLocale in(zone, QStringLiteral("en_US"));
        QVERIFY(!LocalTimeText::isRepeated(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)));
    }

    void aChangeOfTheZoneIsTold()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString link = QDir(folder.path()).filePath(QStringLiteral("localtime"));
        QVERIFY(pointLocaltime(link, "UTC"));
        TimeZoneWatcher watcher(link);
        QSignalSpy changed(&watcher, &TimeZoneWatcher::changed);

        QVERIFY(pointLocaltime(link, "Asia/Tokyo"));
        // Making and renaming the link can touch the folder several times, but check() emits only
        // when the fingerprint differs, so the count is exact.
        QVERIFY2(QTest::qWaitFor([&] { return changed.size() == 1; }, 10000),
            "waited 10 s for the watcher to tell of the re-pointed link");

        QVERIFY(pointLocaltime(link, "Europe/Berlin"));
        QVERIFY2(QTest::qWaitFor([&] { return changed.size() == 2; }, 10000),
            "waited 10 s for the watcher to tell of the second change");
    }
};

TUNESTEAD_TEST(LocalTimeTextTest)
#include "local_time_text_test.moc"
