#include "app/lifecycle/scene_windows.h"

#include <QWidget>

#include "app/services/app_settings.h"
#include "app/ui/main_window/main_window_opener.h"
#include "app/ui/menu_bar/menu_bar_menu.h"
#include "app/ui/settings_window/settings_window_content.h"
#include "app/ui/welcome_window/welcome_window_content.h"
#include "app/ui/window_visibility.h"
#include "basics/desktop_ui/changelog_window.h" // after <QWidget>: it keeps a QPointer<QWidget>
#include "basics/desktop_ui/dock_icon.h"
#include "basics/view_extensions/screen_place.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tunestead {

namespace {

constexpr int kSceneCount = 3;

int indexOf(SceneWindows::Scene scene)
{
    return int(scene);
}

QCoro::Task<void> runContactAuthor(std::function<QCoro::Task<void>()> contactAuthor, QPointer<QAction> action)
{
    if (action)
        action->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    try {
        co_await contactAuthor();
    } catch (...) {
        QApplication::restoreOverrideCursor();
        if (action)
            action->setEnabled(true);
        throw;
    }
    QApplication::restoreOverrideCursor();
    if (action)
        action->setEnabled(true);
}

/// The window's menu bar as the desktop's: reached with Alt or F10, and the entry the keyboard is
/// on drawn highlighted, which the style does only for an open menu. The keyboard leaves it for
/// the control it came from also when another window takes the focus meanwhile.
class WindowMenuBar : public QMenuBar
{
public:
    explicit WindowMenuBar(QWidget *window)
        : QMenuBar(window)
    {
        auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), window);
        connect(f10, &QShortcut::activated, this, [this] {
            if (!actions().isEmpty())
                setActiveAction(actions().constFirst());
        });
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && now != this && now->window() == this->window())
                m_control = now;
        });
    }

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override
    {
        QMenuBar::initStyleOption(option, action);
        if (hasFocus() && (option->state & QStyle::State_Selected))
            option->state |= QStyle::State_Sunken;
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QMenuBar::focusOutEvent(event);
        // Qt gives the focus back to the control only while the window is active: when another
        // window took it, the window would come back with its focus here, unnamed and undrawn.
        if (event->reason() == Qt::ActiveWindowFocusReason && window()->focusWidget() == this)
            giveBack();
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QMenuBar::focusInEvent(event);
        if (event->reason() == Qt::ActiveWindowFocusReason)
            giveBack();
    }

private:
    void giveBack()
    {
        if (m_control && m_control->isVisible() && m_control->isEnabled())
            m_control->setFocus(Qt::ActiveWindowFocusReason);
    }

    QPointer<QWidget> m_control;
};

} // namespace

SceneWindows::SceneWindows(Settings &sharedKeys, Commands commands, QObject *parent)
    : QObject(parent)
    , m_sharedKeys(sharedKeys)
    , m_commands(std::move(commands))
{
    // Once Qt has let the screen go and moved the windows' records to one that is left.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this,
        [this] { QTimer::singleShot(0, this, &SceneWindows::keepWindowsOnScreens); });
}

SceneWindows::~SceneWindows()
{
    // Going away with the application: no Dock-icon refresh for these windows.
    for (auto &window : m_windows) {
        if (window)
            window->removeEventFilter(this);
        delete window.data();
    }
}

QString SceneWindows::title(Scene scene)
{
    switch (scene) {
    case Scene::main:
        return QStringLiteral("Tunestead (BETA)");
    case Scene::welcome:
        return QStringLiteral("Welcome!");
    case Scene::settings:
        break;
    }
    return QStringLiteral("Settings");
}

QSize SceneWindows::size(Scene scene)
{
    switch (scene) {
    case Scene::main:
        return { 650, 600 };
    case Scene::welcome:
        return { 1200, 650 };
    case Scene::settings:
        break;
    }
    return { 550, 500 };
}

const SettingKey<std::optional<QSize>> &SceneWindows::mainWindowSizeKey()
{
    static const SettingKey<std::optional<QSize>> key { QStringLiteral("mainWindowSize"), std::nullopt };
    return key;
}

QSize SceneWindows::mainWindowOpeningSize(std::optional<QSize> kept, const QRect &area)
{
    // A size no window had (a hand-edited file) is none.
    QSize opening = kept && kept->width() > 0 && kept->height() > 0 ? *kept : size(Scene::main);
    if (area.isValid())
        opening = opening.boundedTo(area.size());
    return opening;
}

SettingKey<bool> SceneWindows::visibilityKey(Scene scene)
{
    switch (scene) {
    case Scene::main:
        return WindowVisibility::isMainWindowVisibleKey();
    case Scene::welcome:
        return WindowVisibility::isWelcomeWindowVisibleKey();
    case Scene::settings:
        break;
    }
    return WindowVisibility::isSettingsWindowVisibleKey();
}

