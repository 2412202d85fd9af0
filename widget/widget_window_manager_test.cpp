// The widget's window on an X display with a window manager (openbox), which places windows,
// moves them for a drag and tells them where they are: the offscreen platform does none of it.
// The X server's word on where the window is is what a user sees; the pointer is driven through
// the X server's test extension, as a user's hand drives it.
#include "kit/settings/settings.h"
#include "testing/application_instance.h"
#include "testing/test_registry.h"
#include "testing/x_monitors.h"
#include "testing/x_other_program.h"
#include "testing/x_window_access.h"
#include "testing/x_window_manager.h"
#include "widget/desktop_widget_window.h"
#include "widget/widget_place.h"
#include "widget/widget_test_support.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// What the window manager and the X server take for an answer on a loaded machine.
constexpr int kSettleMs = 10000;

/// The window's content on the desktop, as the X server has it.
QRect serverGeometry(const QWidget &window)
{
    xcb_connection_t *x = xConnection();
    const XReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, xWindowOf(window)), nullptr), &std::free);
    const XReply<xcb_translate_coordinates_reply_t> onRoot(
        xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, xWindowOf(window), xRootWindow(), 0, 0), nullptr),
        &std::free);
    if (!geometry || !onRoot)
        return {};
    return { onRoot->dst_x, onRoot->dst_y, geometry->width, geometry->height };
}

/// The window manager has put the window into a frame of its own.
bool framed(const QWidget &window)
{
    xcb_connection_t *x = xConnection();
    const XReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x, xcb_query_tree(x, xWindowOf(window)), nullptr), &std::free);
    return tree && tree->parent != tree->root;
}

/// Tells the window it is at `place`, as a window manager tells a window it has moved: the
/// notice openbox can leave behind from before it placed the frame says (0, 0).
void reportPlace(const QWidget &window, const QPoint &place)
{
    xcb_configure_notify_event_t notice {};
    notice.response_type = XCB_CONFIGURE_NOTIFY;
    notice.event = xWindowOf(window);
    notice.window = xWindowOf(window);
    notice.x = qint16(place.x());
    notice.y = qint16(place.y());
    notice.width = quint16(window.width());
    notice.height = quint16(window.height());
    xcb_send_event(
        xConnection(), 0, xWindowOf(window), XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&notice));
    xcb_flush(xConnection());
}

/// Where the X server has the keyboard's focus.
xcb_window_t inputFocus()
{
    xcb_connection_t *x = xConnection();
    const XReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr), &std::free);
    return focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
}

/// The pointer as a user's hand moves it: the X server sends its events as for a real device.
void pointerTo(const QPoint &place)
{
    xcb_test_fake_input(
        xConnection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, xRootWindow(), qint16(place.x()), qint16(place.y()), 0);
    xcb_flush(xConnection());
}

void button(bool pressed)
{
    xcb_test_fake_input(xConnection(), pressed ? quint8(XCB_BUTTON_PRESS) : quint8(XCB_BUTTON_RELEASE), 1,
        XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_flush(xConnection());
}

/// Counts the mouse events a widget is sent.
class MouseEvents : public QObject
{
public:
    explicit MouseEvents(QWidget &widget) { widget.installEventFilter(this); }
    int presses = 0;
    int drags = 0;
    int releases = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        else if (event->type() == QEvent::MouseMove && static_cast<QMouseEvent *>(event)->buttons())
            ++drags;
        else if (event->type() == QEvent::MouseButtonRelease)
            ++releases;
        return false;
    }
};

/// The X server's pixels of a place on the one screen, at the scale the run has (QT_SCALE_FACTOR).
QPoint native(const QPoint &place)
{
    return (QPointF(place) * qGuiApp->devicePixelRatio()).toPoint();
}

QRect native(const QRect &rect)
{
    return { native(rect.topLeft()), native(rect.bottomRight() + QPoint(1, 1)) - QPoint(1, 1) };
}

