#pragma once

#include "kit/async/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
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

    /// Brings the application to the front; by default the active window, else the first
    /// visible window of the application. Replaceable for tests.
    std::function<void()> activateApplication;

    /// Shows the Dock icon and brings up the main window: through `openWindow` when captured,
    /// else the window titled "Tunestead (BETA)" that is wider than 1 pixel. Activates the
    /// application in every case.
    void show();
    /// Shows the Dock icon and opens the settings window, retrying once after 0.5 s while
    /// `openSettings` is not captured yet; when it still is not, the Dock icon follows the
    /// visible windows again.
    void showSettings();

    static QString mainWindowIdentifier() { return QStringLiteral("main"); }
    static QString welcomeWindowIdentifier() { return QStringLiteral("welcome"); }
    static QString mainWindowTitle() { return QStringLiteral("Tunestead (BETA)"); }
    static constexpr std::chrono::milliseconds settingsRetryDelay { 500 };

private:
    QCoro::Task<void> retryShowSettings();

    QPointer<Settings> m_sharedKeys;
    std::shared_ptr<Clock> m_clock;
};

} // namespace tunestead
