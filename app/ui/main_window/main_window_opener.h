#pragma once

#include "kit/async/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>

class QWidget;

namespace tunestead {

class Settings;

/// How code outside the windows (the delegate, the recognition and publishing services, the
/// tray menu, the welcome window) opens the main window and the settings window. The windows
/// hand it their open actions once they exist: the tray icon both, the main window its
/// open-window action each time it comes on screen. Main thread only.
class MainWindowOpener : public QObject
{
    Q_OBJECT

public:
    /// Opens the window of a scene ("main", "welcome") or brings it forward.
    using OpenWindowAction = std::function<void(const QString &identifier)>;
    /// Opens the settings window.
    using OpenSettingsAction = std::function<void()>;

    /// `sharedKeys` (the in-memory shared keys) must outlive the opener; `clock` runs the
    /// settings retry.
    MainWindowOpener(Settings &sharedKeys, std::shared_ptr<Clock> clock, QObject *parent = nullptr);

    /// The one opener of the process, made on first use over `Settings::inMemory()` and the
    /// window clock; `setShared` replaces it (the composition root, tests).
    static MainWindowOpener &shared();
    static void setShared(std::shared_ptr<MainWindowOpener> opener);

    /// Captured actions; any main-thread code may overwrite them, nothing clears them.
    OpenWindowAction openWindow;
    OpenSettingsAction openSettings;

    /// Brings the application to the front with `window`, the window asked for (null when it
    /// cannot be found): by default that window is restored, raised and given the focus, else
    /// the active window or the first visible one. Replaceable for tests.
    std::function<void(QWidget *window)> activateApplication;

    /// What bringing a window forward needs of the desktop; live by default, replaceable for tests.
    struct Desktop
    {
        /// The windowing system as Qt names it ("wayland", "xcb", ...).
        std::function<QString()> platformName;
        /// Whether the window has the focus.
        std::function<bool(const QWidget *)> isActive;
        /// Has the panel mark the window (QApplication::alert).
        std::function<void(QWidget *)> askForAttention;
        /// On Wayland, an activation token of the program's own, asked of the compositor when none
        /// was handed over; empty when it gives none.
        std::function<QByteArray()> ownActivationToken;
        /// On X11, takes up the launch's startup-notification id for the window brought up (null
        /// when none is): the window manager activates it at the launch's time, the launch ends.
        std::function<void(QWidget *, const QByteArray &)> takeStartupId;
        /// On X11, asks the window manager to activate the window brought up at a panel's click's
        /// X time (null window: none was).
        std::function<void(QWidget *, quint32)> activateAt;
        /// On X11, the X server's time now.
        std::function<quint32()> serverTime;
    };
    Desktop desktop;

    /// The activation token a later launch or the panel handed over (XDG_ACTIVATION_TOKEN, or on
    /// X11 the startup-notification id, DESKTOP_STARTUP_ID), for the next `show()` or
    /// `showSettings()` only; an empty one clears it.
    void setActivationToken(const QString &token);
    /// The token set, while no window has taken it yet.
    QString activationToken() const { return m_activationToken; }
    /// On X11, the X server time of the user's action that asks for the next `show()` or
    /// `showSettings()` (a panel's click, a later launch), with which the window brought up asks
    /// for the focus; 0 when the action brought no time (Plasma's menu events carry none, a
    /// launch from a terminal has no startup id): the X server's time then stands for it.
    void setUserActionTime(quint32 time) { m_userActionTime = time; }
    void clearUserActionTime() { m_userActionTime.reset(); }

    /// Shows the Dock icon and brings up the main window: through `openWindow` when captured,
    /// else the window titled "Tunestead (BETA)" that is wider than 1 pixel. Activates the
    /// application in every case. On Wayland a program takes the focus only with an activation
    /// token: the one handed over is in XDG_ACTIVATION_TOKEN while the window is brought up, where
    /// Qt's Wayland plugin takes it (none handed over and no window of ours focused, one of the
    /// program's own from `desktop.ownActivationToken`; on X11 `desktop.takeStartupId` takes it
    /// up); when the main window has not got the focus
    /// `attentionDelay` later (no token, or the compositor refused it), it asks for attention.
    void show();
    /// Shows the Dock icon and opens the settings window, retrying once after 0.5 s while
    /// `openSettings` is not captured yet; when it still is not, the Dock icon follows the
    /// visible windows again. Takes the handed-over token as `show()` does.
    void showSettings();

    /// Shows `window` where it was (a minimized one is restored), raises it and asks for the focus;
    /// while activation is held, shows it below the other windows, so it covers nothing.
    static void bringForward(QWidget *window);
    /// While `holds` answers true (a keyring's own unlock prompt may be open: the first keychain
    /// read waits, or an unlock the user asked for), windows are shown below the others, without
    /// the focus. Empty: never held.
    static void setActivationHold(std::function<bool()> holds);
    static bool holdsActivation();

    static QString mainWindowIdentifier() { return QStringLiteral("main"); }
    static QString welcomeWindowIdentifier() { return QStringLiteral("welcome"); }
    static QString mainWindowTitle() { return QStringLiteral("Tunestead (BETA)"); }
    /// The object name of the settings window.
    static QString settingsWindowName() { return QStringLiteral("settings"); }
    static constexpr std::chrono::milliseconds settingsRetryDelay { 500 };
    /// How long the compositor has to give the main window the focus.
    static constexpr std::chrono::milliseconds attentionDelay { 500 };

private:
    /// Runs `open` with the handed-over token where Qt's Wayland plugin takes it, or hands it on
    /// X11 to the window `broughtUp` finds then; the token is spent.
    void withActivationToken(const std::function<void()> &open, const std::function<QWidget *()> &broughtUp);
    void openSettingsWindow();
    QCoro::Task<void> retryShowSettings();
    QCoro::Task<void> askForAttentionUnlessActive();

    QPointer<Settings> m_sharedKeys;
    std::shared_ptr<Clock> m_clock;
    QString m_activationToken;
    std::optional<quint32> m_userActionTime;
};

} // namespace tunestead