QWidget *SceneWindows::window(Scene scene) const
{
    return m_windows[indexOf(scene)];
}

QWidget *SceneWindows::ensureWindow(Scene scene)
{
    if (QWidget *existing = window(scene))
        return existing;
    QWidget *window = nullptr;
    if (scene == Scene::settings) {
        SettingsWindowEnvironment environment = SettingsWindowEnvironment::live();
        environment.sharedKeys = &m_sharedKeys;
        environment.about.contactAuthor = m_commands.contactAuthor;
        window = new SettingsWindowContent(std::move(environment));
    } else if (scene == Scene::welcome) {
        const QPointer<SceneWindows> self(this);
        window = new WelcomeWindowContent({
            .userDefaults = &Settings::standard(),
            .sharedKeys = &m_sharedKeys,
            .showMainWindow =
                [self] {
                    if (self)
                        self->showMainWindow();
                },
            .openSettings =
                [self] {
                    if (self)
                        self->showSettings();
                },
            .openMenu =
                [self](QWidget *anchor) {
                    if (self && self->m_commands.openMenu)
                        self->m_commands.openMenu(anchor);
                    else if (self)
                        self->m_sharedKeys.setValue(AppSettings::isMenuBarMenuPresented(), true);
                },
            .clock = dependency<WindowClockKey>(),
        });
    } else {
        window = new QWidget;
        window->setObjectName(QStringLiteral("main"));
        window->setWindowTitle(title(scene));
        auto *layout = new QVBoxLayout(window);
        auto *menuBar = new WindowMenuBar(window);
        addCommands(menuBar);
        layout->setMenuBar(menuBar);
        if (m_commands.mainWindowContent) {
            // Closing discards the content and its store; the next opening starts afresh.
            window->setAttribute(Qt::WA_DeleteOnClose);
            layout->setContentsMargins(0, 0, 0, 0);
            QWidget *content = m_commands.mainWindowContent(window);
            layout->addWidget(content);
            // The content's own commands (listening) lead the application menu.
            QMenu *application = menuBar->actions().constFirst()->menu();
            if (!content->actions().isEmpty()) {
                QAction *first = application->actions().value(0);
                application->insertActions(first, content->actions());
                application->insertSeparator(first);
            }
        } else {
            auto *label = new QLabel(title(scene), window);
            label->setAlignment(Qt::AlignCenter);
            layout->addWidget(label);
        }
        // It opens at its default size, or wider where its content needs more width at the
        // desktop's font (no label cut beside the sidebar); a user who wants more of a channel
        // page makes it larger, and finds it so at the next opening.
        layout->activate();
        window->setMinimumSize(std::max(size(scene).width(), layout->totalMinimumSize().width()), size(scene).height());
        // On a screen with less room than that, it goes down to the room there is.
        m_mainWindowMinimum = window->minimumSize();
        const QScreen *screen = ScreenPlace::userScreen();
        window->resize(mainWindowOpeningSize(
            Settings::standard().value(mainWindowSizeKey()), screen ? screen->availableGeometry() : QRect())
                           .expandedTo(window->minimumSize()));
    }
    window->setWindowFlag(Qt::Window);
    window->installEventFilter(this);
    m_windows[indexOf(scene)] = window;
    return window;
}

void SceneWindows::addCommands(QMenuBar *menuBar)
{
    // The application menu: the update check, and a way out for a user who does not find the
    // tray (closing the window leaves the program running while there is one).
    QMenu *application = menuBar->addMenu(QStringLiteral("&Tunestead"));
    connect(application->addAction(checkForUpdatesCommand()), &QAction::triggered, this, [this] {
        if (m_commands.checkForUpdates)
            m_commands.checkForUpdates();
    });
    // The tray's entry, here too: some panels (XFCE's) offer no keyboard way to the tray.
    connect(application->addAction(MenuBarMenu::settingsText()), &QAction::triggered, this, &SceneWindows::showSettings);
    application->addSeparator();
    QAction *quit = application->addAction(quitCommand());
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_commands.quit)
            m_commands.quit();
    });

    QMenu *windowMenu = menuBar->addMenu(QStringLiteral("&Window"));
    connect(windowMenu->addAction(showMainWindowCommand()), &QAction::triggered, this, &SceneWindows::showMainWindow);
    connect(windowMenu->addAction(showWelcomeCommand()), &QAction::triggered, this, &SceneWindows::openWelcomeWindow);

    QMenu *help = menuBar->addMenu(QStringLiteral("&Help"));
    const auto link = [this](const QString &address) {
        return [this, address] {
            if (m_commands.openLink)
                m_commands.openLink(address);
        };
    };
    connect(help->addAction(QStringLiteral("Visit website")), &QAction::triggered, this, link(websiteAddress()));
    connect(
        help->addAction(QStringLiteral("Read documentation")), &QAction::triggered, this, link(documentationAddress()));
    connect(help->addAction(QStringLiteral("Visit the forum")), &QAction::triggered, this, link(forumAddress()));
    help->addSeparator();
    m_contactAuthor = help->addAction(QStringLiteral("Contact the author"));
    connect(m_contactAuthor, &QAction::triggered, this, [this] {
        if (m_commands.contactAuthor)
            spawn(runContactAuthor(m_commands.contactAuthor, m_contactAuthor), QStringLiteral("ContactTheAuthor"));
    });
}

