// The windows on an X display with a window manager (openbox), which stacks, focuses and
// minimizes them as a desktop does: the offscreen platform does none of it. What the X server
// and the window manager say (the input focus, the stacking, the window's state) is what a user
// sees.
#include "app/lifecycle/main_delegate.h"
#include "testing/x_other_program.h"
#include "app/lifecycle/scene_windows.h"
#include "app/ui/main_window/main_window_opener.h"
#include "app/ui/main_window/x11_startup_notification.h"
#include "app/ui/menu_bar/menu_bar_icon.h"
#include "app/ui/welcome_window/welcome_window_content.h"
#include "basics/desktop_ui/dock_icon.h"
#include "kit/async/clock.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/application_instance.h"
#include "testing/test_registry.h"
#include "testing/x_window_access.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// What the window manager and the X server take for an answer on a loaded machine.
constexpr int kSettleMs = 10000;

xcb_atom_t atom(const char *name)
{
    xcb_connection_t *x = xConnection();
    const XReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(qstrlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

/// The windows of a property of the root window that lists windows.
QList<xcb_window_t> rootWindows(const char *property)
{
    xcb_connection_t *x = xConnection();
    const XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, xRootWindow(), atom(property), XCB_ATOM_WINDOW, 0, 1024),
            nullptr),
        &std::free);
    QList<xcb_window_t> windows;
    if (!reply)
        return windows;
    const auto *values = static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_window_t));
    for (int i = 0; i < count; ++i)
        windows << values[i];
    return windows;
}

bool windowManagerRuns()
{
    return !rootWindows("_NET_SUPPORTING_WM_CHECK").isEmpty();
}

/// The window manager's name for itself ("Openbox", "GNOME Shell"), as a file name's prefix:
/// "openbox", "gnome-shell".
QString windowManagerPrefix()
{
    const QList<xcb_window_t> check = rootWindows("_NET_SUPPORTING_WM_CHECK");
    if (check.isEmpty())
        return u"no-window-manager"_s;
    xcb_connection_t *x = xConnection();
    const XReply<xcb_get_property_reply_t> name(
        xcb_get_property_reply(
            x, xcb_get_property(x, 0, check.first(), atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 64), nullptr),
        &std::free);
    if (!name)
        return u"window-manager"_s;
    return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name.get())),
        xcb_get_property_value_length(name.get()))
        .toLower()
        .replace(u' ', u'-');
}

/// The window manager's word: the window has the focus and no window of the desktop is above it.
bool isActiveOnTop(const QWidget &window)
{
    const QList<xcb_window_t> active = rootWindows("_NET_ACTIVE_WINDOW");
    const QList<xcb_window_t> stacking = rootWindows("_NET_CLIENT_LIST_STACKING");
    return active.value(0) == xWindowOf(window) && !stacking.isEmpty() && stacking.last() == xWindowOf(window);
}

/// The ICCCM state the window manager gave the window: 1 normal, 3 iconic (minimized).
int wmState(const QWidget &window)
{
    xcb_connection_t *x = xConnection();
    const xcb_atom_t wmStateAtom = atom("WM_STATE");
    const XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, xWindowOf(window), wmStateAtom, wmStateAtom, 0, 2), nullptr),
        &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return int(*static_cast<const uint32_t *>(xcb_get_property_value(reply.get())));
}

constexpr int kNormalState = 1;
constexpr int kIconicState = 3;

QString saveScreenshot(const QString &file)
{
    const QDir folder(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
    if (!folder.mkpath(u"."_s))
        return {};
    const QString path = folder.filePath(file);
    return QGuiApplication::primaryScreen()->grabWindow(0).save(path) ? path : QString();
}

/// Whether the window manager stacks `lower` under `upper`.
bool isStackedUnder(const QWidget &lower, const QWidget &upper)
{
    const QList<xcb_window_t> stacking = rootWindows("_NET_CLIENT_LIST_STACKING");
    const qsizetype below = stacking.indexOf(xWindowOf(lower));
    return below >= 0 && stacking.indexOf(xWindowOf(upper)) > below;
}

/// Shows `window` and waits until the window manager has made it the active one, on top.
void showActive(QWidget &window)
{
    MainWindowOpener::bringForward(&window);
    QVERIFY2(QTest::qWaitForWindowExposed(&window, kSettleMs), "The window was not shown within 10 s");
    QTRY_VERIFY_WITH_TIMEOUT(isActiveOnTop(window), kSettleMs);
}

/// The window's _NET_STARTUP_ID.
QByteArray startupIdOf(const QWidget &window)
{
    xcb_connection_t *x = xConnection();
    const XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            x, xcb_get_property(x, 0, xWindowOf(window), atom("_NET_STARTUP_ID"), atom("UTF8_STRING"), 0, 256), nullptr),
        &std::free);
    if (!reply)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
        xcb_get_property_value_length(reply.get()));
}

