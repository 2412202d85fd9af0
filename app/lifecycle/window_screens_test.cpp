// The program's windows on the screens users have, under a window manager (openbox): a small
// or scaled screen (CTest runs these again on 1366x768 at 125 % and 1600x1000 at 150 %), and a
// display split into two monitors, one of which goes.
#include "app/channels/channel_configuration_state.h"
#include "app/dependencies/microphone_permission_checker.h"
#include "app/lifecycle/scene_windows.h"
#include "app/ui/channel_pages/channel_pages.h"
#include "app/ui/dialogs/post_dialog_model.h"
#include "app/ui/dialogs/post_dialog_presenter.h"
#include "app/ui/dialogs/post_dialog_window.h"
#include "app/ui/main_window/channels_tab_test_support.h"
#include "app/ui/main_window/main_window_content.h"
#include "app/ui/main_window/main_window_opener.h"
#include "app/ui/settings_window/workflow_names_client.h"
#include "app/ui/text_fit_test_support.h"
#include "app/ui/window_visibility.h"
#include "basics/desktop_ui/dock_icon.h"
#include "kit/async/clock.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "platform/autostart/autostart_entry.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"
#include "testing/x_embed_tray.h"
#include "testing/x_monitors.h"
#include "testing/x_window_manager.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QAbstractButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// What the window manager and the X server take for an answer on a loaded machine.
constexpr int kScreenSettleMs = 10000;

QCoro::Task<QStringList> noWorkflows()
{
    co_return QStringList();
}

QString sceneName(SceneWindows::Scene scene)
{
    switch (scene) {
    case SceneWindows::Scene::main:
        return u"main"_s;
    case SceneWindows::Scene::welcome:
        return u"welcome"_s;
    case SceneWindows::Scene::settings:
        break;
    }
    return u"settings"_s;
}

/// The screen's size (in Qt's points) and scale, to tell the screenshots of each run apart.
QString screenTag()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return u"%1x%2-%3pc"_s.arg(screen->geometry().width())
        .arg(screen->geometry().height())
        .arg(qRound(screen->devicePixelRatio() * 100));
}

QString describe(const QRect &rect)
{
    return u"%1x%2 at (%3, %4)"_s.arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y());
}

/// The program's windows as it builds them: the main window with its real content over two
/// channels, the welcome window and the settings window.
struct Windows
{
    DependencyScope scope;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    std::shared_ptr<Settings> userDefaults = [] {
        std::shared_ptr<Settings> fresh = Settings::createInMemory();
        Settings::setStandard(fresh);
        return fresh;
    }();
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    ChannelConfigurationState configuration;
    std::unique_ptr<MainWindowOpener> opener = std::make_unique<MainWindowOpener>(*sharedKeys, clock);
    std::unique_ptr<SceneWindows> windows;

    Windows()
    {
        scope.set<MicrophonePermissionCheckerKey>(
            { .authorizationStatus = [] { return MicrophoneAuthorizationStatus::authorized; } });
        scope.set<LoginItemClient>({ .isEnabled = [] { return false; }, .setEnabled = [](bool) {} });
        scope.set<WorkflowNamesClient>({ .fetchWorkflowNames = [] { return noWorkflows(); } });
        scope.set<WindowClockKey>(clock);
        opener->activateApplication = [](QWidget *) {};
        registry->rows = { MemoryRegistry::instance(u"lb"_s, ChannelType::listenbrainz, u"ListenBrainz"_s, true, 0),
            MemoryRegistry::instance(u"lastfm"_s, ChannelType::lastfm, u"Last.fm"_s, false, 1) };
        windows = std::make_unique<SceneWindows>(*sharedKeys,
            SceneWindows::Commands {
                .contactAuthor = {},
                .checkForUpdates = {},
                .quit = {},
                .openLink = {},
                .mainWindowContent = [this](QWidget *window) { return content(window); },
                .openMenu = {},
            });
    }

    // A window destroyed on screen leaves a deferred Dock-icon refresh on the clock: let it end
    // while the clock is there.
    ~Windows()
    {
        windows.reset();
        clock->advance(std::chrono::milliseconds(100));
        Settings::setStandard(nullptr);
    }