/// Starts `window` as the program does, placed from `places`, and waits until the window manager
/// has framed it and put it at `place`; the test has failed when it has not.
void startAt(DesktopWidgetWindow &window, Settings &places, const QPoint &place)
{
    window.placeFrom(places);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(framed(window), kSettleMs);
    QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(window).topLeft(), native(place), kSettleMs);
}

/// Presses the button at `grip`, moves the pointer through `path` and lets go, waiting for the
/// widget to be told of each step, as a hand's drag reaches it.
void drag(QWidget &window, const QPoint &grip, const QList<QPoint> &path)
{
    const MouseEvents mouse(window);
    pointerTo(grip);
    button(true);
    QTRY_COMPARE_WITH_TIMEOUT(mouse.presses, 1, kSettleMs);
    for (qsizetype i = 0; i < path.size(); ++i) {
        pointerTo(path[i]);
        QTRY_VERIFY_WITH_TIMEOUT(mouse.drags > i, kSettleMs);
    }
    button(false);
    QTRY_COMPARE_WITH_TIMEOUT(mouse.releases, 1, kSettleMs);
}

QString saveScreenshot(const QWidget &window, const QString &file)
{
    const QDir folder(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
    if (!folder.mkpath(u"."_s))
        return {};
    const QString path = folder.filePath(file);
    return window.screen()->grabWindow(0).save(path) ? path : QString();
}

} // namespace

class WidgetUnderWindowManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Passing without a display or a window manager would pass having checked nothing.
        if (QGuiApplication::platformName() != u"xcb"_s)
            QFAIL("needs an X display: run it under xvfb-run, as CTest does");
        const QString missing = m_windowManager.ensureRunning();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }
    void cleanupTestCase() { m_windowManager.stop(); }
    // A test that failed in the middle of a drag leaves no button held for the next one.
    void cleanup() { button(false); }

    // Small to medium and back from where the program puts the widget, the top trailing corner:
    // it keeps its top and its leading edge, moving back only as far as the screen's edge needs.
    void aChangeOfSizeKeepsItsPlace_data()
    {
        QTest::addColumn<WidgetFamily>("from");
        QTest::addColumn<WidgetFamily>("to");
        QTest::addColumn<bool>("staleReport");
        QTest::addColumn<QString>("file");
        const WidgetFamily small = WidgetFamily::systemSmall;
        const WidgetFamily medium = WidgetFamily::systemMedium;
        QTest::newRow("small to medium") << small << medium << false << u"widget-openbox-medium.png"_s;
        QTest::newRow("medium to small") << medium << small << false << u"widget-openbox-small.png"_s;
        QTest::newRow("small to medium, told it is at (0, 0)")
            << small << medium << true << u"widget-openbox-medium-after-a-stale-report.png"_s;
        QTest::newRow("medium to small, told it is at (0, 0)")
            << medium << small << true << u"widget-openbox-small-after-a-stale-report.png"_s;
    }
    void aChangeOfSizeKeepsItsPlace()
    {
        QFETCH(WidgetFamily, from);
        QFETCH(WidgetFamily, to);
        QFETCH(bool, staleReport);
        QFETCH(QString, file);
        const QDateTime now = utc(2024, 5, 1, 12);
        DesktopWidgetWindow window(from, {});
        window.setEntry(NowPlayingEntry::fromRecord(fullRecord(now.addSecs(-120)), now, false));
        const QRect area = window.screen()->availableGeometry();
        const QSize before = NowPlayingWidget::size(from);
        const QPoint place(area.right() - before.width() - 24, area.top() + 24);
        window.move(place);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(framed(window), kSettleMs);
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(window), QRect(place, before), kSettleMs);
        if (staleReport) {
            reportPlace(window, QPoint(0, 0));
            QTRY_COMPARE_WITH_TIMEOUT(window.pos(), QPoint(0, 0), kSettleMs);
        }

        const std::unique_ptr<QMenu> menu = window.makeContextMenu();
        QAction *size = actionNamed(*menu, to == WidgetFamily::systemMedium ? u"Medium"_s : u"Small"_s);
        QVERIFY(size);
        size->trigger();

        QRect expected(place, NowPlayingWidget::size(to));
        if (expected.right() > area.right())
            expected.moveRight(area.right());
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(window), expected, kSettleMs);
        QVERIFY(!saveScreenshot(window, file).isEmpty());
    }

    // A freshly started widget, dragged with the pointer: it stays under the pointer the whole
    // way, and the place it is left at is where the next start puts it.
    void theFirstDragFollowsThePointerAndIsKept_data()
    {
        QTest::addColumn<WidgetFamily>("family");
        QTest::addColumn<bool>("staleReport");
        QTest::addColumn<QString>("file");
        const WidgetFamily small = WidgetFamily::systemSmall;
        const WidgetFamily medium = WidgetFamily::systemMedium;
        QTest::newRow("small") << small << false << u"widget-openbox-small-dragged.png"_s;
        QTest::newRow("medium") << medium << false << u"widget-openbox-medium-dragged.png"_s;
        QTest::newRow("small, told it is at (0, 0)")
            << small << true << u"widget-openbox-small-dragged-after-a-stale-report.png"_s;
        QTest::newRow("medium, told it is at (0, 0)")
            << medium << true << u"widget-openbox-medium-dragged-after-a-stale-report.png"_s;
    }
    void theFirstDragFollowsThePointerAndIsKept()
    {
        QFETCH(WidgetFamily, family);
        QFETCH(bool, staleReport);
        QFETCH(QString, file);
        QVERIFY(m_folder.isValid());
        const QString settingsFile = m_folder.filePath(
            u"widget-%1%2.ini"_s.arg(NowPlayingWidget::familyName(family), staleReport ? u"-told"_s : QString()));
        const QDateTime now = utc(2024, 5, 1, 12);
        const NowPlayingEntry entry = NowPlayingEntry::fromRecord(fullRecord(now.addSecs(-120)), now, false);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize size = NowPlayingWidget::size(family);
        const QPoint start = WidgetPlace::defaultPlace(size, area);
        const QPoint grip = start + QPoint(size.width() / 2, size.height() / 2);
        const QPoint offset(-540, 384);
        QPoint left;
        {
            const std::unique_ptr<Settings> places = Settings::createFile(settingsFile);
            DesktopWidgetWindow window(family, {});
            window.setEntry(entry);
            startAt(window, *places, start);
            if (QTest::currentTestFailed())
                return;
            if (staleReport) {
                reportPlace(window, QPoint(0, 0));
                QTRY_COMPARE_WITH_TIMEOUT(window.pos(), QPoint(0, 0), kSettleMs);
            }
            // Past the drag distance at the first step: the drag starts there.
            const QPoint first = grip + QPoint(-(QApplication::startDragDistance() + 4), 0);
            QList<QPoint> path { first };
            for (int step = 1; step <= 8; ++step)
                path.append(first + (grip + offset - first) * step / 8);
            drag(window, grip, path);
            if (QTest::currentTestFailed())
                return;
            // Where the pointer is, the window is, as far from it as at the press.
            const QPoint expected = start + offset;
            QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(window).topLeft(), expected, kSettleMs);
            QTRY_COMPARE_WITH_TIMEOUT(
                places->value(WidgetPlace::placeKey()), std::optional<QPoint>(expected), kSettleMs);
            QVERIFY(!saveScreenshot(window, file).isEmpty());
            left = expected;
        }

        // The next start, from the settings file alone.
        const std::unique_ptr<Settings> places = Settings::createFile(settingsFile);
        DesktopWidgetWindow window(family, {});
        window.setEntry(entry);
        startAt(window, *places, left);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(serverGeometry(window).size(), size);
    }

    // A place kept from before that now lies off the screen (a lost drag, a screen since
    // unplugged) comes back onto the screen, as near to it as the screen allows.
    void aPlaceOffTheScreenComesBackOntoIt_data()
    {
        QTest::addColumn<QPoint>("stored");
        QTest::addColumn<QPoint>("expected");
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize size = NowPlayingWidget::size(WidgetFamily::systemMedium);
        const int right = area.right() - size.width() + 1;
        const int bottom = area.bottom() - size.height() + 1;
        QTest::addColumn<QString>("file");
        QTest::newRow("beyond the bottom trailing corner") << QPoint(
            2270, 1408) << QPoint(right, bottom) << u"widget-openbox-back-from-the-bottom-trailing-corner.png"_s;
        QTest::newRow("beyond the top leading corner")
            << QPoint(-900, -600) << area.topLeft() << u"widget-openbox-back-from-the-top-leading-corner.png"_s;
        QTest::newRow("past the trailing edge") << QPoint(area.right() - 40, 300) << QPoint(right, 300)
                                                << u"widget-openbox-back-from-the-trailing-edge.png"_s;
        QTest::newRow("on the screen") << QPoint(200, 300) << QPoint(200, 300) << u"widget-openbox-kept-place.png"_s;
    }
    void aPlaceOffTheScreenComesBackOntoIt()
    {
        QFETCH(QPoint, stored);
        QFETCH(QPoint, expected);
        QFETCH(QString, file);
        const std::unique_ptr<Settings> places
            = Settings::createInMemory({ { WidgetPlace::placeKey().name, QVariant(stored) } });
        DesktopWidgetWindow window(WidgetFamily::systemMedium, {});
        startAt(window, *places, expected);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!saveScreenshot(window, file).isEmpty());
        // Only a drag changes what is kept.
        QCOMPARE(places->value(WidgetPlace::placeKey()), std::optional<QPoint>(stored));
    }

    // The widget on the second monitor, which goes (unplugged): it comes wholly onto the one left.
    void aWidgetOnAMonitorThatGoesComesOntoTheOneLeft()
    {
        XMonitors monitors;
        const QString failed = monitors.split();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, kSettleMs);
        QRect right;
        for (const QScreen *screen : QGuiApplication::screens()) {
            if (screen != QGuiApplication::primaryScreen())
                right = screen->availableGeometry();
        }
        // Near the left edge of the right monitor, as a user who dragged it there has it.
        const QPoint place(right.left() + 20, right.top() + 100);
        const std::unique_ptr<Settings> places
            = Settings::createInMemory({ { WidgetPlace::placeKey().name, QVariant(place) } });
        DesktopWidgetWindow window(WidgetFamily::systemMedium, {});
        startAt(window, *places, place);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(monitors.remove(XMonitors::rightName()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, kSettleMs);
        const QRect left = native(QGuiApplication::primaryScreen()->availableGeometry());
        QTRY_VERIFY2_WITH_TIMEOUT(left.contains(serverGeometry(window)),
            qPrintable(u"%1,%2 %3x%4"_s.arg(serverGeometry(window).x())
                           .arg(serverGeometry(window).y())
                           .arg(serverGeometry(window).width())
                           .arg(serverGeometry(window).height())),
            kSettleMs);
        QVERIFY(!saveScreenshot(window, u"widget-openbox-after-its-monitor-went.png"_s).isEmpty());
    }

    // The first start, with nothing kept, comes onto the monitor the pointer is on, as the
    // program's windows do: not onto the primary one.
    void theFirstStartComesOntoThePointersMonitor()
    {
        // The split halves the screen Qt has: the monitors of an earlier split must be gone.
        xcb_connection_t *x = xConnection();
        const XReply<xcb_get_geometry_reply_t> root(
            xcb_get_geometry_reply(x, xcb_get_geometry(x, xRootWindow()), nullptr), &std::free);
        QVERIFY(root);
        QTRY_COMPARE_WITH_TIMEOUT(native(QGuiApplication::primaryScreen()->geometry()).width(), int(root->width), kSettleMs);
        XMonitors monitors;
        const QString failed = monitors.split();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // By name: the screens of an earlier split may still be on their way out.
        const auto right = [] {
            const QList<QScreen *> screens = QGuiApplication::screens();
            const auto found = std::find_if(screens.cbegin(), screens.cend(),
                [](const QScreen *screen) { return screen->name() == XMonitors::rightName(); });
            return screens.size() == 2 && found != screens.cend() ? *found : nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(right(), kSettleMs);
        pointerTo(native(right()->geometry().center()));
        QTRY_VERIFY_WITH_TIMEOUT(right() && QGuiApplication::screenAt(QCursor::pos()) == right(), kSettleMs);

        const std::unique_ptr<Settings> places = Settings::createInMemory();
        DesktopWidgetWindow window(WidgetFamily::systemSmall, {});
        startAt(window, *places, WidgetPlace::defaultPlace(window.size(), right()->availableGeometry()));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(native(right()->geometry()).contains(serverGeometry(window)));
        QVERIFY(!saveScreenshot(window, u"widget-openbox-first-start-on-the-pointers-monitor.png"_s).isEmpty());
    }

    // Its desktop entry asks the launcher for startup notification: the launched widget puts the
    // launch's id on its window and ends the launch's sequence as its window shows, so the
    // launcher's "starting" ends with it.
    void aLaunchFromItsEntryEndsTheLaunchsStartupSequence()
    {
        QFile entry(QStringLiteral(TUNESTEAD_WIDGET_DESKTOP_ENTRY));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(entry.readAll()).split(u'\n').contains(u"StartupNotify=true"_s));

        OtherProgram launcher;
        QVERIFY(launcher.connected());
        const QByteArray startupId = "launcher/tunestead-widget/" + QByteArray::number(QCoreApplication::applicationPid())
            + "-0-host_TIME" + QByteArray::number(launcher.serverTime());
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_WIDGET_EXECUTABLE));
        instance.showWindowsOn(qEnvironmentVariable("DISPLAY"));
        QProcessEnvironment environment = instance.environment();
        environment.insert(u"DESKTOP_STARTUP_ID"_s, QString::fromLatin1(startupId));
        QProcess widget;
        widget.setProcessEnvironment(environment);
        widget.setProcessChannelMode(QProcess::ForwardedChannels);
        widget.start(instance.program(), {});
        QVERIFY(widget.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(launcher.startupMessages().contains("remove: ID=" + startupId), kSettleMs);
        stopProcess(widget);
    }

    // The widget leaves the keyboard with the window the user works in, shown and clicked.
    void theWidgetTakesNoFocus()
    {
        QWidget other;
        other.setWindowTitle(u"Editor"_s);
        other.setGeometry(100, 100, 400, 300);
        other.show();
        other.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(other.isActiveWindow(), kSettleMs);

        const std::unique_ptr<Settings> places = Settings::createInMemory();
        DesktopWidgetWindow window(WidgetFamily::systemSmall, {});
        const QPoint start = WidgetPlace::defaultPlace(window.size(), window.screen()->availableGeometry());
        startAt(window, *places, start);
        if (QTest::currentTestFailed())
            return;
        const MouseEvents mouse(window);
        pointerTo(start + QPoint(40, 40));
        button(true);
        button(false);
        // The window manager gives the focus on a click before it hands the click on.
        QTRY_COMPARE_WITH_TIMEOUT(mouse.releases, 1, kSettleMs);
        QVERIFY(inputFocus() != xWindowOf(window));
        QVERIFY(other.isActiveWindow());
    }

