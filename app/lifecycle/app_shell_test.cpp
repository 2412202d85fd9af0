/*
 * Tests the program's shell: the windows SceneWindows opens, the tray's MenuBarExtra and the
 * desktop entry DesktopIntegration writes. The window tests work on the Windows fixture, which
 * puts its own dependencies, user defaults and clock in place and logs commands as text. The tray
 * tests drive a recognition service from a harness, one of them with a fake panel on a private
 * bus. The Dock icon's delay passes on the test clock, while focus, exposure and resizing are
 * awaited in the event loop.
 */
#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_keychain.h"
#include "app/dependencies/microphone_permission_checker.h"
#include "app/lifecycle/built_in_channel_kinds.h"
#include "app/lifecycle/desktop_integration.h"
#include "app/lifecycle/menu_bar_extra.h"
#include "app/lifecycle/scene_windows.h"
#include "app/music_recognition/recognition_test_support.h"
#include "app/persistence/services/recognition_persistence.h"
#include "app/services/app_settings.h"
#include "app/ui/channel_pages/channel_pages.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/main_window/channel_detail_pane.h"
#include "app/ui/main_window/channels_tab_test_support.h"
#include "app/ui/main_window/main_window_content.h"
#include "app/ui/menu_bar/menu_bar_test_support.h"
#include "app/ui/settings_window/workflow_names_client.h"
#include "app/ui/text_fit_test_support.h"
#include "app/ui/window_visibility.h"
#include "basics/desktop_ui/dock_icon.h"
#include "kit/deps/dependencies.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/autostart/autostart_entry.h"
#include "platform/tray/dbus_menu_exporter.h"
#include "platform/tray/fake_status_notifier_watcher.h"
#include "platform/tray/status_notifier_item.h"
#include "testing/private_session_bus.h"
#include "testing/test_registry.h"
#include "testing/x_window_manager.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QVBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <limits>

using namespace tunestead;
using tunestead::testing::waitForTask;
using namespace Qt::StringLiterals;

