#include "app/ui/main_window/main_window_opener.h"

#include "app/ui/main_window/wayland_activation.h"
#include "app/ui/main_window/x11_startup_notification.h"
#include "app/ui/window_visibility.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "kit/settings/settings.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QWidget>

#include <utility>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcMainWindowOpener, TUNESTEAD_BUNDLE_ID ".MainWindowOpener", QtInfoMsg)

std::shared_ptr<MainWindowOpener> &sharedOpener()
{
    static std::shared_ptr<MainWindowOpener> opener;
    return opener;
}

const char *const kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";

MainWindowOpener::Desktop liveDesktop()
{
    return {
        .platformName = [] { return QGuiApplication::platformName(); },
        .isActive = [](const QWidget *window) { return window->isActiveWindow(); },
        // Qt 6.4's Wayland plugin ignores it (seen under sway); X11 sets the urgency hint.
        .askForAttention = [](QWidget *window) { QApplication::alert(window); },
        .ownActivationToken =
            [] {
                // Only a program that is a Wayland client has a compositor to ask.
                if (!QGuiApplication::platformName().startsWith(u"wayland"))
                    return QByteArray();
                return wayland::ownActivationToken(QGuiApplication::desktopFileName().toUtf8());
            },
        .takeStartupId =
            [](QWidget *window, const QByteArray &startupId) {
                x11::takeStartupId(window, startupId, !MainWindowOpener::holdsActivation());
            },
        .activateAt = [](QWidget *window, quint32 time) { x11::activateAt(window, time); },
        .serverTime = [] { return x11::serverTime(); },
    };
}

/// The main window: titled "Tunestead (BETA)" and wider than 1 pixel.
QWidget *findMainWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->windowTitle() == MainWindowOpener::mainWindowTitle() && window->width() > 1)
            return window;
    }
    return nullptr;
}

/// The settings window, once it has been made.
QWidget *findSettingsWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == MainWindowOpener::settingsWindowName())
            return window;
    }
    return nullptr;
}

std::function<bool()> &activationHold()
{
    static std::function<bool()> holds;
    return holds;
}

void showWithoutActivating(QWidget *window)
{
    const bool quiet = window->testAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    window->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
}

/// Set while a window is brought up that then asks for the focus at the X time of the user's
/// action (a launch's, a click's) itself.
bool &asksAtTheActionsTime()
{
    static bool asks = false;
    return asks;
}

void activateWindow(QWidget *window)
{
    // The window asked for: on X11 the active one is still the one the user was in until the
    // window manager has answered, and raising that would put it back on top.
    if (window) {
        MainWindowOpener::bringForward(window);
        return;
    }
    window = QApplication::activeWindow();
    if (!window) {
        for (QWidget *candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible() && candidate->isWindow()) {
                window = candidate;
                break;
            }
        }
    }
    if (window && !MainWindowOpener::holdsActivation()) {
        window->raise();
        window->activateWindow();
    }
}

} // namespace