    QWidget *content(QWidget *window)
    {
        ChannelsTabFeature feature;
        feature.registry = registry->client(registry);
        feature.persistence = registry->persistence(registry);
        feature.configurationState = &configuration;
        feature.settings = userDefaults.get();
        feature.sharedKeys = sharedKeys.get();
        return new MainWindowContent(
            {
                .tab = {
                    .recognition = {},
                    .openSettings = {},
                    .pageFactory = channelSettingsPageFactory({ .settings = userDefaults.get() }),
                    .settings = userDefaults.get(),
                    .sharedKeys = sharedKeys.get(),
                },
                .openWindow = {},
                .observeUpdateAvailable = {},
                .opener = opener.get(),
                .sharedKeys = sharedKeys.get(),
                .clock = clock,
                .keychain = {},
            },
            std::move(feature), window);
    }

    QWidget *open(SceneWindows::Scene scene)
    {
        switch (scene) {
        case SceneWindows::Scene::main:
            windows->showMainWindow();
            break;
        case SceneWindows::Scene::welcome:
            windows->openWelcomeWindow();
            break;
        case SceneWindows::Scene::settings:
            windows->showSettings();
            break;
        }
        return windows->window(scene);
    }
};

/// Whether the window manager has framed `window` and the frame lies wholly in `area`.
bool framedWithin(const QWidget &window, const QRect &area)
{
    return window.frameGeometry() != window.geometry() && area.contains(window.frameGeometry());
}

void addSceneRows()
{
    QTest::addColumn<SceneWindows::Scene>("scene");
    QTest::newRow("main") << SceneWindows::Scene::main;
    QTest::newRow("welcome") << SceneWindows::Scene::welcome;
    QTest::newRow("settings") << SceneWindows::Scene::settings;
}

/// What `screen` shows, saved in the screenshots folder.
QString saveShot(const QString &file, QScreen *screen = QGuiApplication::primaryScreen())
{
    const QDir folder(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
    if (!folder.mkpath(u"."_s))
        return {};
    const QString path = folder.filePath(file);
    return screen->grabWindow(0).save(path) ? path : QString();
}

/// The Bluesky post dialog, as the tray's "post" entry opens it.
QWidget *openPostDialog(Windows &w, QPointer<QWidget> &slot)
{
    TrackWithContext track;
    track.track.title = u"Song Of A"_s;
    track.track.artist = u"Test Artist"_s;
    PostDialogModel::Service service;
    service.instanceID = ChannelInstanceID(u"bluesky"_s);
    service.isWithinLimits = [](const QString &) { return true; };
    auto *model = new PostDialogModel(track, u"{{title}} by {{artist}}"_s, std::move(service), {});
    auto *dialog = new PostDialogWindow(model, { .title = u"Post to @tester.bsky.social"_s }, *w.userDefaults);
    post_dialog::open(slot, dialog);
    return dialog;
}

} // namespace

class WindowsOnScreensTest : public QObject
{
    Q_OBJECT

    XWindowManager m_windowManager;
    XMonitors m_monitors;

