#include "app/ui/local_time_test_support.h"
#include "app/ui/local_time_text.h"
#include "testing/test_registry.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
        const ZoneAndLocale in(zone, locale);
        QCOMPARE(LocalTimeText::isRepeated(moment), !marker.isEmpty());
        QCOMPARE(LocalTimeText::dateTime(moment), expectedText(locale, wall, marker));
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
        QVERIFY2(QTest::qWaitFor([&] { return changed.size() == 1; }, 10000),
            "waited 10 s for the watcher to tell of the re-pointed link");

        QVERIFY(pointLocaltime(link, "Europe/Berlin"));
        QVERIFY2(QTest::qWaitFor([&] { return changed.size() == 2; }, 10000),
            "waited 10 s for the watcher to tell of the second change");
    }
};

TUNESTEAD_TEST(LocalTimeTextTest)
#include "local_time_text_test.moc"
