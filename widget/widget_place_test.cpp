// Where the widget comes back at a start when the screens have changed since its user left it.
#include "testing/test_registry.h"
#include "widget/widget_place.h"

#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;

class WidgetPlaceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two screens side by side, 1600x1000 and 1280x1024 to its right, with a 30 px panel at the
    // top of the first; a Medium widget, 364x170.
    void aPlaceLiesWhollyOnAScreen_data()
    {
        QTest::addColumn<QList<QRect>>("areas");
        QTest::addColumn<QPoint>("stored");
        QTest::addColumn<QPoint>("expected");
        const QRect first(0, 30, 1600, 970);
        const QRect second(1600, 0, 1280, 1024);
        const QList<QRect> both { first, second };
        QTest::newRow("on the first screen") << both << QPoint(200, 300) << QPoint(200, 300);
        QTest::newRow("on the second screen") << both << QPoint(2000, 700) << QPoint(2000, 700);
        QTest::newRow("under the panel") << both << QPoint(200, 0) << QPoint(200, 30);
        QTest::newRow("past the second screen's trailing edge") << both << QPoint(2700, 100) << QPoint(2516, 100);
        QTest::newRow("over the seam, mostly on the first") << both << QPoint(1400, 300) << QPoint(1236, 300);
        QTest::newRow("over the seam, mostly on the second") << both << QPoint(1500, 300) << QPoint(1600, 300);
        QTest::newRow("thrown beyond the second screen") << both << QPoint(5000, 3000) << QPoint(2516, 854);
        QTest::newRow("above the first screen") << both << QPoint(300, -2000) << QPoint(300, 30);
        QTest::newRow("the second screen unplugged") << QList<QRect> { first } << QPoint(2000, 700)
                                                     << QPoint(1236, 700);
        QTest::newRow("no screen at all") << QList<QRect> {} << QPoint(5000, 3000) << QPoint(5000, 3000);
    }
    void aPlaceLiesWhollyOnAScreen()
    {
        QFETCH(QList<QRect>, areas);
        QFETCH(QPoint, stored);
        QFETCH(QPoint, expected);
        QCOMPARE(WidgetPlace::onScreen(QRect(stored, QSize(364, 170)), areas), expected);
    }
};

TUNESTEAD_TEST(WidgetPlaceTest)
#include "widget_place_test.moc"