MainWindowOpener::MainWindowOpener(Settings &sharedKeys, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , activateApplication(activateWindow)
    , desktop(liveDesktop())
    , m_sharedKeys(&sharedKeys)
    , m_clock(std::move(clock))
{
}

MainWindowOpener &MainWindowOpener::shared()
{
    auto &opener = sharedOpener();
    if (!opener)
        opener = std::make_shared<MainWindowOpener>(Settings::inMemory(), dependency<WindowClockKey>());
    return *opener;
}

void MainWindowOpener::setShared(std::shared_ptr<MainWindowOpener> opener)
{
    sharedOpener() = std::move(opener);
}

void MainWindowOpener::setActivationToken(const QString &token)
{
    m_activationToken = token;
}

void MainWindowOpener::bringForward(QWidget *window)
{
    // A later launch or "Show window" means to see it: a minimized window comes back as it was.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (holdsActivation()) {
        // Raised over the keyring's unlock prompt, the window would hide what the user must answer.
        // Not raised is not enough: a window manager puts a new window on top unless another has
        // the focus, and the prompt may get the focus without being raised (KWallet's, under
        // openbox); so it goes below.
        showWithoutActivating(window);
        window->lower();
        return;
    }
    if (asksAtTheActionsTime()) {
        // Qt's own request would first set the window's user time to Qt's latest event, later
        // than the launch when events came meanwhile: Mutter takes that for the user's last
        // action and refuses the request at the launch's time, leaving the window minimized.
        showWithoutActivating(window);
        window->raise();
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindowOpener::setActivationHold(std::function<bool()> holds)
{
    activationHold() = std::move(holds);
}

bool MainWindowOpener::holdsActivation()
{
    const std::function<bool()> &holds = activationHold();
    return holds && holds();
}

void MainWindowOpener::withActivationToken(const std::function<void()> &open, const std::function<QWidget *()> &broughtUp)
{
    QByteArray token = std::exchange(m_activationToken, QString()).toLatin1();
    const std::optional<quint32> userActionTime = std::exchange(m_userActionTime, std::nullopt);
    const QString platform = desktop.platformName ? desktop.platformName() : QString();
    // None handed over (waybar hands none), and Qt asks for one of its own only while a window of
    // ours has the focus: without a token the compositor is asked for nothing at all.
    if (platform == u"wayland" && token.isEmpty() && !QGuiApplication::focusWindow() && !holdsActivation()
        && desktop.ownActivationToken)
        token = desktop.ownActivationToken();
    // Read by Qt's Wayland plugin when the window is shown and activated.
    const bool usesToken = platform == u"wayland" && !token.isEmpty();
    if (usesToken)
        qputenv(kActivationTokenVariable, token);
    const bool asksItself = platform == u"xcb" && !holdsActivation()
        && (token.isEmpty() ? userActionTime.has_value() : x11::startupIdTime(token) != 0);
    asksAtTheActionsTime() = asksItself;
    open();
    asksAtTheActionsTime() = false;
    // A token serves one activation; programs started later must not inherit it.
    if (usesToken)
        qunsetenv(kActivationTokenVariable);
    // On X11 the token is the launch's startup-notification id.
    if (platform == u"xcb" && !token.isEmpty() && desktop.takeStartupId)
        desktop.takeStartupId(broughtUp(), token);
    // A user's action without an id asks at its own time, or the server's now: Qt would ask with
    // its own last event's time, older than the user's last click elsewhere, which
    // focus-stealing prevention refuses (Mutter leaves a minimized window minimized).
    else if (platform == u"xcb" && userActionTime && desktop.activateAt && !holdsActivation()) {
        const quint32 time = *userActionTime != 0 ? *userActionTime : desktop.serverTime ? desktop.serverTime() : 0;
        desktop.activateAt(broughtUp(), time);
    }
}

void MainWindowOpener::show()
{
    DockIcon::show();
    withActivationToken([this] {
        if (openWindow) {
            openWindow(mainWindowIdentifier());
        } else if (QWidget *match = findMainWindow()) {
            bringForward(match);
        } else {
            const QString message
                = QStringLiteral("Cannot open main window \u2014 no openWindow action and no matching window found");
            DiagnosticsManager::log(QStringLiteral("\U0001F7E1 ") + message);
            qCCritical(lcMainWindowOpener).noquote() << message;
        }
        if (activateApplication)
            activateApplication(findMainWindow());
    }, findMainWindow);
    if (desktop.platformName && desktop.platformName() == u"wayland")
        spawn(askForAttentionUnlessActive(), QStringLiteral("MainWindowOpener.askForAttention"));
}

QCoro::Task<void> MainWindowOpener::askForAttentionUnlessActive()
{
    const QPointer<MainWindowOpener> self(this);
    const std::shared_ptr<Clock> clock = m_clock;
    // The compositor answers an activation asynchronously.
    co_await clock->sleep(attentionDelay);
    if (!self)
        co_return;
    QWidget *window = findMainWindow();
    if (!window || !window->isVisible() || !self->desktop.isActive || !self->desktop.askForAttention)
        co_return;
    if (!self->desktop.isActive(window))
        self->desktop.askForAttention(window);
}

void MainWindowOpener::showSettings()
{
    DockIcon::show();
    if (openSettings) {
        openSettingsWindow();
        return;
    }
    const QString message = QStringLiteral("openSettings not yet captured \u2014 retrying after delay");
    DiagnosticsManager::log(message);
    qCInfo(lcMainWindowOpener).noquote() << message;
    spawn(retryShowSettings(), QStringLiteral("ShowSettingsRetry"));
}

void MainWindowOpener::openSettingsWindow()
{
    withActivationToken([this] {
        openSettings();
        if (activateApplication)
            activateApplication(findSettingsWindow());
    }, findSettingsWindow);
}

QCoro::Task<void> MainWindowOpener::retryShowSettings()
{
    const QPointer<MainWindowOpener> self(this);
    const std::shared_ptr<Clock> clock = m_clock;
    // A sleep cut short is ignored: the retry goes ahead.
    co_await clock->sleep(settingsRetryDelay);
    if (!self)
        co_return;
    if (openSettings) {
        openSettingsWindow();
        co_return;
    }
    const QString message = QStringLiteral("Cannot open Settings \u2014 openSettings action not captured");
    DiagnosticsManager::log(QStringLiteral("\U0001F7E1 ") + message);
    qCCritical(lcMainWindowOpener).noquote() << message;
    if (m_sharedKeys)
        refreshDockIcon(*m_sharedKeys);
}

} // namespace tunestead

#include "moc_main_window_opener.cpp"
