#include "app/lifecycle/main_delegate.h"

#include <QWidget>

#include "app/channels/channel_error.h"
#include "app/services/app_settings.h"
#include "app/lifecycle/changelog_presentation.h"
#include "app/lifecycle/diagnostics_reporters.h"
#include "app/music_recognition/recognition_settings.h"
#include "app/persistence/database/migration_logger.h"
#include "app/url_scheme_handling/oauth_router.h"
#include "app/url_scheme_handling/widget_open_router.h"
#include "basics/app_details/app_details.h"
#include "basics/desktop_ui/changelog_window.h" // after <QWidget>: it keeps a QPointer<QWidget>
#include "basics/desktop_ui/dock_icon.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "basics/diagnosing/log_line.h"
#include "basics/error_tracking/sentry_manager.h"
#include "basics/error_tracking/sentry_reporter.h"
#include "basics/task_extensions/task_extensions.h"
#include "kit/async/error_description.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "kit/settings/build_configuration.h"
#include "kit/settings/settings.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSysInfo>
#include <QVersionNumber>


namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcMainDelegate, TUNESTEAD_BUNDLE_ID ".MainDelegate")

enum class Level
{
    info,
    warning,
    error
};

/// A line of the delegate in both logs. A warning carries "🟡 " in the diagnostics log only;
/// warnings and failures go to the system log at error level.
void logLine(const QString &message, Level level, int line)
{
    writeLogLine(lcMainDelegate, level == Level::info ? LogLevel::info : LogLevel::error,
        level == Level::warning ? LogMark::warning : LogMark::none, message, QStringLiteral(__FILE__),
        "applicationDidFinishLaunching(_:)", line);
}

} // namespace

MainDelegate::Environment MainDelegate::Environment::live()
{
    return {
        .clock = std::make_shared<LiveClock>(),
        .settings = &Settings::standard(),
        .sharedKeys = &Settings::inMemory(),
        .isHidden = false,
        .hasSystemTray = {},
        .isPreviewOrTestRun
        = [] { return AppDetails::isPreviewBuild() || currentDependencyContext() == DependencyContext::test; },
        .errorTrackingDSN = Settings::standard().value(BuildConfiguration::errorTrackingDSN()),
        .keychainReady = []() -> QCoro::Task<void> { co_return; },
        .oauthRouter = &OAuthRouter::shared,
        .widgetRouter = &WidgetOpenRouter::shared,
        .launchShowsNoWindow = {},
        .errorHandler = std::make_shared<SentryReporter>(),
    };
}

const QList<Duration> &MainDelegate::loadRetryDelays()
{
    using namespace std::chrono_literals;
    static const QList<Duration> delays { 2s, 4s, 8s };
    return delays;
}