namespace {

// Writes a menu as a list of texts with "—" for a separator, so one comparison covers the entries,
// their order and their grouping. Mnemonic marks stay in, as in "&Window".
QStringList actionTexts(const QList<QAction *> &actions)
{
    QStringList texts;
    for (const QAction *action : actions)
        texts << (action->isSeparator() ? u"—"_s : action->text());
    return texts;
}

// Searches the window's whole object tree for the exact text, ellipsis and spaces included: "Check
// for Updates …" has a space before its dots and "Settings…" has none. The result is null when
// nothing matches.
QAction *actionNamed(QWidget *window, const QString &text)
{
    for (QAction *action : window->findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Finishes without suspending. The list is taken by value, so the coroutine owns it and no caller
// has to keep it alive.
QCoro::Task<QList<TrackWithContext>> listensNow(QList<TrackWithContext> listens)
{
    co_return listens;
}

// Finishes at once with no names, so opening the settings window waits for nothing.
QCoro::Task<QStringList> noWorkflows()
{
    co_return QStringList();
}

// What a window test needs, built and torn down in a set order. The clock, the shared keys and the
// command log are declared before `windows`, which uses them, so they also outlive it. The command
// lambdas hold `this`, so an object of this type has to stay where it was made.
struct Windows
{
    // What the settings window reads when it opens.
    DependencyScope scope;
    // Serves as the window clock in the scope below, so a test decides when the Dock icon's 0.1 s
    // are over.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    // SceneWindows gets this store by reference. It is apart from the user defaults: window
    // visibility is kept here, the main window's size there.
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    // Takes one text for each command in the order they are triggered; a link is logged as its
    // address.
    QStringList commands;
    std::unique_ptr<SceneWindows> windows;

    // A window destroyed on screen leaves a deferred Dock-icon refresh on the clock: let it end
    // while the clock is there.
    ~Windows()
    {
        // Done by hand ahead of the members' own destruction, so that the refresh it leaves behind
        // falls due in the advance on the next line.
        windows.reset();
        clock->advance(std::chrono::milliseconds(100));
        // Comes last, so the windows and the deferred refresh still find this fixture's user
        // defaults as the standard ones.
        Settings::setStandard(nullptr);
    }

    // Each test starts from user defaults of its own: the main window keeps its size there.
    std::shared_ptr<Settings> userDefaults = [] {
        // A member initialiser runs before the constructor's body, so these defaults are already
        // the standard ones when SceneWindows is made.
        std::shared_ptr<Settings> fresh = Settings::createInMemory();
        Settings::setStandard(fresh);
        return fresh;
    }();

    Windows()
    {
        // The dependencies go into the scope before SceneWindows is made, so it and its windows
        // can only find these. The microphone counts as granted, which the welcome window's "Let's
        // go!" depends on.
        scope.set<MicrophonePermissionCheckerKey>(
            { .authorizationStatus = [] { return MicrophoneAuthorizationStatus::authorized; } });
        // Answers off and drops a change, so no autostart entry is read or written through it.
        scope.set<LoginItemClient>({ .isEnabled = [] { return false; }, .setEnabled = [](bool) {} });
        scope.set<WorkflowNamesClient>({ .fetchWorkflowNames = [] { return noWorkflows(); } });
        scope.set<WindowClockKey>(clock);
        // The content and menu hooks stay empty; a test that needs content of its own sets it
        // later with setMainWindowContent, before it opens the window.
        windows = std::make_unique<SceneWindows>(*sharedKeys,
            SceneWindows::Commands {
                .contactAuthor = [this]() -> QCoro::Task<void> {
                    commands << u"contactAuthor"_s;
                    co_return;
                },
                .checkForUpdates = [this] { commands << u"checkForUpdates"_s; },
                .quit = [this] { commands << u"quit"_s; },
                .openLink = [this](const QString &address) { commands << address; },
                .mainWindowContent = {},
                .openMenu = {},
            });
    }
};

} // namespace

class SceneWindowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // CTest runs the main window's size again on an X display, where a window manager frames it.
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            return;
        // The text names what is missing and is empty once a window manager runs.
        const QString missing = m_windowManager.ensureRunning();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    // The size is the one a window opens at when the screen has room for it, and growable says
    // whether the user may enlarge it.
    void scenes_data()
    {
        QTest::addColumn<SceneWindows::Scene>("scene");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("growable");
        QTest::newRow("main") << SceneWindows::Scene::main << u"Tunestead (BETA)"_s << QSize(650, 600) << true;
        QTest::newRow("welcome") << SceneWindows::Scene::welcome << u"Welcome!"_s << QSize(1200, 650) << false;
        QTest::newRow("settings") << SceneWindows::Scene::settings << u"Settings"_s << QSize(550, 500) << false;
    }

    // Takes one scene through its life: absent, opened, resized, opened again, closed. At each
    // stage the window, the Dock icon and the stored visibility have to agree.
    void scenes()
    {
        QFETCH(SceneWindows::Scene, scene);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QFETCH(bool, growable);
        Windows w;
        // A window exists only once it has been opened; until then the lookup gives null.
        QVERIFY(!w.windows->window(scene));
        QVERIFY(!w.windows->isAnyAppWindowVisible());
        // Each scene has its own opening method, so the row's scene picks the call, and the same
        // lambda serves for the second opening further down.
        const auto open = [&] {
            switch (scene) {
            case SceneWindows::Scene::main:
                return w.windows->showMainWindow();
            case SceneWindows::Scene::welcome:
                return w.windows->openWelcomeWindow();
            case SceneWindows::Scene::settings:
                return w.windows->showSettings();
            }
        };
        // The icon may still be showing from an earlier row, so it is hidden first; otherwise its
        // being visible later would prove nothing.
        DockIcon::hide();
        open();
        QWidget *window = w.windows->window(scene);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), title);
        // On a screen with room for its size, frame and all; a smaller one (the offscreen
        // platform's is 800 by 800) has it fit that instead.
        const QRect area = window->screen()->availableGeometry();
        const QRect content = window->geometry();
        const QRect frame = window->frameGeometry();
        // Adds the frame's four margins to the expected size. With borders of 4 and a title bar of
        // 24, the main window's 650 by 600 would need 658 by 628 of the screen.
        const QSize framed = size
                                 .grownBy({ content.left() - frame.left(), content.top() - frame.top(),
                                     frame.right() - content.right(), frame.bottom() - content.bottom() });
        const QSize opened = window->size();
        // On an 800 by 800 screen the welcome window's width of 1200 takes the second branch: the
        // frame must lie within the screen and the width must have shrunk.
        if (framed.width() <= area.width() && framed.height() <= area.height())
            QCOMPARE(opened, size);
        else
            QVERIFY(area.contains(frame) && opened.width() < size.width());
        // The main window opens at its default size and the user can make it larger; the others
        // keep their content's fixed size.
        QCOMPARE(window->minimumSize(), opened);
        // For the main window opened at 650 by 600 this is 950 by 800, which it takes on; a window
        // of fixed size stays as it opened.
        const QSize larger = opened + QSize(300, 200);
        window->resize(larger);
        QCOMPARE(window->size(), growable ? larger : opened);
        QVERIFY(window->isVisible());
        QVERIFY(DockIcon::isVisible());
        QVERIFY(w.windows->isAnyAppWindowVisible());
        const SettingKey<bool> visibility = SceneWindows::visibilityKey(scene);
        QCOMPARE(w.sharedKeys->value(visibility), true);

        // A single window: opening it again brings the same one forward.
        open();
        QCOMPARE(w.windows->window(scene), window);

