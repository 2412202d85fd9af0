#include "app/ui/local_time_test_support.h"
#include "app/ui/local_time_text.h"
#include "testing/test_registry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace tunestead;
using namespace tunestead::local_time_testing;

namespace {

/// Points `link` at `target` the way a zone change does: a new link renamed over the old one.
bool repoint(const QString &link, const QString &target)
{
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) && ::rename(QFile::encodeName(fresh), QFile::encodeName(link)) == 0;
}

} // namespace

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
        QVERIFY(repoint(link, QStringLiteral("/usr/share/zoneinfo/UTC")));
        TimeZoneWatcher watcher(link);
        QSignalSpy changed(&watcher, &TimeZoneWatcher::changed);

        QVERIFY(repoint(link, QStringLiteral("/usr/share/zoneinfo/Asia/Tokyo")));
        QVERIFY2(QTest::qWaitFor([&] { return changed.size() == 1; }, 10000),
            "waited 10 s for the watcher to tell of the re-pointed link");

        QVERIFY(repoint(link, QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")));
        QVERIFY2(QTest::qWaitFor([&] { return changed.size() == 2; }, 10000),
            "waited 10 s for the watcher to tell of the second change");
    }
};

TUNESTEAD_TEST(LocalTimeTextTest)
#include "local_time_text_test.moc"
