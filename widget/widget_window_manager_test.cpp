// The widget's window on an X display with a window manager (openbox), which places windows and
// tells them where they are: the offscreen platform has neither. The X server's word on where
// the window is is what a user sees.
#include "testing/application_instance.h"
#include "testing/test_registry.h"
#include "widget/desktop_widget_window.h"
#include "widget/widget_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

Q_DECLARE_METATYPE(tunestead::WidgetFamily)

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// What the window manager and the X server take for an answer on a loaded machine.
constexpr int kSettleMs = 10000;

template<typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t *connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_window_t rootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

xcb_window_t windowOf(const QWidget &window)
{
    return xcb_window_t(window.windowHandle()->winId());
}

/// The window's content on the desktop, as the X server has it.
QRect serverGeometry(const QWidget &window)
{
    xcb_connection_t *x = connection();
    const Owned<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, windowOf(window)), nullptr), &std::free);
    const Owned<xcb_translate_coordinates_reply_t> onRoot(
        xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, windowOf(window), rootWindow(), 0, 0), nullptr),
        &std::free);
    if (!geometry || !onRoot)
        return {};
    return { onRoot->dst_x, onRoot->dst_y, geometry->width, geometry->height };
}

/// A window manager that runs says so on the root window.
bool windowManagerRuns()
{
    xcb_connection_t *x = connection();
    static constexpr char name[] = "_NET_SUPPORTING_WM_CHECK";
    const Owned<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof name - 1, name), nullptr), &std::free);
    if (!atom)
        return false;
    const Owned<xcb_get_property_reply_t> property(
        xcb_get_property_reply(x, xcb_get_property(x, 0, rootWindow(), atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    return property && xcb_get_property_value_length(property.get()) > 0;
}

/// The window manager has put the window into a frame of its own.
bool framed(const QWidget &window)
{
    xcb_connection_t *x = connection();
    const Owned<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x, xcb_query_tree(x, windowOf(window)), nullptr), &std::free);
    return tree && tree->parent != tree->root;
}

/// Tells the window it is at `place`, as a window manager tells a window it has moved: the
/// notice openbox can leave behind from before it placed the frame says (0, 0).
void reportPlace(const QWidget &window, const QPoint &place)
{
    xcb_configure_notify_event_t notice {};
    notice.response_type = XCB_CONFIGURE_NOTIFY;
    notice.event = windowOf(window);
    notice.window = windowOf(window);
    notice.x = qint16(place.x());
    notice.y = qint16(place.y());
    notice.width = quint16(window.width());
    notice.height = quint16(window.height());
    xcb_send_event(
        connection(), 0, windowOf(window), XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&notice));
    xcb_flush(connection());
}

} // namespace

class WidgetUnderWindowManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("needs an X display (xvfb-run)");
        if (windowManagerRuns())
            return;
        const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
        if (openbox.isEmpty())
            QSKIP("openbox is not installed");
        // Openbox runs the startup command once it is done starting; a window shown while it
        // starts may never be mapped.
        QVERIFY(m_folder.isValid());
        const QString ready = m_folder.filePath(u"ready"_s);
        m_windowManager.setProgram(openbox);
        m_windowManager.setArguments({ u"--startup"_s, u"touch "_s + ready });
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager.start();
        QVERIFY(m_windowManager.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ready), kSettleMs);
        QVERIFY(windowManagerRuns());
    }
    void cleanupTestCase() { stopProcess(m_windowManager); }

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
        const QDir folder(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(folder.mkpath(u"."_s));
        QVERIFY(window.screen()->grabWindow(0).save(folder.filePath(file)));
    }

private:
    QTemporaryDir m_folder;
    QProcess m_windowManager;
};

TUNESTEAD_TEST(WidgetUnderWindowManagerTest)
#include "widget_window_manager_test.moc"