/// The time of the user's last action in `window` as the window manager reads it: its
/// _NET_WM_USER_TIME, or its user-time window's (Qt keeps it on one of those).
quint32 userTimeOf(const QWidget &window)
{
    xcb_connection_t *x = xConnection();
    xcb_window_t holder = xWindowOf(window);
    const XReply<xcb_get_property_reply_t> pointer(
        xcb_get_property_reply(
            x, xcb_get_property(x, 0, holder, atom("_NET_WM_USER_TIME_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    if (pointer && xcb_get_property_value_length(pointer.get()) >= int(sizeof(xcb_window_t)))
        holder = *static_cast<const xcb_window_t *>(xcb_get_property_value(pointer.get()));
    const XReply<xcb_get_property_reply_t> time(
        xcb_get_property_reply(
            x, xcb_get_property(x, 0, holder, atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 0, 1), nullptr),
        &std::free);
    if (!time || xcb_get_property_value_length(time.get()) < 4)
        return 0;
    return *static_cast<const uint32_t *>(xcb_get_property_value(time.get()));
}

/// Whether the program has had an X event for a change of `property` on `window` (Qt takes its
/// time for its own once it has).
class PropertyEventSeen : public QAbstractNativeEventFilter
{
public:
    PropertyEventSeen(xcb_window_t window, const char *property)
        : m_window(window)
        , m_property(atom(property))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~PropertyEventSeen() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    PropertyEventSeen(const PropertyEventSeen &) = delete;
    PropertyEventSeen &operator=(const PropertyEventSeen &) = delete;

    bool seen() const { return m_seen; }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            if (notify->window == m_window && notify->atom == m_property)
                m_seen = true;
        }
        return false;
    }

private:
    xcb_window_t m_window;
    xcb_atom_t m_property;
    bool m_seen = false;
};

} // namespace

class WindowsUnderWindowManagerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QProcess m_windowManager;
    std::unique_ptr<Settings> m_keys;
    std::shared_ptr<MainWindowOpener> m_opener;

    /// `main` as the main window the opener brings up, shown and active.
    void showAsTheMainWindow(QLabel &main)
    {
        main.setWindowTitle(MainWindowOpener::mainWindowTitle());
        main.setGeometry(100, 100, 650, 600);
        m_opener->openWindow = [&main](const QString &) { MainWindowOpener::bringForward(&main); };
        showActive(main);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Passing without a display or a window manager would pass having checked nothing.
        if (QGuiApplication::platformName() != u"xcb"_s)
            QFAIL("needs an X display: run it under xvfb-run, as CTest does");
        if (windowManagerRuns())
            return;
        const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
        if (openbox.isEmpty())
            QFAIL("openbox is not installed: scripts/setup installs it");
        // Openbox runs the startup command once it is done starting.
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

    void init()
    {
        m_keys = Settings::createInMemory();
        m_opener = std::make_shared<MainWindowOpener>(*m_keys, std::make_shared<TestClock>());
        MainWindowOpener::setShared(m_opener);
    }
    void cleanup()
    {
        MainWindowOpener::setShared(nullptr);
        m_opener.reset();
    }

    // "Show window" and "Settings…" while another window of the program is the active one: the
    // window asked for comes on top with the focus, not the one that had it.
    void theWindowAskedForComesOnTop_data()
    {
        QTest::addColumn<bool>("asksForSettings");
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("Show window over the settings") << false << u"openbox-show-window-over-settings.png"_s;
        QTest::newRow("Settings… over the main window") << true << u"openbox-settings-over-main-window.png"_s;
    }

    void theWindowAskedForComesOnTop()
    {
        QFETCH(bool, asksForSettings);
        QFETCH(QString, screenshot);
        QLabel main(u"the main window"_s);
        main.setAlignment(Qt::AlignCenter);
        main.setWindowTitle(MainWindowOpener::mainWindowTitle());
        main.setGeometry(100, 100, 650, 600);
        QLabel settings(u"the settings window"_s);
        settings.setAlignment(Qt::AlignCenter);
        settings.setObjectName(MainWindowOpener::settingsWindowName());
        settings.setWindowTitle(u"Settings"_s);
        settings.setGeometry(300, 200, 550, 500);
        // As the program's windows do it.
        m_opener->openWindow = [&main](const QString &) { MainWindowOpener::bringForward(&main); };
        m_opener->openSettings = [&settings] { MainWindowOpener::bringForward(&settings); };
        QWidget &asked = asksForSettings ? settings : main;
        QWidget &other = asksForSettings ? main : settings;
        showActive(asked);
        showActive(other);
        // Qt learns of the focus from the X server's event, after the window manager set it.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, kSettleMs);

        if (asksForSettings)
            m_opener->showSettings();
        else
            m_opener->show();
        QTRY_VERIFY_WITH_TIMEOUT(isActiveOnTop(asked), kSettleMs);
        // And it stays so: nothing raises the other one after the window manager has answered.
        QTest::qWait(300);
        QVERIFY(isActiveOnTop(asked));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &asked, kSettleMs);
        QVERIFY(!saveScreenshot(screenshot).isEmpty());
    }

    // The welcome window's "Open Menu" where the panel draws the tray's menu: the program's menu
    // comes as a popup under the button, whole on the screen.
    void openMenuComesUnderItsButton()
    {
        DependencyScope scope;
        QMenu menu;
        for (const QString &entry : { u"Start listening"_s, u"Settings…"_s, u"Show window"_s, u"Quit Tunestead"_s })
            menu.addAction(entry);
        MenuBarIcon icon(&menu, *m_keys, nullptr, {},
            SystemTray::Options { .bus = QDBusConnection(u"no bus"_s), .x11Display = {}, .id = u"tunestead"_s });
        WelcomeWindowContent welcome({ .userDefaults = m_keys.get(),
            .sharedKeys = m_keys.get(),
            .showMainWindow = {},
            .openSettings = {},
            .openMenu = [&icon](QWidget *anchor) { icon.openMenuUnder(anchor); },
            .clock = std::make_shared<TestClock>() });
        showActive(welcome);
        QPushButton *openMenu = nullptr;
        for (QPushButton *button : welcome.findChildren<QPushButton *>()) {
            if (button->text() == u"Open Menu"_s)
                openMenu = button;
        }
        QVERIFY(openMenu);
        QTest::mouseClick(openMenu, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), kSettleMs);
        QVERIFY2(QTest::qWaitForWindowExposed(&menu, kSettleMs), "The window was not shown within 10 s");
        const QPoint under = openMenu->mapToGlobal(QPoint(0, openMenu->height()));
        QTRY_COMPARE_WITH_TIMEOUT(menu.geometry().topLeft(), under, kSettleMs);
        QVERIFY(welcome.screen()->geometry().contains(menu.geometry()));
        QVERIFY(!saveScreenshot(u"openbox-welcome-open-menu.png"_s).isEmpty());
        menu.hide();
        welcome.close();
    }

    // A later `tunestead` without a link while the main window is minimized: it comes back.
    // A keyring's own prompt is open (a wallet's password window): a window of ours that comes up
    // meanwhile goes under it, whether the prompt has the focus yet or not.
    void noWindowOfOursGoesOverTheKeyringsPrompt_data()
    {
        QTest::addColumn<bool>("promptFocused");
        QTest::newRow("prompt focused") << true;
        QTest::newRow("prompt not focused yet") << false;
    }

    void noWindowOfOursGoesOverTheKeyringsPrompt()
    {
        QFETCH(bool, promptFocused);
        QLabel prompt(u"the keyring's prompt"_s);
        prompt.setAlignment(Qt::AlignCenter);
        prompt.setWindowTitle(u"KDE Wallet Service"_s);
        prompt.setGeometry(350, 250, 450, 250);
        if (promptFocused) {
            showActive(prompt);
        } else {
            prompt.setAttribute(Qt::WA_ShowWithoutActivating);
            prompt.show();
            QVERIFY2(QTest::qWaitForWindowExposed(&prompt, kSettleMs), "The window was not shown within 10 s");
            QTRY_VERIFY_WITH_TIMEOUT(rootWindows("_NET_CLIENT_LIST_STACKING").contains(xWindowOf(prompt)), kSettleMs);
        }
        bool promptOpen = true;
        MainWindowOpener::setActivationHold([&promptOpen] { return promptOpen; });
        const auto release = qScopeGuard([] { MainWindowOpener::setActivationHold({}); });
        QLabel main(u"the main window"_s);
        main.setAlignment(Qt::AlignCenter);
        main.setWindowTitle(MainWindowOpener::mainWindowTitle());
        main.setGeometry(100, 100, 650, 600);

        MainWindowOpener::bringForward(&main);
        QVERIFY2(QTest::qWaitForWindowExposed(&main, kSettleMs), "The window was not shown within 10 s");
        // Not QTRY: a failure must end at once, not wait as long again to say when it would pass.
        QVERIFY2(QTest::qWaitFor([&] { return isStackedUnder(main, prompt); }, kSettleMs),
            "the window manager put the window over the prompt");
        // And it stays so once the window manager has answered everything.
        QTest::qWait(300);
        QVERIFY(isStackedUnder(main, prompt));
        QVERIFY(!saveScreenshot(u"openbox-main-window-under-keyring-prompt"_s + (promptFocused ? u""_s : u"-unfocused"_s)
                    + u".png"_s)
                     .isEmpty());

        // Answered: the next bring-up comes on top with the focus.
        promptOpen = false;
        prompt.hide();
        MainWindowOpener::bringForward(&main);
        QTRY_VERIFY_WITH_TIMEOUT(isActiveOnTop(main), kSettleMs);
    }

    // A later launch from the desktop's launcher (its DESKTOP_STARTUP_ID) or a panel's click
    // (its token) while the user works in another program: the main window, minimized or
    // behind it, is asked forward at the launch's time, carries the launch's id for the window
    // manager to match, and the launch's startup sequence is ended.
    void aLaterLaunchsStartupIdBringsTheMainWindowForward_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("minimized");
        QTest::newRow("a launch's id, minimized") << QByteArray("tunestead-2-host-tunestead-0_TIME") << true;
        QTest::newRow("a panel's token, behind another window") << QByteArray("gnome-shell/Tunestead/9-1-host_TIME")
                                                              << false;
    }
    void aLaterLaunchsStartupIdBringsTheMainWindowForward()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(bool, minimized);
        QLabel main(u"the main window"_s);
        main.setAlignment(Qt::AlignCenter);
        main.setWindowTitle(MainWindowOpener::mainWindowTitle());
        main.setGeometry(100, 100, 650, 600);
        m_opener->openWindow = [&main](const QString &) { MainWindowOpener::bringForward(&main); };
        showActive(main);
        if (minimized) {
            main.showMinimized();
            QTRY_COMPARE_WITH_TIMEOUT(wmState(main), kIconicState, kSettleMs);
        }
        OtherProgram other;
        QVERIFY(other.connected());
        other.show();
        QTRY_VERIFY_WITH_TIMEOUT(rootWindows("_NET_ACTIVE_WINDOW").value(0) == other.window(), kSettleMs);
        const QByteArray startupId = prefix + QByteArray::number(other.serverTime());

        m_opener->setActivationToken(QString::fromLatin1(startupId));
        m_opener->show();
        QTRY_COMPARE_WITH_TIMEOUT(wmState(main), kNormalState, kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(isActiveOnTop(main), kSettleMs);
        QCOMPARE(startupIdOf(main), startupId);
        QTRY_VERIFY_WITH_TIMEOUT(other.activationTimes(xWindowOf(main)).contains(x11::startupIdTime(startupId)), kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(other.startupMessages().contains("remove: ID=" + startupId), kSettleMs);
        QVERIFY(!saveScreenshot(u"openbox-later-launch-"_s + (minimized ? u"minimized"_s : u"behind"_s) + u".png"_s)
                     .isEmpty());
    }

    // A minimized window is asked up at the launch's time, and once restored is asked no more.
    void aMinimizedWindowIsAskedUpUntilRestored()
    {
        QLabel main(u"the main window"_s);
        showAsTheMainWindow(main);
        main.showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(wmState(main), kIconicState, kSettleMs);
        OtherProgram other;
        QVERIFY(other.connected());
        other.watch(xWindowOf(main));
        const QByteArray startupId = "gnome-shell/Tunestead/4-1-host_TIME" + QByteArray::number(other.serverTime());
        const QByteArray request = "activate " + QByteArray::number(x11::startupIdTime(startupId));

        m_opener->setActivationToken(QString::fromLatin1(startupId));
        m_opener->show();
        QTRY_VERIFY_WITH_TIMEOUT(other.heardOf(xWindowOf(main)).contains(request), kSettleMs);
        QTRY_COMPARE_WITH_TIMEOUT(wmState(main), kNormalState, kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(isActiveOnTop(main), kSettleMs);
        // Once restored it is asked no more.
        const qsizetype asked = other.heardOf(xWindowOf(main)).count(request);
        QTRY_VERIFY_WITH_TIMEOUT(other.heardOf(xWindowOf(main)).count(request) == asked, kSettleMs);
    }

    // A launch from GNOME's launcher while the user works in another program reaches the program
    // after events of later times (the desktop's own, as the shell's overview closes): the
    // minimized window comes up all the same. Qt's own request first set the window's user time
    // to its latest event, later than the launch, and Mutter, taking that for the user's last
    // action, refused the launch's request and left the window minimized.
    void aLaunchBringsUpAMinimizedWindowAfterLaterEvents()
    {
        QLabel main(u"the main window"_s);
        showAsTheMainWindow(main);
        OtherProgram other;
        QVERIFY(other.connected());
        other.show();
        QTRY_VERIFY_WITH_TIMEOUT(rootWindows("_NET_ACTIVE_WINDOW").value(0) == other.window(), kSettleMs);
        other.setUserTime(other.serverTime());
        // The user minimized it with the desktop's own button.
        other.minimize(xWindowOf(main));
        QTRY_COMPARE_WITH_TIMEOUT(wmState(main), kIconicState, kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(main.isMinimized(), kSettleMs);
        const quint32 launch = other.serverTime();
        const QByteArray startupId = "gnome-shell/Tunestead/5-1-host_TIME" + QByteArray::number(launch);
        // X times are milliseconds: the later event comes at least one after the launch.
        QVERIFY(QTest::qWaitFor([&] { return other.serverTime() > launch; }, kSettleMs));
        PropertyEventSeen later(xWindowOf(main), "TUNESTEAD_TEST_LATER");
        other.touch(xWindowOf(main), "TUNESTEAD_TEST_LATER");
        QTRY_VERIFY2_WITH_TIMEOUT(later.seen(), "the program did not get the later event", kSettleMs);

        m_opener->setActivationToken(QString::fromLatin1(startupId));
        m_opener->show();
        QTRY_COMPARE_WITH_TIMEOUT(wmState(main), kNormalState, kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(isActiveOnTop(main), kSettleMs);
        // What the window manager weighs this and every later request against: the window
        // claims no action of the user's after the launch.
        QVERIFY2(userTimeOf(main) <= launch,
            qPrintable(u"the window claims a user action at %1, after the launch at %2"_s.arg(userTimeOf(main)).arg(launch)));
        // And the screen shows it: a compositing window manager paints a frame later.
        const QPoint middle = main.rect().center();
        const QRgb own = main.grab().toImage().pixel(middle);
        const QPoint onScreen = main.mapToGlobal(middle);
        QTRY_VERIFY2_WITH_TIMEOUT(
            QGuiApplication::primaryScreen()->grabWindow(0, onScreen.x(), onScreen.y(), 1, 1).toImage().pixel(0, 0) == own,
            "the screen does not show the main window on top", kSettleMs);
        QVERIFY(!saveScreenshot(windowManagerPrefix() + u"-later-launch-after-later-events.png"_s).isEmpty());
    }

    // "Show window" from the tray while the user works in another program: the window asks for
    // the focus at the click's time, which the panel's menu event carries (Qt's own last event
    // is older than the user's last click in the other program).
    void trayShowWindowAsksAtTheClicksTime()
    {
        QLabel main(u"the main window"_s);
        showAsTheMainWindow(main);
        OtherProgram other;
        QVERIFY(other.connected());
        other.show();
        QTRY_VERIFY_WITH_TIMEOUT(rootWindows("_NET_ACTIVE_WINDOW").value(0) == other.window(), kSettleMs);
        const quint32 click = other.serverTime();

        m_opener->setUserActionTime(click);
        m_opener->show();
        QTRY_VERIFY_WITH_TIMEOUT(other.activationTimes(xWindowOf(main)).contains(click), kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(isActiveOnTop(main), kSettleMs);
        // The time served that click only.
        m_opener->show();
        QCOMPARE(other.activationTimes(xWindowOf(main)).count(click), 1);
    }

    // A later launch from a terminal (no startup id) or Plasma's menu event (it carries no time)
    // while the user works in another program: the window asks at the X server's time now,
    // later than the user's last click there, and a minimized one comes back on top.
    void aUserActionWithoutATimeAsksAtTheServersTimeNow()
    {
        QLabel main(u"the main window"_s);
        showAsTheMainWindow(main);
        main.showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(wmState(main), kIconicState, kSettleMs);
        OtherProgram other;
        QVERIFY(other.connected());
        other.show();
        QTRY_VERIFY_WITH_TIMEOUT(rootWindows("_NET_ACTIVE_WINDOW").value(0) == other.window(), kSettleMs);
        const quint32 before = other.serverTime();

        m_opener->setUserActionTime(0);
        m_opener->show();
        const auto askedSince = [&] {
            const QList<quint32> times = other.activationTimes(xWindowOf(main));
            return std::any_of(times.cbegin(), times.cend(), [before](quint32 time) { return time >= before; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(askedSince(), kSettleMs);
        QTRY_COMPARE_WITH_TIMEOUT(wmState(main), kNormalState, kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(isActiveOnTop(main), kSettleMs);
    }

    void aLaterLaunchRestoresAMinimizedMainWindow()
    {
        DockIcon::show();
        SceneWindows windows(*m_keys, {});
        m_opener->openWindow = [&windows](const QString &identifier) { windows.openWindow(identifier); };
        DependencyScope scope;
        scope.set<AppWindows>(windows.client());
        MainDelegate delegate({ .clock = std::make_shared<TestClock>(),
            .settings = m_keys.get(),
            .sharedKeys = m_keys.get(),
            .isHidden = false,
            .hasSystemTray = {},
            .isPreviewOrTestRun = {},
            .errorTrackingDSN = {},
            .keychainReady = {},
            .oauthRouter = {},
            .widgetRouter = {},
            .launchShowsNoWindow = {},
            .errorHandler = {} });
        windows.showMainWindow();
        QWidget *main = windows.window(SceneWindows::Scene::main);
        QVERIFY(main);
        QVERIFY2(QTest::qWaitForWindowExposed(main, kSettleMs), "The window was not shown within 10 s");
        QTRY_VERIFY_WITH_TIMEOUT(isActiveOnTop(*main), kSettleMs);
        // Qt asks the window manager, as its minimize button does.
        main->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(wmState(*main), kIconicState, kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(main->isMinimized(), kSettleMs);
        // And the window manager has taken it off the screen, as the program sees it.
        QTRY_VERIFY_WITH_TIMEOUT(!main->windowHandle()->isExposed(), kSettleMs);

        QVERIFY(delegate.applicationShouldHandleReopen());
        QTRY_COMPARE_WITH_TIMEOUT(wmState(*main), kNormalState, kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(isActiveOnTop(*main), kSettleMs);
        QVERIFY(!main->isMinimized());
        QCOMPARE(windows.window(SceneWindows::Scene::main), main);
    }
};

TUNESTEAD_TEST(WindowsUnderWindowManagerTest)
#include "window_manager_test.moc"