        // Closing writes false to the visibility key. The key's presence is checked as well,
        // because a read of false could also come from a default.
        window->close();
        QVERIFY(!w.windows->isAnyAppWindowVisible());
        QVERIFY(w.sharedKeys->contains(visibility.name));
        QCOMPARE(w.sharedKeys->value(visibility), false);
        // The Dock icon follows 0.1 s later.
        QVERIFY(DockIcon::isVisible());
        // Moves the clock by exactly the delay. The check just before shows that the icon does not
        // go at once.
        w.clock->advance(std::chrono::milliseconds(100));
        QVERIFY(!DockIcon::isVisible());
    }

    // The main window opens at the size its user left it at, brought within the screen; a size
    // that no window has is none. A restart is a new set of windows over the same user defaults.
    void theMainWindowKeepsItsSize_data()
    {
        // A row sets either `kept`, a value written straight into the store, or `made`, a size the
        // window is resized to in a first run. An invalid QVariant or QSize leaves that step out.
        QTest::addColumn<QVariant>("kept");
        QTest::addColumn<QSize>("made");
        QTest::addColumn<QSize>("expected");
        const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
        const QSize largest(std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
        // Bounded so that the window can really reach the size. On an 800 by 800 screen it becomes
        // 800 by 800, equal to the whole area.
        const QSize made = QSize(1100, 920).boundedTo(area);
        QTest::newRow("nothing kept") << QVariant() << QSize() << QSize(650, 600);
        QTest::newRow("made larger") << QVariant() << made << made;
        QTest::newRow("kept larger than the screen") << QVariant(QSize(5000, 4000)) << QSize() << area;
        // Adding a single pixel of frame to a size at the integer limit would overflow, so this
        // row checks that such a value is brought within the screen as well.
        QTest::newRow("kept at the end of the range") << QVariant(largest) << QSize() << area;
        // QSize counts as invalid as soon as one side is negative, so -5 by 0 has to give the
        // default size.
        QTest::newRow("kept as no size") << QVariant(QSize(-5, 0)) << QSize() << QSize(650, 600);
    }
    void theMainWindowKeepsItsSize()
    {
        QFETCH(QVariant, kept);
        QFETCH(QSize, made);
        QFETCH(QSize, expected);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Declared outside the block, so that the store outlives the first set of windows and can
        // be handed to the second.
        std::shared_ptr<Settings> userDefaults;
        {
            // The first run: it stores a size directly or lets the window do it, and its windows
            // are gone at the end of the block.
            Windows w;
            userDefaults = w.userDefaults;
            if (kept.isValid())
                userDefaults->setRawValue(SceneWindows::mainWindowSizeKey().name, kept);
            if (made.isValid()) {
                w.windows->showMainWindow();
                QWidget *main = w.windows->window(SceneWindows::Scene::main);
                QVERIFY(QTest::qWaitForWindowExposed(main));
                main->resize(made);
                // A window manager may apply the resize later, so the size is awaited before the
                // window closes.
                QTRY_COMPARE(main->size(), made);
                main->close();
            }
        }
        Windows w;
        // Making the second fixture has just installed empty defaults as the standard ones. The
        // kept store has to go back in place before the main window opens and reads its size.
        Settings::setStandard(userDefaults);
        // Gives the fixture the same store to hold, so its member and the standard settings do not
        // differ.
        w.userDefaults = userDefaults;
        w.windows->showMainWindow();
        QWidget *main = w.windows->window(SceneWindows::Scene::main);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        // Frame and all, once the window manager has framed it.
        QTRY_VERIFY(area.contains(main->frameGeometry()) && main->frameGeometry() != main->geometry());
        // A window that fills the screen is measured with its frame, since its content has to be
        // smaller by the frame's margins. For other sizes the content itself is compared.
        if (expected == area.size())
            QTRY_COMPARE(main->frameGeometry().size(), area.size());
        else
            QTRY_COMPARE(main->size(), expected);
        if (QGuiApplication::platformName() == u"xcb"_s) {
            QDir().mkpath(QStringLiteral(TUNESTEAD_LIFECYCLE_OUTPUT "/screenshots"));
            // The row's name becomes part of the file name, with hyphens for spaces: "made larger"
            // gives main_window_kept_size_made-larger.png.
            const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
            // Gives the display a moment to draw the window before it is captured.
            QTest::qWait(50);
            // Window id 0 captures the whole screen, which brings the frame into the picture; a
            // grab of the widget would leave it out.
            QVERIFY(main->screen()->grabWindow(0).save(
                QStringLiteral(TUNESTEAD_LIFECYCLE_OUTPUT "/screenshots/main_window_kept_size_") + name + u".png"_s));
        }
    }

    // Compares the three menus entry by entry, then triggers the entries and reads the command
    // log, so a command that is listed but wired to the wrong callback is noticed.
    void theMainWindowCarriesTheCommands()
    {
        Windows w;
        w.windows->showMainWindow();
        QWidget *main = w.windows->window(SceneWindows::Scene::main);
        auto *menuBar = main->findChild<QMenuBar *>();
        QVERIFY(menuBar);
        QCOMPARE(actionTexts(menuBar->actions()), (QStringList { u"&Tunestead"_s, u"&Window"_s, u"&Help"_s }));
        QCOMPARE(actionTexts(menuBar->actions()[0]->menu()->actions()),
            (QStringList { u"Check for Updates …"_s, u"Settings…"_s, u"—"_s, u"Quit Tunestead"_s }));
        // Asks whether the key is among the shortcuts rather than the only one, so further keys
        // for quitting do no harm here.
        QVERIFY(actionNamed(main, u"Quit Tunestead"_s)->shortcuts().contains(QKeySequence(u"Ctrl+Q"_s)));
        QCOMPARE(actionTexts(menuBar->actions()[1]->menu()->actions()),
            (QStringList { u"Show main window"_s, u"Show Welcome"_s }));
        QCOMPARE(actionTexts(menuBar->actions()[2]->menu()->actions()),
            (QStringList {
                u"Visit website"_s, u"Read documentation"_s, u"Visit the forum"_s, u"—"_s, u"Contact the author"_s }));

        // These six open no window of the program. They are triggered in the order in which the
        // log is compared below, links included.
        for (const QString &text : { u"Check for Updates …"_s, u"Quit Tunestead"_s, u"Visit website"_s,
                 u"Read documentation"_s, u"Visit the forum"_s, u"Contact the author"_s })
            actionNamed(main, text)->trigger();
        QCOMPARE(w.commands,
            (QStringList { u"checkForUpdates"_s, u"quit"_s, u"https://tunestead.org/"_s, u"https://tunestead.org/docs/"_s,
                u"https://tunestead.org/forum/"_s, u"contactAuthor"_s }));

        // The two remaining entries are judged by the window they open, since they add nothing to
        // the log.
        actionNamed(main, u"Show Welcome"_s)->trigger();
        QVERIFY(w.windows->window(SceneWindows::Scene::welcome)->isVisible());
        // The tray's "Settings…", for a panel that offers no keyboard way to the tray.
        actionNamed(main, u"Settings…"_s)->trigger();
        QVERIFY(w.windows->window(SceneWindows::Scene::settings)->isVisible());
        // Waits until the work under way is idle before the fixture goes, with the dependencies
        // that work may still use.
        waitForTask(waitUntilIdle());
    }

    // The menu bar answers the desktop's keys: Alt with a title's underlined letter opens that
    // menu, F10 the first; the content's own commands (the listening switch's Ctrl+L) lead the
    // application menu, their keys shown there.
    void theMenuBarAnswersTheKeyboard()
    {
        Windows w;
        int listened = 0;
        // The content is set before the window is shown, because the factory runs to fill the
        // window. The command is added to the content widget with addAction, which is how the
        // window finds it for its menu.
        w.windows->setMainWindowContent([&listened](QWidget *window) {
            auto *content = new QWidget(window);
            auto *command = new QAction(u"Start listening"_s, content);
            command->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
            QObject::connect(command, &QAction::triggered, content, [&listened] { ++listened; });
            content->addAction(command);
            return content;
        });
        w.windows->showMainWindow();
        QWidget *main = w.windows->window(SceneWindows::Scene::main);
        main->activateWindow();
        // Qt matches shortcuts against the active window, so the key clicks below would be lost
        // before this.
        QVERIFY(QTest::qWaitForWindowActive(main));
        auto *menuBar = main->findChild<QMenuBar *>();
        QVERIFY(menuBar);
        QMenu *application = menuBar->actions()[0]->menu();
        // The content's command comes first, with a separator of its own before the usual entries.
        QCOMPARE(actionTexts(application->actions()),
            (QStringList { u"Start listening"_s, u"—"_s, u"Check for Updates …"_s, u"Settings…"_s, u"—"_s,
                u"Quit Tunestead"_s }));
        QTest::keyClick(main, Qt::Key_L, Qt::ControlModifier);
        // Exactly one call: the action is reachable from both the content and the menu, and the
        // key must neither fire it twice nor be ambiguous.
        QCOMPARE(listened, 1);

        // Pairs a key with the position of the menu it opens. T, W and H are the underlined
        // letters of Tunestead, Window and Help, and F10 opens position 0 like Alt+T.
        const QList<std::pair<QKeyCombination, int>> keys { { Qt::AltModifier | Qt::Key_T, 0 },
            { Qt::AltModifier | Qt::Key_W, 1 }, { Qt::AltModifier | Qt::Key_H, 2 }, { Qt::NoModifier | Qt::Key_F10, 0 } };
        for (const auto &[key, index] : keys) {
            QMenu *menu = menuBar->actions()[index]->menu();
            QTest::keyClick(main, key.key(), key.keyboardModifiers());
            QTRY_VERIFY2_WITH_TIMEOUT(menu->isVisible(), qPrintable(QKeySequence(key).toString()), 2000);
            // The first Escape closes the menu and the second takes the keyboard off the menu bar.
            // Without it the next round would start in the menu bar's key handling.
            QTest::keyClick(menu, Qt::Key_Escape);
            QTest::keyClick(menuBar, Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 2000);
        }

        // Alt alone puts the keyboard on the menu bar, and its entry shows in the user's highlight
        // (above its text).
        QTest::keyPress(main, Qt::Key_Alt, Qt::AltModifier);
        // Released with no other key in between; pressed together with a letter, Alt would open a
        // menu instead.
        QTest::keyRelease(main, Qt::Key_Alt, Qt::NoModifier);
        QVERIFY(menuBar->hasFocus());
        const QImage bar = menuBar->grab().toImage();
        // Drops 2 pixels on each side to stay clear of the entry's border and rounded corners.
        const QRect entry = menuBar->actionGeometry(menuBar->actions()[0]).adjusted(2, 2, -2, -2);
        const QColor highlight = menuBar->palette().color(QPalette::Highlight);
        int highlighted = 0;
        // Walks along the top row of the shrunken entry and counts the pixels in exactly the
        // highlight colour.
        for (int x = entry.left(); x <= entry.right(); ++x)
            highlighted += bar.pixelColor(x, entry.top()) == highlight ? 1 : 0;
        // More than half is enough, so that a style may shade the ends: for an entry 76 pixels
        // wide at least 39 must match. The message gives both numbers.
        QVERIFY2(highlighted > entry.width() / 2, qPrintable(QString::number(highlighted) + u" of "_s
                                                        + QString::number(entry.width()) + u" pixels highlighted"_s));
        QTest::keyClick(menuBar, Qt::Key_Escape);
        main->close();
        waitForTask(waitUntilIdle());
    }

    // Another window that comes up while the keyboard is on the menu bar (a dialog from the tray,
    // a window a menu entry opens) takes the focus from it; back in the main window the keyboard
    // is on the control it was on before, not on the menu bar with nothing drawn.
    void aWindowComingBackGivesTheFocusToItsControlNotItsMenuBar()
    {
        Windows w;
        // Set by the content factory when the window is made. The QPointer turns null if the field
        // is destroyed, so the later check and comparison cannot touch a dead widget.
        QPointer<QLineEdit> field;
        w.windows->setMainWindowContent([&field](QWidget *window) {
            auto *content = new QWidget(window);
            auto *layout = new QVBoxLayout(content);
            field = new QLineEdit(content);
            field->setAccessibleName(u"Field"_s);
            layout->addWidget(field);
            // A second control that takes the focus, so that its return to the field is a restored
            // choice and not the only one possible.
            layout->addWidget(new QPushButton(u"Button"_s, content));
            return content;
        });
        w.windows->showMainWindow();
        QWidget *main = w.windows->window(SceneWindows::Scene::main);
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));
        QVERIFY(field);
        field->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(field->hasFocus());
        auto *menuBar = main->findChild<QMenuBar *>();
        QVERIFY(menuBar);
        // Moves the keyboard from the field to the menu bar, the state in which the other window
        // interrupts.
        QTest::keyPress(main, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(main, Qt::Key_Alt, Qt::NoModifier);
        QVERIFY(menuBar->hasFocus());

        QWidget other;
        other.setWindowTitle(u"Other"_s);
        other.show();
        other.activateWindow();
        // The main window has to lose its activation for real; otherwise coming back to it would
        // restore nothing.
        QVERIFY(QTest::qWaitForWindowActive(&other));
        other.close();
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));
        // Asks the application rather than the field, so a failure names the widget that holds the
        // focus instead.
        QCOMPARE(QApplication::focusWidget(), field.data());
        main->close();
        waitForTask(waitUntilIdle());
    }

    // Looks into the settings window first and closes it, so that its being hidden at the end
    // shows that the welcome window's button did not open it.
    void theWindowsHoldTheirContent()
    {
        Windows w;
        w.windows->showSettings();
        auto *tabs = w.windows->window(SceneWindows::Scene::settings)->findChild<QTabWidget *>();
        QVERIFY(tabs);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(1), u"About"_s);
        w.windows->window(SceneWindows::Scene::settings)->close();

        // "Let's go!" with every permission granted: the main window only.
        w.windows->openWelcomeWindow();
        QWidget *welcome = w.windows->window(SceneWindows::Scene::welcome);
        QPushButton *letsGo = welcome->findChild<QPushButton *>(u"letsGo"_s);
        QVERIFY(letsGo);
        // One click has three effects to check: the welcome window closes and its visibility is
        // stored, the main window opens, and the welcome is noted as seen.
        letsGo->click();
        QVERIFY(!welcome->isVisible());
        QCOMPARE(w.sharedKeys->value(SceneWindows::visibilityKey(SceneWindows::Scene::welcome)), false);
        QVERIFY(w.windows->window(SceneWindows::Scene::main)->isVisible());
        QVERIFY(!w.windows->window(SceneWindows::Scene::settings)->isVisible());
        QVERIFY(Settings::standard().value(AppSettings::hasSeenWelcomeWindow()));
        // Takes the note back out of the standard settings, which at this point are the fixture's
        // own.
        Settings::standard().remove(AppSettings::hasSeenWelcomeWindow());
    }

    // Each kind of channel the program has, its page on, at the main window's smallest size at the
    // desktop's font: every text whole, nothing past the pane's side.
    void everyChannelPageFitsTheSmallestWindow_data() { testing::addDesktopFontRows(); }
    // Selects one sidebar row after another, shrinks the window to its minimum and collects the
    // texts that do not fit. They are judged together after the last page, so a single run can
    // name the faulty texts of several pages.
    void everyChannelPageFitsTheSmallestWindow()
    {
        QFETCH(qreal, pointSize);
        QFETCH(QString, name);
        // Set before any window is made, so that the layouts are measured in this size from the
        // start, and held until the test ends.
        const testing::DesktopFontSize fontSize(pointSize);
        Windows w;
        // The pages work on a keychain in memory, so no stored login of the user can change what
        // they show.
        w.scope.set<ChannelKeychainStore>(std::make_shared<MemoryKeychainStore>());
        w.scope.set<ConnectionTestClock>(w.clock);
        ChannelConfigurationState configuration;
        w.scope.set<ChannelConfigurationStateKey>(&configuration);
        const auto memory = std::make_shared<testing::MemoryRegistry>();
        // Goes by the program's own list, so a kind added there is covered without a change here.
        // Each gets one enabled instance under its raw type value.
        for (const ChannelKindPointer &kind : builtInChannelKinds()) {
            const ChannelType type = kind->channelType();
            // With a server, so that the pages that ask for one show what follows it.
            memory->rows.append(testing::MemoryRegistry::instance(rawValue(type), type, kind->defaultDisplayName(),
                true, memory->rows.size(), { { u"baseURL"_s, u"https://scrobbles.example.org"_s } }));
        }
        w.windows->setMainWindowContent([&](QWidget *window) {
            ChannelsTabFeature feature;
            feature.registry = memory->client(memory);
            feature.persistence = memory->persistence(memory);
            feature.configurationState = &configuration;
            feature.settings = w.userDefaults.get();
            feature.sharedKeys = w.sharedKeys.get();
            return new MainWindowContent(
                { .tab = { .recognition = {},
                      .openSettings = {},
                      .pageFactory = channelSettingsPageFactory({ .settings = w.userDefaults.get() }),
                      .settings = w.userDefaults.get(),
                      .sharedKeys = w.sharedKeys.get() },
                    .openWindow = {},
                    .observeUpdateAvailable = {},
                    .opener = nullptr,
                    .sharedKeys = w.sharedKeys.get(),
                    .clock = w.clock,
                    .keychain = nullptr },
                std::move(feature), window);
        });
        w.windows->showMainWindow();
        QWidget *main = w.windows->window(SceneWindows::Scene::main);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        auto *content = main->findChild<MainWindowContent *>();
        QVERIFY(content);
        // Events and coroutines can set each other off: an event may start a task whose result
        // posts a new event. The two are therefore drained in turn, for 8 rounds, which ends even
        // if something keeps posting.
        const auto settle = [] {
            for (int round = 0; round < 8; ++round) {
                QCoreApplication::processEvents();
                waitForTask(waitUntilIdle());
            }
        };
        settle();
        QListWidget *sidebar = content->channelsTab()->sidebar();
        // Proves that the loop below meets each instance; a row missing from the sidebar would
        // otherwise go untested without a word.
        QCOMPARE(sidebar->count(), memory->rows.size());
        // Keeps the pictures of a run under the qt6ct platform theme from overwriting those of a
        // run without it.
        const QString theme = qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == u"qt6ct"_s ? u"-qt6ct"_s : QString();
        const QString shots = QStringLiteral(TUNESTEAD_LIFECYCLE_OUTPUT "/screenshots/");
        QDir().mkpath(shots);
        QStringList cut;
        for (int row = 0; row < sidebar->count(); ++row) {
            sidebar->setCurrentRow(row);
            settle();
            // The smallest size depends on the page now showing, so it is asked for again after
            // each selection, and the window settles before and after.
            main->resize(main->minimumSize());
            settle();
            QTRY_COMPARE(main->size(), main->minimumSize());
            const ChannelSettingsPage *page = content->channelsTab()->detailPane()->page();
            QVERIFY(page);
            const QString type = rawValue(page->instance().channelType);
            // A picker filled once its list comes asks the window again: what stays cut once the
            // window has settled counts.
            QStringList pageCut = testing::cutTexts(*main);
            // Up to 20 further looks with at least 20 ms between them, so about 0.4 s at the least
            // before a cut text counts. The loop ends at the first look that finds none.
            for (int round = 0; round < 20 && !pageCut.isEmpty(); ++round) {
                QTest::qWait(20);
                settle();
                pageCut = testing::cutTexts(*main);
            }
            // A field shows its text whole: the name and the server's address.
            for (const QLineEdit *field : main->findChildren<QLineEdit *>()) {
                // A field on a hidden part of the page has no meaningful width, and an empty one
                // has nothing to cut.
                if (!field->isVisibleTo(main) || field->text().isEmpty())
                    continue;
                const QMargins margins = field->textMargins();
                // The width left for text inside the frame and the text margins. With 180 pixels
                // of room and a text 200 wide, the line added below ends in "180 of 200 px".
                const int room = field->contentsRect().width() - margins.left() - margins.right();
                const int needs = field->fontMetrics().horizontalAdvance(field->text());
                if (room < needs)
                    pageCut << u"the field \""_s + field->text() + u"\": "_s + QString::number(room) + u" of "_s
                            + QString::number(needs) + u" px"_s;
            }
            for (const QString &text : std::as_const(pageCut)) {
                cut << type + u": "_s + text;
                // Printed right away too, because a failed check on a later page would end the
                // test before the collected list is shown.
                qWarning("%s", qPrintable(cut.constLast()));
            }
            QTest::qWait(20);
            // Platform, theme, font row and channel type together make the name unique, for
            // instance starting with "xcb-qt6ct_", so no picture replaces another.
            const QString shot = QGuiApplication::platformName() + theme + u'_' + name + u'_' + type + u".png"_s;
            QVERIFY(main->grab().save(shots + u"main_window_page_"_s + shot));
            // The whole page, as the pane scrolls it, for people to look at.
            if (const auto *scroll = content->findChild<QScrollArea *>(u"detailScroll"_s))
                scroll->widget()->grab().save(shots + u"main_window_page_whole_"_s + shot);
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"\n"_s)));
        // The pages may ask for more width than the window's default but must not bring its
        // minimum below that.
        QVERIFY(main->minimumWidth() >= SceneWindows::size(SceneWindows::Scene::main).width());
        main->close();
        QCoreApplication::processEvents();
    }

