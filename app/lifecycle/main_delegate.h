#pragma once

#include "app/channels/channel_registry.h"
#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "app/lifecycle/launch_clients.h"
#include "kit/async/clock.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tunestead {

class ErrorHandler;
class OAuthRouter;
class Settings;
class WidgetOpenRouter;

/// The application's lifecycle outside its windows: error tracking and the diagnostics log
/// before launch completes; after launch the format migrations, the notification permission,
/// the changelog, the first windows, the update watch and the start-up task that prepares the
/// channel instances and starts publishing, enrichment and (when asked) recognition; the stops
/// at termination; reopening; and the URLs of the application's scheme.
///
/// Lives on the application thread. Its clients are resolved at construction.
class MainDelegate : public QObject
{
    Q_OBJECT

public:
    struct Environment
    {
        /// The launch's delays and the retries of loading the channel instances.
        std::shared_ptr<Clock> clock;
        /// The user defaults; must outlive the delegate.
        Settings *settings = nullptr;
        /// The in-memory shared keys ("selectedSettingsTab"); must outlive the delegate.
        Settings *sharedKeys = nullptr;
        /// Launched with --hidden (by the autostart entry): no window opens by itself.
        bool isHidden = false;
        /// Whether the icon is in a tray now. Without one the main window is the only way in, so
        /// it comes up; launched hidden, after `hiddenLaunchTrayWait` when there is none by then
        /// and no window of the program's is open.
        /// Null: there is one.
        std::function<bool()> hasSystemTray;
        /// Interface previews and test runs skip everything after launch.
        std::function<bool()> isPreviewOrTestRun;
        /// The configured error-tracking endpoint, used as it is (empty: off).
        QString errorTrackingDSN;
        /// Waited for before the migrations, so stored credentials can be read and copied.
        std::function<QCoro::Task<void>()> keychainReady;
        std::function<std::shared_ptr<OAuthRouter>()> oauthRouter;
        std::function<std::shared_ptr<WidgetOpenRouter>()> widgetRouter;
        /// Called when the launch brings up no window of its own: at once for a hidden launch,
        /// else once the launch's windows had their time and none is open. Null: nothing to do.
        std::function<void()> launchShowsNoWindow;
        /// Takes the failure to read the changelog.
        std::shared_ptr<const ErrorHandler> errorHandler;

        /// The live clock, the standard settings and shared keys, the build's DSN, the shared
        /// routers and error tracking.
        static Environment live();
    };

    static constexpr auto mainWindowDelay = std::chrono::milliseconds(500);
    static constexpr auto welcomeWindowDelay = std::chrono::milliseconds(600);
    static constexpr auto settingsWindowDelay = std::chrono::milliseconds(700);
    /// After the last of the launch's windows would have come.
    static constexpr auto launchWindowsSettled = std::chrono::milliseconds(1000);
    /// How long a launch at login waits for the panel, which may start after the program.
    static constexpr auto hiddenLaunchTrayWait = std::chrono::seconds(10);
    /// The waits before the three retries of a failed load of the channel instances.
    static const QList<Duration> &loadRetryDelays();

    explicit MainDelegate(Environment environment, QObject *parent = nullptr);
    ~MainDelegate() override;

    /// Error tracking, the diagnostics log and the migration lines buffered before it existed.
    void applicationWillFinishLaunching();
    /// The launch sequence, the update watch and the start-up task.
    void applicationDidFinishLaunching();
    /// Stops publishing and enrichment without waiting for them.
    void applicationWillTerminate();
    /// A later launch without a URL: the main window comes up (and the answer is true), whatever
    /// else is open. A later launch with --hidden never gets here.
    bool applicationShouldHandleReopen();
    /// The icon came into a tray or left it. Gone while no window is open, the program would go
    /// on unseen: after `hiddenLaunchTrayWait`, as at a hidden launch, the main window comes up
    /// unless a tray has come back or a window has been opened meanwhile.
    void systemTrayChanged();
    /// What the reopen writes to both logs.
    static QString reopenMessage() { return QStringLiteral("Started again: showing the main window"); }
    /// Hands each URL to the router of its host ("oauth", "widget"); others are ignored.
    void applicationOpenURLs(const QList<QUrl> &urls);

    /// Prepares the channel instances and starts the background services; each step awaited
    /// before the next. Started (not awaited) by `applicationDidFinishLaunching()`.
    QCoro::Task<void> startupTask();

    /// Starts recognition once the channel instances are loaded; until then (or when loading
    /// failed) a listen could not be handed to any channel, so nothing starts.
    void startListening();
    /// Whether the start-up task has loaded the channel instances.
    bool areChannelInstancesLoaded() const { return m_channelInstancesLoaded; }

    /// The versions error tracking tags every event with: "os_version" ("Linux_6.1") and
    /// "app_version" (the short version).
    static QMap<QString, QString> errorTrackingTags();

Q_SIGNALS:
    void channelInstancesLoaded();
    /// The start-up task has ended, whether or not it got through.
    void startupTaskEnded();

private:
    void showLaunchWindows();
    void armUpdateWatch();
    QCoro::Task<void> runChannelMigrations();
    QCoro::Task<bool> loadChannelInstances();

    Environment m_env;
    LaunchMigrations m_migrations;
    LaunchServices m_services;
    AppWindows m_windows;
    AppUpdateFront m_updateFront;
    ChannelRegistry m_registry;
    MicrophonePermissionChecker m_microphone;
    MusicKitAuthorizationChecker m_musicKit;
    bool m_channelInstancesLoaded = false;
    /// Counts the tray's comings and goings, so that only the wait after the last one acts.
    int m_trayChanges = 0;
};

} // namespace tunestead