void SceneWindows::present(Scene scene)
{
    QWidget *window = ensureWindow(scene);
    if (!window->isVisible())
        placeOnUserScreen(scene);
    MainWindowOpener::bringForward(window);
    m_frames[indexOf(scene)] = {};
    keepOnScreen(scene);
}

void SceneWindows::placeOnUserScreen(Scene scene)
{
    // Where its user is, not on the primary screen: the screen under the pointer, where the
    // tray's menu or the window asking for it was.
    QWidget *window = this->window(scene);
    QScreen *screen = ScreenPlace::userScreen();
    if (!window || !screen)
        return;
    window->setScreen(screen);
    const QRect area = screen->availableGeometry();
    // The frame it had when last shown: a window manager frames it the same way again.
    const QMargins frame = m_frames[indexOf(scene)];
    fitWithin(scene, area.size().shrunkBy(frame));
    const QRect outer(QPoint(), window->size().grownBy(frame));
    window->move(area.center() - outer.center());
}

void SceneWindows::fitWithin(Scene scene, const QSize &room)
{
    QWidget *window = this->window(scene);
    switch (scene) {
    case Scene::welcome:
        static_cast<WelcomeWindowContent *>(window)->fitWithin(room);
        return;
    case Scene::settings:
        static_cast<SettingsWindowContent *>(window)->fitWithin(room);
        return;
    case Scene::main:
        break;
    }
    // Its content (the pages scroll) takes far less than the default size: on a small screen
    // the window goes down to the room there is.
    const QSize minimum = m_mainWindowMinimum.boundedTo(room);
    if (minimum != window->minimumSize())
        window->setMinimumSize(minimum);
    const QSize size = window->size().boundedTo(room).expandedTo(minimum);
    if (size != window->size())
        window->resize(size);
}

void SceneWindows::keepOnScreen(Scene scene)
{
    // Frame and all, wholly on one screen: a kept size as large as the screen would leave the
    // title bar or the bottom edge beyond it, and a screen that went would leave it nowhere.
    QWidget *window = this->window(scene);
    if (!window)
        return;
    const QMargins frame = ScreenPlace::frameMargins(*window);
    m_frames[indexOf(scene)] = frame;
    const QRect area = ScreenPlace::areaFor(window->frameGeometry(), ScreenPlace::availableAreas());
    if (!area.isValid())
        return;
    fitWithin(scene, area.size().shrunkBy(frame));
    const QRect outer(window->frameGeometry().topLeft(), window->size().grownBy(frame));
    const QPoint place = ScreenPlace::onScreen(outer, { area });
    if (place != outer.topLeft())
        window->move(place);
}

void SceneWindows::keepWindowsOnScreens()
{
    const Qt::WindowStates placedByTheDesktop = Qt::WindowMaximized | Qt::WindowFullScreen;
    QList<QWidget *> scenes;
    for (const Scene scene : { Scene::main, Scene::welcome, Scene::settings })
        scenes << window(scene);
    // Every other window of ours too: alerts, dialogs, the changelog. Menus and tooltips close,
    // and a window the window manager does not place is not ours to place either: Qt's XEmbed
    // tray icon is one, and its place is inside the tray's slot, not on a screen.
    m_minimizedAway.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
    QList<QWidget *> ours;
    for (QWidget *other : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = other->windowType();
        if (!other->isVisible() || (other->windowState() & placedByTheDesktop) || type == Qt::Popup
            || type == Qt::ToolTip || type == Qt::Desktop || other->windowFlags().testFlag(Qt::BypassWindowManagerHint))
            continue;
        // A minimized one is where it was until it is restored: it is placed then.
        if (other->windowState() & Qt::WindowMinimized) {
            if (!m_minimizedAway.contains(other)) {
                m_minimizedAway << other;
                other->installEventFilter(this);
            }
            continue;
        }
        ours << other;
    }
    for (QWidget *other : std::as_const(ours))
        keepOnItsScreen(*other);
}