private:
    // A member, so that it lasts from initTestCase through the tests after it; it is put to use
    // only on the xcb platform.
    testing::XWindowManager m_windowManager;
};

// Tests the tray's menu and icon over a recognition service from the harness: following the
// service, filling the menu before a panel sees it, and starting without a microphone.
class MenuBarExtraTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Uses the switch as a user would and checks that text and icon follow the service, then
    // checks the menu's shared key in both directions.
    void theTrayFollowsRecognition()
    {
        recognition_testing::Harness h;
        auto &service = h.make();
        auto sharedKeys = Settings::createInMemory();
        // Declared before the tray object, whose command lambdas write to it by reference.
        QStringList calls;
        MenuBarMenu::Environment environment;
        environment.settings = h.settings.get();
        MenuBarExtra extra(service, *sharedKeys, environment,
            {
                .startListening =
                    [&] {
                        // Logs the call and then really starts the service. The new text of the
                        // switch comes from the service's state, so a lambda that only logged
                        // would leave it at "Start listening".
                        calls << u"start"_s;
                        service.start();
                    },
                .stopListening =
                    [&] {
                        calls << u"stop"_s;
                        service.stop();
                    },
                .showSettings = [&] { calls << u"settings"_s; },
                .showWindow = [&] { calls << u"show window"_s; },
                .quit = [&] { calls << u"quit"_s; },
            });
        // With no listens loaded, a line saying so holds their place in the menu.
        QCOMPARE(actionTexts(extra.menu()->actions()),
            (QStringList { u"Start listening"_s, u"—"_s, u"No recent tracks"_s, u"—"_s, u"Settings…"_s,
                u"Show window"_s, u"—"_s, u"Quit Tunestead"_s }));
        // Kept for comparison: icons with different cache keys are different icons, so the key
        // shows the change without looking at pixels.
        const QIcon off = extra.icon().icon();
        QVERIFY(!off.isNull());

        extra.listeningSwitch()->trigger();
        QCOMPARE(calls, QStringList { u"start"_s });
        QCOMPARE(extra.listeningSwitch()->text(), u"Stop listening"_s);
        QVERIFY(extra.icon().icon().cacheKey() != off.cacheKey());

        extra.listeningSwitch()->trigger();
        QCOMPARE(calls, (QStringList { u"start"_s, u"stop"_s }));
        QCOMPARE(extra.listeningSwitch()->text(), u"Start listening"_s);

        // Opening and closing the menu is mirrored in the shared key, and the key drives it.
        sharedKeys->setValue(AppSettings::isMenuBarMenuPresented(), true);
        QVERIFY(extra.menu()->isVisible());
        // Closes the menu from its own side this time; the key must follow, or the next write of
        // true would be no change and open nothing.
        extra.menu()->hide();
        QCOMPARE(sharedKeys->value(AppSettings::isMenuBarMenuPresented()), false);
        waitForTask(waitUntilIdle());
    }

    // Right after a start (a login with --hidden) the panel's first open must not load the
    // listens while it shows the menu: it would redraw it at its old size.
    void theListensAreInTheMenuBeforeTheIconRegisters()
    {
        recognition_testing::Harness h;
        auto &service = h.make();
        auto sharedKeys = Settings::createInMemory();
        DependencyScope scope;
        // Starts from the test value and replaces only the fetch this menu needs, so the other
        // calls keep their test behaviour.
        RecognitionPersistence persistence = RecognitionPersistence::testValue();
        persistence.fetchRecentListensWithContext
            = [](int) { return listensNow({ menu_bar_testing::listen(2, u"Teardrop"_s, u"Massive Attack"_s) }); };
        scope.set<RecognitionPersistence>(persistence);
        Store<MenuBarFeature> store(MenuBarFeature::State {});
        // A bus of its own keeps the desktop's real panel away and leaves the fake watcher as the
        // only one to register with.
        PrivateSessionBus bus;
        QVERIFY2(bus.start().isEmpty(), "no private bus");
        // A connection under its own name, so that program and panel talk over the bus like two
        // processes, and so that it can be closed by that name at the end.
        QDBusConnection program = QDBusConnection::connectToBus(bus.address(), u"menu-bar-extra-test-program"_s);
        auto panel = std::make_unique<testing::FakeStatusNotifierWatcher>(bus.address());
        QVERIFY(panel->start());
        MenuBarMenu::Environment environment;
        environment.store = &store;
        environment.settings = h.settings.get();
        environment.clock = std::make_shared<TestClock>();
        {
            // The block ends the tray object while the panel and the bus connection it is
            // registered on still exist.
            MenuBarExtra extra(service, *sharedKeys, environment, {}, nullptr, {},
                SystemTray::Options { .bus = program, .x11Display = {}, .id = u"tunestead"_s });
            QStringList atRegistration;
            // Connected before show, and it copies the texts inside the signal. Reading the menu
            // after the wait would also pass if the listens arrived late.
            connect(panel.get(), &testing::FakeStatusNotifierWatcher::StatusNotifierItemRegistered, &extra,
                [&] { atRegistration = actionTexts(extra.menu()->actions()); });
            extra.show();
            QTRY_VERIFY_WITH_TIMEOUT(extra.hasTray(), 10000);
            QVERIFY2(atRegistration.contains(u"Teardrop — Massive Attack"_s), qPrintable(atRegistration.join(u", ")));

            // The panel reads the menu as it comes, then the user opens it: nothing changes.
            QSignalSpy layouts(
                extra.icon().tray()->statusNotifierItem()->menuExporter(), &DBusMenuExporter::layoutUpdated);
            const QStringList read = testing::layoutLines(panel->layout());
            QVERIFY(read.contains(u"Teardrop — Massive Attack ›"_s));
            // AboutToShow answers whether the panel has to read the menu again; false means that
            // what it read is current.
            QVERIFY(!panel->aboutToShow());
            // Id 0 is the root of the menu, so this tells the program that the whole menu was
            // opened, as a panel does.
            panel->callMenu(u"Event"_s, { 0, u"opened"_s, QVariant::fromValue(QDBusVariant(QVariant(0))), 0u });
            TestClock::drainPostedWork();
            // Work already posted has run by now; the short real wait also gives a layout signal
            // time to arrive before their number is taken.
            QTest::qWait(50);
            QCOMPARE(layouts.size(), 0);
            QCOMPARE(testing::layoutLines(panel->layout()), read);
            // Ends what "opened" began, so the menu is not torn down while it counts as open.
            panel->callMenu(u"Event"_s, { 0, u"closed"_s, QVariant::fromValue(QDBusVariant(QVariant(0))), 0u });
        }
        // The panel goes before the program's connection, and both go before the bus itself, which
        // is destroyed at the end of the test.
        panel.reset();
        QDBusConnection::disconnectFromBus(program.name());
        waitForTask(waitUntilIdle());
    }

    // The switch asks for a start that the service has to turn down, since the microphone is
    // denied.
    void startingWithoutMicrophoneOpensTheSettings()
    {
        recognition_testing::Harness h;
        // Set before make, so the service is created with the refusal in place.
        h.microphone = MicrophoneAuthorizationStatus::denied;
        auto &service = h.make();
        auto sharedKeys = Settings::createInMemory();
        MenuBarMenu::Environment environment;
        environment.settings = h.settings.get();
        MenuBarMenu::Commands commands;
        commands.startListening = [&] { service.start(); };
        MenuBarExtra extra(service, *sharedKeys, environment, commands);
        extra.listeningSwitch()->trigger();
        // The tray is given no command for showing settings, so the one request counted by the
        // harness comes from the service. The switch keeps its text because nothing started.
        QCOMPARE(h.showSettingsCount, 1);
        QCOMPARE(extra.listeningSwitch()->text(), u"Start listening"_s);
        waitForTask(waitUntilIdle());
    }
};