private:
    QTemporaryDir m_folder;
    XWindowManager m_windowManager;
};

/// Drags as a hand makes them, counted in the X server's pixels, at the scale the run has: CTest
/// runs this class again at scale 2.
class WidgetDragTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Passing without a display or a window manager would pass having checked nothing.
        if (QGuiApplication::platformName() != u"xcb"_s)
            QFAIL("needs an X display: run it under xvfb-run, as CTest does");
        const QString missing = m_windowManager.ensureRunning();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }
    void cleanupTestCase() { m_windowManager.stop(); }
    void cleanup() { button(false); }

    // A drag that leaves the widget over a screen's edge brings it wholly back onto the screen
    // once the button is let go, and that is the place kept.
    void aDragThatEndsOverAnEdgeBringsItBack_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QString>("file");
        QTest::newRow("the bottom") << u"bottom"_s << u"widget-openbox-dragged-off-the-bottom"_s;
        QTest::newRow("the leading edge") << u"leading"_s << u"widget-openbox-dragged-off-the-leading-edge"_s;
    }
    void aDragThatEndsOverAnEdgeBringsItBack()
    {
        QFETCH(QString, edge);
        QFETCH(QString, file);
        const std::unique_ptr<Settings> places = Settings::createInMemory();
        const QDateTime now = utc(2024, 5, 1, 12);
        DesktopWidgetWindow window(WidgetFamily::systemMedium, {});
        window.setEntry(NowPlayingEntry::fromRecord(fullRecord(now.addSecs(-120)), now, false));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        startAt(window, *places, WidgetPlace::defaultPlace(window.size(), area));
        if (QTest::currentTestFailed())
            return;
        const QRect shown = serverGeometry(window);
        const QRect screen = native(area);
        const QPoint grip = shown.topLeft() + native(QPoint(60, 60));
        // 74 px past the edge, in even steps so that each is whole at scale 2.
        const QPoint offset = edge == u"bottom"_s ? QPoint(-200, screen.bottom() - shown.bottom() + 74)
                                                  : QPoint(screen.left() - shown.left() - 74, 100);
        QList<QPoint> path;
        for (int step = 1; step <= 4; ++step)
            path.append(grip + offset * step / 4);
        drag(window, grip, path);
        if (QTest::currentTestFailed())
            return;

        QRect expected = shown.translated(offset);
        if (edge == u"bottom"_s)
            expected.moveBottom(screen.bottom());
        else
            expected.moveLeft(screen.left());
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(window), expected, kSettleMs);
        const QPoint kept = (QPointF(expected.topLeft()) / qGuiApp->devicePixelRatio()).toPoint();
        QTRY_COMPARE_WITH_TIMEOUT(places->value(WidgetPlace::placeKey()), std::optional<QPoint>(kept), kSettleMs);
        const QString scale = QString::number(qGuiApp->devicePixelRatio());
        QVERIFY(!saveScreenshot(window, file + u"-scale-"_s + scale + u".png"_s).isEmpty());
    }

    // The motion that starts a drag moves the widget too: after a short step and a long one it
    // is as far from where it was as the pointer is from the press, at every scale (at scale 2
    // the short step stays within the drag distance, and the long one starts the drag).
    void aTwoStepDragFollowsThePointer()
    {
        const std::unique_ptr<Settings> places = Settings::createInMemory();
        DesktopWidgetWindow window(WidgetFamily::systemSmall, {});
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        startAt(window, *places, WidgetPlace::defaultPlace(window.size(), area));
        if (QTest::currentTestFailed())
            return;
        const QRect shown = serverGeometry(window);
        const QPoint grip = shown.topLeft() + native(QPoint(40, 40));
        drag(window, grip, { grip + QPoint(-10, 0), grip + QPoint(-300, 40) });
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(window), shown.translated(-300, 40), kSettleMs);
    }

private:
    XWindowManager m_windowManager;
};

TUNESTEAD_TEST(WidgetUnderWindowManagerTest)
TUNESTEAD_TEST(WidgetDragTest)
#include "widget_window_manager_test.moc"
