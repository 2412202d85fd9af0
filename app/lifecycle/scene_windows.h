#pragma once

#include "app/lifecycle/launch_clients.h"
#include "kit/settings/setting_key.h"

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QMenuBar;
class QWidget;

namespace tunestead {

class Settings;

/// The application's three windows besides the changelog: the main window ("main", 650 by 600
/// when it first opens and larger as the user makes it, at the size it was left at after that, with the application's
/// commands in its menu bar), the welcome window ("welcome") and the settings window. Each is a single window: showing
/// it again brings it forward, and each keeps its visibility flag among the shared keys. None opens by itself; the
/// delegate and the commands open them, through the window opener. The main window gets its content from
/// `Commands::mainWindowContent` and is made anew at each opening. Application thread only.
class SceneWindows : public QObject
{
    Q_OBJECT

public:
    enum class Scene
    {
        main,
        welcome,
        settings
    };

    /// What the commands do beyond the windows.
    struct Commands
    {
        /// "Contact the author": builds and offers the diagnostics report.
        std::function<QCoro::Task<void>()> contactAuthor;
        /// "Check for Updates …".
        std::function<void()> checkForUpdates;
        /// "Quit Tunestead": ends the program through its ordinary quit.
        std::function<void()> quit;
        /// The Help menu's links (the "ref" item is added when opened).
        std::function<void(const QString &address)> openLink;
        /// The content of the main window, made each time the window opens; it keeps the window's
        /// visibility flag itself. Without it the window shows its title only.
        std::function<QWidget *(QWidget *window)> mainWindowContent;
        /// The welcome window's "Open Menu": the tray's menu as a popup under `anchor`.
        std::function<void(QWidget *anchor)> openMenu;
    };

    SceneWindows(Settings &sharedKeys, Commands commands, QObject *parent = nullptr);
    ~SceneWindows() override;

    /// Switches the Dock icon on and brings up the main window.
    void showMainWindow();
    void openWelcomeWindow();
    /// The settings window, on the tab "selectedSettingsTab" names.
    void showSettings();
    /// One of the windows, the changelog window or a post dialog is visible.
    bool isAnyAppWindowVisible() const;

    /// The window, when it has been opened once.
    QWidget *window(Scene scene) const;
    /// The operations the delegate and the services use: the main and settings windows through
    /// `MainWindowOpener::shared()`, the welcome window through its open-window action.
    AppWindows client();
    /// Opens the scene's window: "main" or "welcome" (the opener's open-window action).
    void openWindow(const QString &identifier);
    void setMainWindowContent(std::function<QWidget *(QWidget *window)> makeContent);
    void setOpenMenu(std::function<void(QWidget *anchor)> openMenu);

    static QString title(Scene scene);
    static QSize size(Scene scene);
    /// The main window's size as its user last left it (not maximised), among the user defaults:
    /// it opens at that size again, brought within the screen.
    static const SettingKey<std::optional<QSize>> &mainWindowSizeKey();
    /// The size the main window opens at: `kept` when it is a size, else the default, no larger
    /// than `area` (the screen's available area) when there is one.
    static QSize mainWindowOpeningSize(std::optional<QSize> kept, const QRect &area);
    /// "isMainWindowVisible", "isWelcomeWindowVisible", "isSettingsWindowVisible" among the
    /// in-memory shared keys, false while unset.
    static SettingKey<bool> visibilityKey(Scene scene);

    // Texts of the commands.
    static QString showMainWindowCommand() { return QStringLiteral("Show main window"); }
    static QString showWelcomeCommand() { return QStringLiteral("Show Welcome"); }
    static QString checkForUpdatesCommand() { return QStringLiteral("Check for Updates \u2026"); }
    static QString quitCommand() { return QStringLiteral("Quit Tunestead"); }
    static QString websiteAddress() { return QStringLiteral("https://tunestead.org/"); }
    static QString documentationAddress() { return QStringLiteral("https://tunestead.org/docs/"); }
    static QString forumAddress() { return QStringLiteral("https://tunestead.org/forum/"); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *ensureWindow(Scene scene);
    void present(Scene scene);
    void addCommands(QMenuBar *menuBar);
    void windowVisibilityChanged(Scene scene, bool visible);
    /// Puts a window that opens centred on the screen its user is on, fitted to it.
    void placeOnUserScreen(Scene scene);
    /// The window's size within `room`, the most of the screen its frame leaves.
    void fitWithin(Scene scene, const QSize &room);
    /// The window wholly on the screen it is most on (or nearest), frame and all.
    void keepOnScreen(Scene scene);
    /// Every window of the program wholly on a screen, after one went; a minimized one once it is
    /// restored.
    void keepWindowsOnScreens();
    void keepOnItsScreen(QWidget &window);

    Settings &m_sharedKeys;
    Commands m_commands;
    QPointer<QWidget> m_windows[3];
    QPointer<QAction> m_contactAuthor;
    /// Each window's frame as last fitted to its screen: a window manager tells it after the
    /// window is shown.
    QMargins m_frames[3];
    /// Windows that were minimized when a screen went, to be kept on a screen when restored.
    QList<QPointer<QWidget>> m_minimizedAway;
    /// The main window's smallest size where the screen has room for it.
    QSize m_mainWindowMinimum;
};

} // namespace tunestead
