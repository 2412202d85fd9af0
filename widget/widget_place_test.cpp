// Where the widget comes back at a start when the screens have changed since its user left it.
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "widget/desktop_widget_window.h"
#include "widget/widget_place.h"
#include "widget/widget_test_support.h"

#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace tunestead;
using namespace Qt::StringLiterals;

// Runs placement and the kept size through tables of cases: the _data slot fills the rows, and the
// slot of the same name runs once for each. The first two pairs call onScreen() alone with made-up
// screens, so their numbers hold on whatever machine runs them. The later ones write a real
// settings file and let a window read it, which covers the stored form as well.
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
        // The panel is left out of the area: 30 rows are gone from the top, so the first screen's
        // rows run from 30 to 999.
        const QRect first(0, 30, 1600, 970);
        const QRect second(1600, 0, 1280, 1024);
        const QList<QRect> both { first, second };
        QTest::newRow("on the first screen") << both << QPoint(200, 300) << QPoint(200, 300);
        QTest::newRow("on the second screen") << both << QPoint(2000, 700) << QPoint(2000, 700);
        QTest::newRow("under the panel") << both << QPoint(200, 0) << QPoint(200, 30);
        // The second screen ends at 1600 + 1280 = 2880, so the widget's left edge can be at most
        // 2880 - 364 = 2516. Only x moves.
        QTest::newRow("past the second screen's trailing edge") << both << QPoint(2700, 100) << QPoint(2516, 100);
        // From 1400 the widget covers 200 columns of the first screen and 164 of the second, so
        // the first wins and x becomes 1600 - 364 = 1236.
        QTest::newRow("over the seam, mostly on the first") << both << QPoint(1400, 300) << QPoint(1236, 300);
        // Here 100 columns lie on the first screen and 264 on the second, so the widget goes right
        // to the second one's left edge.
        QTest::newRow("over the seam, mostly on the second") << both << QPoint(1500, 300) << QPoint(1600, 300);
        // Nothing overlaps, so the nearest screen is taken and both axes are pulled in: x to 2880
        // - 364 = 2516, y to 1024 - 170 = 854.
        QTest::newRow("thrown beyond the second screen") << both << QPoint(5000, 3000) << QPoint(2516, 854);
        QTest::newRow("above the first screen") << both << QPoint(300, -2000) << QPoint(300, 30);
        // With one screen left, x falls back to 1236. Row 700 stays, as 700 + 170 = 870 is still
        // above that screen's lower end at 1000.
        QTest::newRow("the second screen unplugged")
            << QList<QRect> { first } << QPoint(2000, 700) << QPoint(1236, 700);
        QTest::newRow("no screen at all") << QList<QRect> {} << QPoint(5000, 3000) << QPoint(5000, 3000);
    }
    void aPlaceLiesWhollyOnAScreen()
    {
        QFETCH(QList<QRect>, areas);
        QFETCH(QPoint, stored);
        QFETCH(QPoint, expected);
        QCOMPARE(WidgetPlace::onScreen(QRect(stored, QSize(364, 170)), areas), expected);
    }

    // A widget at the ends of the int range, by its corners: still brought onto the screen,
    // with nothing on the way overflowing (the sanitizer build runs this too).
    void aPlaceAtTheEndsOfTheRangeComesOntoAScreen_data()
    {
        QTest::addColumn<QRect>("widget");
        QTest::addColumn<QPoint>("expected");
        constexpr int low = std::numeric_limits<int>::min();
        constexpr int high = std::numeric_limits<int>::max();
        // QRect counts its right and bottom edges as part of itself, so corners 363 and 169 apart
        // make the same 364x170 widget as above.
        QTest::newRow("at the top leading end")
            << QRect(QPoint(low, low), QPoint(low + 363, low + 169)) << QPoint(0, 30);
        QTest::newRow("at the bottom trailing end")
            << QRect(QPoint(high - 363, high - 169), QPoint(high, high)) << QPoint(2516, 854);
        QTest::newRow("leading end, on the first screen's height")
            << QRect(QPoint(low, 300), QPoint(low + 363, 469)) << QPoint(0, 300);
        // This width is 2^32 columns, which no int holds, so the rectangle can only be given by
        // its corners. It is wider than any screen and cannot lie wholly on one; the expected
        // result lines up its left edge with the first screen, where it covers 1600 columns
        // against 1280.
        QTest::newRow("as wide as the whole range") << QRect(QPoint(low, 300), QPoint(high, 469)) << QPoint(0, 300);
    }
    void aPlaceAtTheEndsOfTheRangeComesOntoAScreen()
    {
        QFETCH(QRect, widget);
        QFETCH(QPoint, expected);
        const QList<QRect> areas { QRect(0, 30, 1600, 970), QRect(1600, 0, 1280, 1024) };
        QCOMPARE(WidgetPlace::onScreen(widget, areas), expected);
    }

    // A kept place no window system can put a window at (a settings file written by hand or
    // damaged) is no place: the widget starts where it does without one, and the file keeps it.
    void aPlaceBeyondReachIsNoPlace_data()
    {
        QTest::addColumn<QPoint>("stored");
        QTest::addColumn<bool>("kept");
        constexpr int low = std::numeric_limits<int>::min();
        constexpr int high = std::numeric_limits<int>::max();
        QTest::newRow("the largest place") << QPoint(high, high) << false;
        QTest::newRow("the smallest x") << QPoint(low, 0) << false;
        QTest::newRow("the smallest y") << QPoint(0, low) << false;
        // The 16-bit range is -32768 to 32767. This row and the next are one step outside it, and
        // the last two rows are its very ends, so a limit wrong by one fails here.
        QTest::newRow("just past 16 bits") << QPoint(32768, 0) << false;
        QTest::newRow("just before 16 bits") << QPoint(-32769, 0) << false;
        QTest::newRow("the largest 16-bit place") << QPoint(32767, 32767) << true;
        QTest::newRow("the smallest 16-bit place") << QPoint(-32768, -32768) << true;
    }
    void aPlaceBeyondReachIsNoPlace()
    {
        QFETCH(QPoint, stored);
        QFETCH(bool, kept);
        QCOMPARE(WidgetPlace::withinReach(stored), kept);

        // As the file holds it.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(folder.filePath(u"widget.ini"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // QSettings writes a QPoint in an INI file as @Point(x y), and keys without a group go
        // under [General].
        file.write(u"[General]\nplace=@Point(%1 %2)\n"_s.arg(stored.x()).arg(stored.y()).toUtf8());
        // Closing flushes the buffered bytes, so the settings opened next find the whole text.
        file.close();
        const std::unique_ptr<Settings> places = Settings::createFile(file.fileName());
        DesktopWidgetWindow window(WidgetFamily::systemMedium, {});
        window.placeFrom(*places);
        // The expected place is worked out from the real primary screen, so the test does not
        // depend on that screen's size.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint expected = kept ? WidgetPlace::onScreen(QRect(stored, window.size()), { area })
                                     : WidgetPlace::defaultPlace(window.size(), area);
        QCOMPARE(window.pos(), expected);
        // Reading the place must not rewrite it: even a place that was passed over, or one moved
        // to fit the screen, stays in the file as it was stored.
        QCOMPARE(places->value(WidgetPlace::placeKey()), std::optional<QPoint>(stored));
    }

    // The size chosen from the menu is the one the next start takes, unless the command line
    // asks for one; a size the file does not name is none.
    void theChosenSizeIsKept_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<WidgetFamily>("expected");
        const WidgetFamily small = WidgetFamily::systemSmall;
        const WidgetFamily medium = WidgetFamily::systemMedium;
        QTest::newRow("medium chosen") << QString() << u"Medium"_s << QString() << medium;
        // The names in this column are menu entries picked one after the other, so the last pick
        // has to win.
        QTest::newRow("medium chosen, then small") << QString() << u"Medium Small"_s << QString() << small;
        QTest::newRow("medium chosen, small asked for") << QString() << u"Medium"_s << u"small"_s << small;
        QTest::newRow("nothing chosen") << QString() << QString() << QString() << small;
        QTest::newRow("nothing chosen, medium asked for") << QString() << QString() << u"medium"_s << medium;
        QTest::newRow("a size the file does not name") << u"huge"_s << QString() << QString() << small;
    }
    void theChosenSizeIsKept()
    {
        QFETCH(QString, stored);
        QFETCH(QString, chosen);
        QFETCH(QString, asked);
        QFETCH(WidgetFamily, expected);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(folder.filePath(u"widget.ini"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Without a stored size the file stays empty, which is how a first start is played.
        if (!stored.isEmpty())
            file.write(u"[General]\nsize=%1\n"_s.arg(stored).toUtf8());
        file.close();
        {
            // This block is the first run of the program. Its settings and window are gone before
            // the file is opened again below, so the size compared at the end has come through the
            // file and not from an object still in memory. The window is declared after the
            // settings it was given, so it is destroyed before them.
            const std::unique_ptr<Settings> places = Settings::createFile(file.fileName());
            DesktopWidgetWindow window(WidgetFamily::systemSmall, {});
            window.placeFrom(*places);
            for (const QString &size : chosen.split(u' ', Qt::SkipEmptyParts)) {
                // A new menu is made for each pick and owns its actions, so it has to live until
                // the action has been triggered.
                const std::unique_ptr<QMenu> menu = window.makeContextMenu();
                QAction *action = actionNamed(*menu, size);
                // QVERIFY leaves the test on a null pointer, before the call below would use it.
                QVERIFY(action);
                action->trigger();
            }
            QVERIFY(places->sync());
        }
        const std::unique_ptr<Settings> places = Settings::createFile(file.fileName());
        const std::optional<WidgetFamily> family
            = asked.isEmpty() ? std::nullopt : NowPlayingWidget::familyNamed(asked);
        QCOMPARE(WidgetPlace::startingFamily(*places, family), expected);
    }
};

TUNESTEAD_TEST(WidgetPlaceTest)
#include "widget_place_test.moc"