// Tests the desktop entry as text and its installation for one user, the latter in temporary
// directories with a callback in place of running the tools.
class DesktopIntegrationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected texts are what stands in the Exec line of the entry, after all levels of
    // escaping.
    void execArguments_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << u"/usr/bin/tunestead"_s << u"/usr/bin/tunestead"_s;
        QTest::newRow("a space") << u"/opt/My Apps/tunestead"_s << u"\"/opt/My Apps/tunestead\""_s;
        // Two levels add up. Quoting puts a backslash before each of the four characters, and the
        // entry's string rule then doubles every backslash. So a quote ends up behind two
        // backslashes, and the single backslash of the path becomes four.
        QTest::newRow("characters escaped inside quotes")
            << u"/opt/a\"b$c`d\\e/tunestead"_s << u"\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/tunestead\""_s;
        // A percent sign starts a field code such as %u in an Exec line, so it is doubled to stand
        // for itself. It needs no quotes.
        QTest::newRow("a percent sign") << u"/opt/100%/tunestead"_s << u"/opt/100%%/tunestead"_s;
    }

    void execArguments()
    {
        QFETCH(QString, path);
        QFETCH(QString, quoted);
        QCOMPARE(DesktopIntegration::quotedExecArgument(path), quoted);
    }

    // Compares whole lines, so a key with the right start but a different value does not pass. In
    // the Exec line %u is where the launcher puts the address being opened.
    void theEntryRegistersTheScheme()
    {
        const QString entry = DesktopIntegration::desktopEntry(u"/usr/bin/tunestead"_s);
        const QStringList lines = entry.split(u'\n');
        QCOMPARE(lines.first(), u"[Desktop Entry]"_s);
        QVERIFY(lines.contains(u"Type=Application"_s));
        QVERIFY(lines.contains(u"Name=Tunestead"_s));
        QVERIFY(lines.contains(u"Exec=/usr/bin/tunestead %u"_s));
        QVERIFY(lines.contains(u"MimeType=x-scheme-handler/tunestead-beta;"_s));
        // The launcher hands a launch its startup-notification id only when the entry asks.
        QVERIFY(lines.contains(u"StartupNotify=true"_s));
        QCOMPARE(DesktopIntegration::desktopFileName(), u"org.tunestead.Tunestead.desktop"_s);
    }

    // A tool that fails makes the result a failure, while tools that are not there do not: the
    // entry alone still counts as success.
    void userInstall_data()
    {
        QTest::addColumn<bool>("withTools");
        QTest::addColumn<bool>("xdgMimeSucceeds");
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("both tools installed") << true << true << true;
        QTest::newRow("xdg-mime fails") << true << false << false;
        QTest::newRow("no tools: the entry is still written") << false << true << true;
    }

    // Installs into an empty data directory and checks the result, the file written and the exact
    // tool calls.
    void userInstall()
    {
        QFETCH(bool, withTools);
        QFETCH(bool, xdgMimeSucceeds);
        QFETCH(bool, succeeded);
        QTemporaryDir tools;
        QTemporaryDir dataHome;
        if (withTools) {
            // These scripts only need to be found; the callback below answers for them, so their
            // content has no effect on the result.
            for (const QString &name : { u"xdg-mime"_s, u"update-desktop-database"_s }) {
                QFile tool(tools.filePath(name));
                QVERIFY(tool.open(QIODevice::WriteOnly));
                tool.write("#!/bin/sh\nexit 0\n");
                // The execute permission matters, since a search along PATH passes over files that
                // lack it.
                tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        }
        const QByteArray path = qgetenv("PATH");
        // The temporary directory becomes the whole of PATH, so tools installed on the machine are
        // out of sight and the row without tools really has none.
        qputenv("PATH", tools.path().toUtf8());
        QStringList runs;
        const auto result = DesktopIntegration::installForUser(
            u"/usr/bin/tunestead"_s, dataHome.path(), [&](const QString &program, const QStringList &arguments) {
                // The program may arrive with its full path in the temporary directory, so only
                // the file name is logged and compared.
                runs << QFileInfo(program).fileName() + u' ' + arguments.join(u' ');
                return QFileInfo(program).fileName() != u"xdg-mime" || xdgMimeSucceeds;
            });
        // Put back before the first comparison, because a failing check leaves the function at
        // once and would carry the changed PATH into later tests.
        qputenv("PATH", path);

        QCOMPARE(result.succeeded, succeeded);
        QFile entry(dataHome.filePath(u"applications/org.tunestead.Tunestead.desktop"_s));
        // The entry has to be there in each row, also when xdg-mime fails or no tool is found.
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(entry.readAll()), DesktopIntegration::desktopEntry(u"/usr/bin/tunestead"_s));
        // Depends only on whether the tools exist: after a failed xdg-mime the database update is
        // still expected to run.
        const QStringList expected = withTools
            ? QStringList { u"xdg-mime default org.tunestead.Tunestead.desktop x-scheme-handler/tunestead-beta"_s,
                  u"update-desktop-database "_s + dataHome.filePath(u"applications"_s) }
            : QStringList {};
        QCOMPARE(runs, expected);
    }
};

TUNESTEAD_TEST(SceneWindowsTest)
TUNESTEAD_TEST(MenuBarExtraTest)
TUNESTEAD_TEST(DesktopIntegrationTest)
#include "app_shell_test.moc"
#include "platform/tray/moc_fake_status_notifier_watcher.cpp"