    /// The display split in two, as Qt sees it; the test has failed when it is not.
    void splitIntoTwoMonitors()
    {
        const QString failed = m_monitors.split();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, kScreenSettleMs);
    }

    /// The display split in two and the pointer on the monitor that is not the primary one, as
    /// where the tray's menu was chosen from; the test has failed when it is not so.
    void pointerOnTheSecondMonitor(QScreen *&second)
    {
        splitIntoTwoMonitors();
        if (QTest::currentTestFailed())
            return;
        for (QScreen *screen : QGuiApplication::screens()) {
            if (screen != QGuiApplication::primaryScreen())
                second = screen;
        }
        QVERIFY(second);
        QCursor::setPos(second->availableGeometry().center());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screenAt(QCursor::pos()), second, kScreenSettleMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Passing without a display or a window manager would pass having checked nothing.
        if (QGuiApplication::platformName() != u"xcb"_s)
            QFAIL("needs an X display: run it under xvfb-run, as CTest does");
        const QString missing = m_windowManager.ensureRunning();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    void init() { DockIcon::show(); }
    // One screen again, as Qt sees it, for the next test.
    void cleanup()
    {
        m_monitors.join();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, kScreenSettleMs);
        // The left monitor gone too, not only the right one: the next split halves the whole.
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::primaryScreen()->name() != XMonitors::leftName(), kScreenSettleMs);
        QCursor::setPos(QGuiApplication::primaryScreen()->availableGeometry().center());
    }

    // Each window, framed by the window manager, lies wholly on the screen's available area with
    // every text whole: it shrinks, wraps or scrolls before it leaves the screen.
    void everyWindowFitsTheScreen_data()
    {
        addSceneRows();
        QTest::newRow("main with a channel's page") << SceneWindows::Scene::main;
    }
    void everyWindowFitsTheScreen()
    {
        QFETCH(SceneWindows::Scene, scene);
        const bool withPage = QTest::currentDataTag() == QByteArray("main with a channel's page");
        Windows w;
        QWidget *window = w.open(scene);
        QVERIFY(window);
        QVERIFY2(QTest::qWaitForWindowExposed(window, kScreenSettleMs), "The window was not shown within 10 s");
        if (withPage) {
            auto *list = window->findChild<QListWidget *>(u"channelList"_s);
            QVERIFY(list);
            list->setCurrentRow(0);
            QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QWidget *>(u"placeholder"_s)->isVisible(), kScreenSettleMs);
        }
        const QRect area = window->screen()->availableGeometry();
        QTRY_VERIFY2_WITH_TIMEOUT(framedWithin(*window, area),
            qPrintable(describe(window->frameGeometry()) + u" on "_s + describe(area)), kScreenSettleMs);
        // And it stays so once the window manager has answered everything.
        QTest::qWait(300);
        QVERIFY2(framedWithin(*window, area), qPrintable(describe(window->frameGeometry()) + u" on "_s + describe(area)));
        const QStringList cut = cutTexts(*window);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; "_s)));
        // What a user reaches of it is on the screen: the main window's bottom bar with it.
        for (const QToolButton *button : window->findChildren<QToolButton *>()) {
            if (button->isVisibleTo(window) && !button->visibleRegion().isEmpty())
                QVERIFY2(area.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())),
                    qPrintable(button->text()));
        }
        QVERIFY(!saveShot(u"screens-"_s + sceneName(scene) + (withPage ? u"-page"_s : QString()) + u'-' + screenTag()
            + u".png"_s)
                     .isEmpty());
        window->close();
    }

    // The divider between + and − in the main window's bottom bar is one straight line at the
    // screen's scale: every row of its pixels alike, no corner at its top.
    void theBottomBarsDividerIsAStraightLine()
    {
        Windows w;
        QWidget *window = w.open(SceneWindows::Scene::main);
        QVERIFY2(QTest::qWaitForWindowExposed(window, kScreenSettleMs), "The window was not shown within 10 s");
        const QWidget *bar = window->findChild<QWidget *>(u"bottomBar"_s);
        QVERIFY(bar && bar->layout() && bar->layout()->count() > 2);
        QWidget *divider = bar->layout()->itemAt(1)->widget();
        QVERIFY(divider);
        const QImage drawn = divider->grab().toImage();
        QVERIFY(!drawn.isNull());
        const int middle = drawn.height() / 2;
        QStringList unlike;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (drawn.pixel(x, y) != drawn.pixel(x, middle)) {
                    unlike << u"(%1, %2)"_s.arg(x).arg(y);
                    break;
                }
            }
        }
        QVERIFY2(unlike.isEmpty(), qPrintable(u"rows unlike the middle one at "_s + unlike.join(u", "_s)));
        drawn.save(QDir(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR)).filePath(u"screens-bar-divider-"_s + screenTag() + u".png"_s));
        window->close();
    }

    // With the pointer on the second monitor (where the tray's menu was chosen from), the window
    // opens there, not on the primary one.
    void aWindowOpensOnTheMonitorOfItsUser_data() { addSceneRows(); }
    void aWindowOpensOnTheMonitorOfItsUser()
    {
        QFETCH(SceneWindows::Scene, scene);
        QScreen *second = nullptr;
        pointerOnTheSecondMonitor(second);
        if (QTest::currentTestFailed())
            return;
        const QRect area = second->availableGeometry();

        Windows w;
        QWidget *window = w.open(scene);
        QVERIFY2(QTest::qWaitForWindowExposed(window, kScreenSettleMs), "The window was not shown within 10 s");
        QTRY_VERIFY2_WITH_TIMEOUT(framedWithin(*window, area),
            qPrintable(describe(window->frameGeometry()) + u" on "_s + describe(area)), kScreenSettleMs);
        QTest::qWait(300);
        QVERIFY(framedWithin(*window, area));
        QCOMPARE(window->screen(), second);
        QVERIFY(!saveShot(u"screens-"_s + sceneName(scene) + u"-on-second-monitor.png"_s, second).isEmpty());
        window->close();
    }

    // The post dialog, chosen from the tray's menu on the second monitor, opens there too.
    void thePostDialogOpensOnTheMonitorOfItsUser()
    {
        QScreen *second = nullptr;
        pointerOnTheSecondMonitor(second);
        if (QTest::currentTestFailed())
            return;
        const QRect area = second->availableGeometry();

        Windows w;
        QPointer<QWidget> slot;
        QWidget *dialog = openPostDialog(w, slot);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTRY_VERIFY2_WITH_TIMEOUT(framedWithin(*dialog, area),
            qPrintable(describe(dialog->frameGeometry()) + u" on "_s + describe(area)), kScreenSettleMs);
        QCOMPARE(dialog->screen(), second);
        QVERIFY(!saveShot(u"screens-post-dialog-on-second-monitor.png"_s, second).isEmpty());
        post_dialog::close(slot);
    }

    // The monitor the windows are on goes: each comes wholly onto the one that is left.
    void windowsComeBackWhenTheirMonitorGoes()
    {
        QScreen *second = nullptr;
        pointerOnTheSecondMonitor(second);
        if (QTest::currentTestFailed())
            return;
        const QRect right = second->availableGeometry();

        Windows w;
        QList<QWidget *> shown;
        for (const SceneWindows::Scene scene :
            { SceneWindows::Scene::main, SceneWindows::Scene::welcome, SceneWindows::Scene::settings }) {
            QWidget *window = w.open(scene);
            QVERIFY2(QTest::qWaitForWindowExposed(window, kScreenSettleMs), "The window was not shown within 10 s");
            QTRY_VERIFY_WITH_TIMEOUT(framedWithin(*window, right), kScreenSettleMs);
            shown << window;
        }
        // Most of the main window hangs over the left edge of the right monitor.
        QWidget *main = shown.constFirst();
        main->move(right.left() - main->frameGeometry().width() / 3, right.top() + 40);
        QTRY_VERIFY_WITH_TIMEOUT(main->frameGeometry().left() < right.left(), kScreenSettleMs);

        QVERIFY(m_monitors.remove(XMonitors::rightName()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, kScreenSettleMs);
        const QRect remaining = QGuiApplication::primaryScreen()->availableGeometry();
        for (QWidget *window : std::as_const(shown)) {
            QTRY_VERIFY2_WITH_TIMEOUT(framedWithin(*window, remaining),
                qPrintable(window->windowTitle() + u": "_s + describe(window->frameGeometry()) + u" on "_s
                    + describe(remaining)),
                kScreenSettleMs);
        }
        // And they stay so once the window manager has answered everything.
        QTest::qWait(500);
        for (QWidget *window : std::as_const(shown))
            QVERIFY2(framedWithin(*window, remaining), qPrintable(window->windowTitle()));
        QVERIFY(!saveShot(u"screens-after-the-monitor-went.png"_s).isEmpty());
    }

    // A window minimized on the monitor that goes comes back wholly on the one left when it is
    // restored, not where it was.
    void aMinimizedWindowComesBackOnTheRemainingMonitor_data()
    {
        QTest::addColumn<bool>("postDialog");
        QTest::newRow("main window") << false;
        QTest::newRow("post dialog") << true;
    }
    void aMinimizedWindowComesBackOnTheRemainingMonitor()
    {
        QFETCH(bool, postDialog);
        QScreen *second = nullptr;
        pointerOnTheSecondMonitor(second);
        if (QTest::currentTestFailed())
            return;
        const QRect right = second->availableGeometry();
        Windows w;
        QPointer<QWidget> slot;
        QWidget *window = postDialog ? openPostDialog(w, slot) : w.open(SceneWindows::Scene::main);
        QVERIFY2(QTest::qWaitForWindowExposed(window, kScreenSettleMs), "The window was not shown within 10 s");
        QTRY_VERIFY_WITH_TIMEOUT(framedWithin(*window, right), kScreenSettleMs);
        // And one shown beside it.
        QWidget *shown = w.open(SceneWindows::Scene::settings);
        QVERIFY2(QTest::qWaitForWindowExposed(shown, kScreenSettleMs), "The window was not shown within 10 s");
        QTRY_VERIFY_WITH_TIMEOUT(framedWithin(*shown, right), kScreenSettleMs);
        // Near the right monitor's left edge, where the remaining one leaves it a few pixels at most.
        window->move(right.left() + 40, right.top() + 40);
        QTRY_VERIFY_WITH_TIMEOUT(window->frameGeometry().left() > right.left(), kScreenSettleMs);
        window->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(window->windowState() & Qt::WindowMinimized, kScreenSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isActiveWindow(), kScreenSettleMs);

        QVERIFY(m_monitors.remove(XMonitors::rightName()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, kScreenSettleMs);
        const QRect remaining = QGuiApplication::primaryScreen()->availableGeometry();
        // The shown one is back: the screens have been seen to.
        QTRY_VERIFY_WITH_TIMEOUT(framedWithin(*shown, remaining), kScreenSettleMs);
        QVERIFY(window->windowState() & Qt::WindowMinimized);
        window->showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(!(window->windowState() & Qt::WindowMinimized), kScreenSettleMs);
        QTRY_VERIFY2_WITH_TIMEOUT(framedWithin(*window, remaining),
            qPrintable(describe(window->frameGeometry()) + u" on "_s + describe(remaining)), kScreenSettleMs);
        // And it stays so once the window manager has answered everything.
        QTest::qWait(500);
        QVERIFY2(framedWithin(*window, remaining),
            qPrintable(describe(window->frameGeometry()) + u" on "_s + describe(remaining)));
        QVERIFY(!saveShot(u"screens-restored-after-the-monitor-went-"_s + (postDialog ? u"post-dialog"_s : u"main"_s)
            + u".png"_s)
                     .isEmpty());
        if (postDialog)
            post_dialog::close(slot);
    }

    // Qt's XEmbed tray icon is a window of the program inside the tray's slot: a monitor that goes
    // leaves it there, whether the tray is on that monitor or on the one that stays.
    void theTrayIconStaysInItsSlotWhenAMonitorGoes_data()
    {
        QTest::addColumn<bool>("onTheMonitorThatGoes");
        QTest::newRow("tray on the monitor that goes") << true;
        QTest::newRow("tray on the monitor that stays") << false;
    }
    void theTrayIconStaysInItsSlotWhenAMonitorGoes()
    {
        QFETCH(bool, onTheMonitorThatGoes);
        QScreen *second = nullptr;
        pointerOnTheSecondMonitor(second);
        if (QTest::currentTestFailed())
            return;
        QScreen *left = QGuiApplication::primaryScreen();
        const QRect right = second->availableGeometry();
        // The panel at the top right of its monitor, in the X server's pixels.
        const qreal scale = left->devicePixelRatio();
        const int monitorEnd = qRound((onTheMonitorThatGoes ? right.right() + 1 : left->geometry().right() + 1) * scale);
        const QRect panel(monitorEnd - 200, 0, 200, 30);
        XEmbedTray tray;
        QVERIFY2(tray.start(panel), "the display could not be reached");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kScreenSettleMs);

        Windows w;
        QWidget *main = w.open(SceneWindows::Scene::main);
        QVERIFY2(QTest::qWaitForWindowExposed(main, kScreenSettleMs), "The window was not shown within 10 s");
        QTRY_VERIFY_WITH_TIMEOUT(framedWithin(*main, right), kScreenSettleMs);
        QPixmap picture(22, 22);
        picture.fill(Qt::darkCyan);
        QSystemTrayIcon icon { QIcon(picture) };
        icon.show();
        QTRY_COMPARE_WITH_TIMEOUT(tray.icons().size(), 1, kScreenSettleMs);
        const xcb_window_t docked = tray.icons().constFirst();
        bool inPanel = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            tray.placeInPanel(docked, &inPanel).topLeft() == XEmbedTray::slot(0) && inPanel, kScreenSettleMs);
        // Qt has heard where on the screens the icon is.
        QWidget *iconWindow = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->windowHandle() && xcb_window_t(window->windowHandle()->winId()) == docked)
                iconWindow = window;
        }
        QVERIFY(iconWindow);
        QTRY_VERIFY2_WITH_TIMEOUT(qRound(iconWindow->geometry().x() * scale) >= panel.x(),
            qPrintable(describe(iconWindow->geometry())), kScreenSettleMs);

        QVERIFY(m_monitors.remove(XMonitors::rightName()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, kScreenSettleMs);
        const QRect remaining = QGuiApplication::primaryScreen()->availableGeometry();
        QTRY_VERIFY_WITH_TIMEOUT(framedWithin(*main, remaining), kScreenSettleMs);
        // And it stays so once the window manager and the tray have answered everything.
        QTest::qWait(500);
        const QRect place = tray.placeInPanel(docked, &inPanel);
        QVERIFY2(inPanel, "the icon left the tray's panel");
        QVERIFY2(place.topLeft() == XEmbedTray::slot(0), qPrintable(u"the icon lies at "_s + describe(place)
            + u" in its panel, its slot is at (%1, %2)"_s.arg(XEmbedTray::slot(0).x()).arg(XEmbedTray::slot(0).y())));
    }

    // An alert open over the main window on the monitor that goes ("Delete Local Files?") comes
    // wholly onto the one left with the window, its buttons with it.
    void anAlertComesOntoTheRemainingMonitor()
    {
        QScreen *second = nullptr;
        pointerOnTheSecondMonitor(second);
        if (QTest::currentTestFailed())
            return;
        const QRect right = second->availableGeometry();
        Windows w;
        QWidget *main = w.open(SceneWindows::Scene::main);
        QVERIFY2(QTest::qWaitForWindowExposed(main, kScreenSettleMs), "The window was not shown within 10 s");
        QTRY_VERIFY_WITH_TIMEOUT(framedWithin(*main, right), kScreenSettleMs);
        QMessageBox alert(QMessageBox::Warning, u"Delete Local Files?"_s,
            u"The listens exported by this channel are deleted from its folder."_s,
            QMessageBox::Cancel | QMessageBox::Yes, main);
        alert.open();
        QVERIFY2(QTest::qWaitForWindowExposed(&alert, kScreenSettleMs), "The window was not shown within 10 s");
        QTRY_VERIFY_WITH_TIMEOUT(framedWithin(alert, right), kScreenSettleMs);

        QVERIFY(m_monitors.remove(XMonitors::rightName()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, kScreenSettleMs);
        const QRect remaining = QGuiApplication::primaryScreen()->availableGeometry();
        for (const QWidget *window : { static_cast<const QWidget *>(main), static_cast<const QWidget *>(&alert) }) {
            QTRY_VERIFY2_WITH_TIMEOUT(framedWithin(*window, remaining),
                qPrintable(window->windowTitle() + u": "_s + describe(window->frameGeometry()) + u" on "_s
                    + describe(remaining)),
                kScreenSettleMs);
        }
        for (const QAbstractButton *button : alert.buttons())
            QVERIFY(remaining.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
        QVERIFY(!saveShot(u"screens-alert-after-the-monitor-went.png"_s).isEmpty());
    }
};

TUNESTEAD_TEST(WindowsOnScreensTest)
#include "window_screens_test.moc"