void SceneWindows::keepOnItsScreen(QWidget &window)
{
    for (const Scene scene : { Scene::main, Scene::welcome, Scene::settings }) {
        if (this->window(scene) == &window) {
            keepOnScreen(scene);
            return;
        }
    }
    ScreenPlace::keepWhollyOnScreen(window);
}

void SceneWindows::showMainWindow()
{
    DockIcon::show();
    present(Scene::main);
}

void SceneWindows::openWelcomeWindow()
{
    DockIcon::show();
    present(Scene::welcome);
}

void SceneWindows::showSettings()
{
    DockIcon::show();
    present(Scene::settings);
}

bool SceneWindows::isAnyAppWindowVisible() const
{
    return tunestead::isAnyAppWindowVisible(m_sharedKeys);
}

void SceneWindows::setMainWindowContent(std::function<QWidget *(QWidget *window)> makeContent)
{
    m_commands.mainWindowContent = std::move(makeContent);
}

void SceneWindows::setOpenMenu(std::function<void(QWidget *anchor)> openMenu)
{
    m_commands.openMenu = std::move(openMenu);
}

void SceneWindows::openWindow(const QString &identifier)
{
    if (identifier == MainWindowOpener::welcomeWindowIdentifier())
        openWelcomeWindow();
    else if (identifier == MainWindowOpener::mainWindowIdentifier())
        showMainWindow();
}

AppWindows SceneWindows::client()
{
    const QPointer<SceneWindows> self(this);
    return {
        .showMainWindow = [] { MainWindowOpener::shared().show(); },
        .openWelcomeWindow =
            [] {
                // Nothing opens while no open-window action has been handed over.
                MainWindowOpener &opener = MainWindowOpener::shared();
                if (opener.openWindow)
                    opener.openWindow(MainWindowOpener::welcomeWindowIdentifier());
            },
        .showSettings = [] { MainWindowOpener::shared().showSettings(); },
        .isAnyAppWindowVisible = [self] { return self && self->isAnyAppWindowVisible(); },
    };
}

bool SceneWindows::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *main = m_windows[indexOf(Scene::main)];
    if (event->type() == QEvent::LayoutRequest && watched == main && main && main->layout()) {
        // The content asks again (another channel's page, another font): never narrower than it
        // needs, so no page is cut at the side, as far as its screen has room.
        const int needed = std::max(size(Scene::main).width(), main->layout()->totalMinimumSize().width());
        if (needed != m_mainWindowMinimum.width()) {
            m_mainWindowMinimum.setWidth(needed);
            if (main->isVisible())
                keepOnScreen(Scene::main);
            else
                main->setMinimumWidth(needed);
        }
    }
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        for (const Scene scene : { Scene::main, Scene::welcome, Scene::settings }) {
            QWidget *shown = window(scene);
            if (watched != shown || !shown->isVisible()
                || (shown->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                continue;
            // Once the window manager has framed it, the frame must fit too.
            if (ScreenPlace::frameMargins(*shown) != m_frames[indexOf(scene)])
                keepOnScreen(scene);
            if (scene == Scene::main && event->type() == QEvent::Resize)
                Settings::standard().setValue(mainWindowSizeKey(), std::optional<QSize>(shown->size()));
        }
    }
    if (event->type() == QEvent::WindowStateChange) {
        auto *restored = qobject_cast<QWidget *>(watched);
        if (restored && !(restored->windowState() & Qt::WindowMinimized) && m_minimizedAway.removeAll(restored) > 0) {
            if (std::find(std::begin(m_windows), std::end(m_windows), restored) == std::end(m_windows))
                restored->removeEventFilter(this);
            // Once the window manager has mapped it again where it was.
            QTimer::singleShot(0, restored, [this, restored] {
                if (restored->isVisible() && !(restored->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                    keepOnItsScreen(*restored);
            });
        }
    }
    // The settings and welcome windows keep their flags and the Dock icon themselves, and so does
    // the main window's content.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched == m_windows[indexOf(Scene::main)]
        && !m_commands.mainWindowContent)
        windowVisibilityChanged(Scene::main, event->type() == QEvent::Show);
    return QObject::eventFilter(watched, event);
}

void SceneWindows::windowVisibilityChanged(Scene scene, bool visible)
{
    m_sharedKeys.setValue(visibilityKey(scene), visible);
    if (visible)
        DockIcon::show();
    else
        refreshDockIconDeferred(m_sharedKeys, dependency<WindowClockKey>());
}

} // namespace tunestead

#include "moc_scene_windows.cpp"