MainDelegate::MainDelegate(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_migrations(dependency<LaunchMigrations>())
    , m_services(dependency<LaunchServices>())
    , m_windows(dependency<AppWindows>())
    , m_updateFront(dependency<AppUpdateFront>())
    , m_registry(dependency<ChannelRegistry>())
    , m_microphone(dependency<MicrophonePermissionCheckerKey>())
    , m_musicKit(dependency<MusicKitAuthorizationCheckerKey>())
{
}

MainDelegate::~MainDelegate() = default;

QMap<QString, QString> MainDelegate::errorTrackingTags()
{
    static const QMap<QString, QString> tags = [] {
        const QVersionNumber system = QVersionNumber::fromString(QSysInfo::kernelVersion());
        return QMap<QString, QString> {
            { QStringLiteral("os_version"),
                QStringLiteral("Linux_%1.%2").arg(system.majorVersion()).arg(system.minorVersion()) },
            { QStringLiteral("app_version"), AppDetails::version() },
        };
    }();
    return tags;
}

void MainDelegate::applicationWillFinishLaunching()
{
    // The endpoint goes to error tracking exactly as configured; the versions travel as tags.
    SentryManager(m_env.errorTrackingDSN, false, true, AppDetails::versionWithBuild(), false, errorTrackingTags());
    DiagnosticsSetup::setup();
    setSpawnErrorHandler([](const QString &name, const QString &message) {
        DiagnosticsManager::log(u"🔴 " + name + u" failed: " + message);
    });
    MigrationLogger::setDiagnosticsLog([](const QString &message, const QString &file, const QString &function,
                                           unsigned line) { DiagnosticsManager::log(message, file, function, line); });
    MigrationLogger::flush();
}

void MainDelegate::applicationDidFinishLaunching()
{
    if (m_env.isPreviewOrTestRun && m_env.isPreviewOrTestRun())
        return;

    m_migrations.migrateActivityPubVisibility();

    const auto requestAuthorization = m_services.requestNotificationAuthorization;
    auto askForNotifications = [requestAuthorization]() -> QCoro::Task<void> {
        try {
            co_await requestAuthorization();
        } catch (const std::exception &error) {
            logLine(u"NotificationService: Failed to request authorization: " + QString::fromUtf8(error.what()),
                Level::error, __LINE__);
        }
    };
    // Both tasks run after this callback has returned, in the order they were started.
    QMetaObject::invokeMethod(
        this,
        [askForNotifications] {
            spawn(askForNotifications(), QStringLiteral("MainDelegate.requestNotificationAuthorization"));
        },
        Qt::QueuedConnection);

    const auto changelog = ChangelogPresentation::buildChangelogWindow(
        m_env.clock, m_windows.isAnyAppWindowVisible, *m_env.errorHandler);
    changelog->showIfUnread();

    showLaunchWindows();

    if (m_updateFront.hasCurrentInstance())
        armUpdateWatch();

    QMetaObject::invokeMethod(
        this, [this] { spawn(startupTask(), QStringLiteral("MainDelegate.startupTask")); }, Qt::QueuedConnection);

    m_services.createWidgetUpdateService();
}

void MainDelegate::showLaunchWindows()
{
    Settings &settings = *m_env.settings;
    const AppWindows windows = m_windows;
    // Without a tray the main window is the only way into the application. A tray of the D-Bus
    // kind answers after the launch, so whether there is one is asked when the window would come.
    const auto hasSystemTray = m_env.hasSystemTray;
    const auto noTray = [hasSystemTray] { return hasSystemTray && !hasSystemTray(); };
    // The launcher shows the launch as starting until a window comes or it is told none will.
    const auto showsNoWindow = m_env.launchShowsNoWindow;
    if (m_env.isHidden) {
        // Asked for no window; one comes only when no tray appears, long after the launch.
        if (showsNoWindow)
            showsNoWindow();
        // Started at login, maybe before the panel: no window while one may still come. A window
        // the user has opened meanwhile is their way in: the main window is not brought over it,
        // where it would take the focus from what they are typing in.
        if (hasSystemTray) {
            spawn(delayed(*m_env.clock, hiddenLaunchTrayWait,
                      [windows, noTray] {
                          if (noTray() && !windows.isAnyAppWindowVisible())
                              windows.showMainWindow();
                      }),
                QStringLiteral("MainDelegate.waitForTray"));
        }
        return;
    }

    if (showsNoWindow) {
        spawn(delayed(*m_env.clock, launchWindowsSettled,
                  [windows, showsNoWindow] {
                      if (!windows.isAnyAppWindowVisible())
                          showsNoWindow();
                  }),
            QStringLiteral("MainDelegate.endLaunchSequence"));
    }

    const bool showWindow = settings.value(AppSettings::showWindowOnAppLaunch());
    if (showWindow || noTray()) {
        spawn(delayed(*m_env.clock, mainWindowDelay,
                  [windows, showWindow, noTray] {
                      if (showWindow || noTray())
                          windows.showMainWindow();
                  }),
            QStringLiteral("MainDelegate.showMainWindow"));
    } else if (windows.isAnyAppWindowVisible()) {
        DockIcon::show();
    } else {
        DockIcon::hide();
    }

    if (!settings.value(AppSettings::hasSeenWelcomeWindow())) {
        spawn(delayed(*m_env.clock, welcomeWindowDelay, [windows] { windows.openWelcomeWindow(); }),
            QStringLiteral("MainDelegate.openWelcomeWindow"));
        return;
    }
    const bool microphoneAuthorized = m_microphone.authorizationStatus() == MicrophoneAuthorizationStatus::authorized;
    const bool catalogAuthorized = m_musicKit.currentStatus() == MusicKitAuthorizationStatus::authorized;
    if (microphoneAuthorized && catalogAuthorized)
        return;
    m_env.sharedKeys->setValue(RecognitionSettings::selectedSettingsTab(), QStringLiteral("permissions"));
    spawn(delayed(*m_env.clock, settingsWindowDelay, [windows] { windows.showSettings(); }),
        QStringLiteral("MainDelegate.showSettings"));
}

void MainDelegate::armUpdateWatch()
{
    const QPointer<MainDelegate> self(this);
    m_updateFront.observeNextChange(this, [self] {
        if (!self)
            return;
        // Run after the change has been published, so the new value is read.
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (!self)
                    return;
                if (self->m_updateFront.isAppUpdateAvailable() && !DockIcon::isVisible())
                    self->m_windows.showMainWindow();
                if (self->m_updateFront.hasCurrentInstance())
                    self->armUpdateWatch();
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<void> MainDelegate::runChannelMigrations()
{
    // The first failure skips the remaining steps; the registry is loaded anyway.
    const LaunchMigrations migrations = m_migrations;
    try {
        co_await migrations.renameLegacyChannelIDs();
        co_await migrations.migrateIfNeeded();
        co_await migrations.backfillMissingConfigKeys();
        co_await migrations.backfillKeychainCredentialsIfNeeded();
    } catch (const std::exception &error) {
        logLine(u"Channel migration/backfill failed: " + describe(error), Level::error, __LINE__);
    }
}

QCoro::Task<bool> MainDelegate::loadChannelInstances()
{
    const QPointer<MainDelegate> self(this);
    const ChannelRegistry registry = m_registry;
    const std::shared_ptr<Clock> clock = m_env.clock;
    const QList<Duration> &delays = loadRetryDelays();
    for (qsizetype attempt = 0;; ++attempt) {
        std::optional<QString> failure;
        try {
            co_await registry.loadInstances();
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (!failure)
            co_return true;
        if (attempt == delays.size()) {
            logLine(u"Failed to load channel instances: " + *failure, Level::error, __LINE__);
            co_return false;
        }
        const Duration delay = delays[attempt];
        logLine(QStringLiteral("Loading channel instances failed, retrying in %1 s: %2")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(delay).count())
                    .arg(*failure),
            Level::warning, __LINE__);
        co_await clock->sleep(delay);
        if (!self)
            co_return false;
    }
}

QCoro::Task<void> MainDelegate::startupTask()
{
    const QPointer<MainDelegate> self(this);
    const LaunchServices services = m_services;
    Settings *settings = m_env.settings;

    // Listening starts at the end; the switches show that from now on, while the keyring is read.
    const bool listenOnLaunch = settings->value(RecognitionSettings::startListeningOnLaunch());
    if (listenOnLaunch && services.expectRecognitionStart)
        services.expectRecognitionStart(true);
    if (const auto keychainReady = m_env.keychainReady)
        co_await keychainReady();
    if (!self)
        co_return;
    co_await runChannelMigrations();
    if (!self)
        co_return;
    const bool loaded = co_await loadChannelInstances();
    if (!self)
        co_return;
    if (!loaded) {
        if (listenOnLaunch && services.expectRecognitionStart)
            services.expectRecognitionStart(false);
        Q_EMIT startupTaskEnded();
        co_return;
    }
    m_channelInstancesLoaded = true;
    Q_EMIT channelInstancesLoaded();

    services.startPublishing();
    co_await services.startBaselineEnrichment();
    co_await services.startEnrichment();
    if (!self)
        co_return;
    // Unless the user switched listening off (or on) meanwhile.
    if (listenOnLaunch && (!services.isRecognitionStartExpected || services.isRecognitionStartExpected()))
        startListening();
    Q_EMIT startupTaskEnded();
}

void MainDelegate::startListening()
{
    if (!m_channelInstancesLoaded) {
        logLine(QStringLiteral("Channel instances are not loaded — recognition not started"), Level::warning, __LINE__);
        return;
    }
    m_services.startRecognition();
}

void MainDelegate::applicationWillTerminate()
{
    // Neither stop is waited for here (the program's quit waits a moment, see Main); entries still
    // in flight when the process ends are put back at the next start.
    m_services.stopPublishing();
    m_services.stopBaselineEnrichment();
    m_services.stopEnrichment();
}

bool MainDelegate::applicationShouldHandleReopen()
{
    // On Linux a user reopens the application by starting it again from the launcher, to get its
    // window back, whether it runs in the tray only or another of its windows is open.
    writeLogLine(lcMainDelegate, LogLevel::info, LogMark::none, reopenMessage(), QStringLiteral(__FILE__),
        "applicationShouldHandleReopen(_:hasVisibleWindows:)", __LINE__);
    m_windows.showMainWindow();
    return true;
}

void MainDelegate::systemTrayChanged()
{
    const int change = ++m_trayChanges;
    const auto hasSystemTray = m_env.hasSystemTray;
    const AppWindows windows = m_windows;
    if (!hasSystemTray || hasSystemTray() || windows.isAnyAppWindowVisible())
        return;
    // The panel may be restarting; one that comes back within the wait is the way in again.
    const QPointer<MainDelegate> self(this);
    spawn(delayed(*m_env.clock, hiddenLaunchTrayWait,
              [self, change, hasSystemTray, windows] {
                  if (self && self->m_trayChanges == change && !hasSystemTray() && !windows.isAnyAppWindowVisible())
                      windows.showMainWindow();
              }),
        QStringLiteral("MainDelegate.waitForTray"));
}

void MainDelegate::applicationOpenURLs(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        const QString host = url.host();
        if (host.isEmpty())
            continue;
        if (host == u"oauth") {
            const auto router = m_env.oauthRouter();
            router->currentURL = url;
            router->router().handle(url);
            router->currentURL.reset();
        } else if (host == u"widget") {
            m_env.widgetRouter()->router().handle(url);
        }
    }
}

} // namespace tunestead

#include "moc_main_delegate.cpp"
