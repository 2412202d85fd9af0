#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// The migrations of stored formats that run at every launch (dependency "launchMigrations").
/// The channel-instance steps run in the order declared; each may fail with the database error.
struct LaunchMigrations
{
    /// Rewrites the stored ActivityPub post visibility from its old encoded form; never fails.
    std::function<void()> migrateActivityPubVisibility;
    /// Renames channel types and instance identifiers of older versions, in one write transaction.
    std::function<QCoro::Task<void>()> renameLegacyChannelIDs;
    /// Seeds the default channel instances, or migrates the old per-channel settings, when no
    /// instance exists yet.
    std::function<QCoro::Task<void>()> migrateIfNeeded;
    /// Adds the configuration keys an instance's type defines but the instance lacks.
    std::function<QCoro::Task<void>()> backfillMissingConfigKeys;
    /// Copies credentials of the pre-instance keychains into the per-instance ones, once.
    std::function<QCoro::Task<void>()> backfillKeychainCredentialsIfNeeded;

    static constexpr const char *dependencyName = "launchMigrations";
    static LaunchMigrations liveValue();
    /// Every operation reports an unimplemented call ("LaunchMigrations.<operation>").
    static LaunchMigrations testValue();
};

/// The background services the launch starts and termination stops (dependency
/// "launchServices"). The stops are synchronous and never fail.
struct LaunchServices
{
    /// Asks the desktop for permission to show notifications (alert and sound); may fail.
    std::function<QCoro::Task<void>()> requestNotificationAuthorization;
    std::function<void()> startPublishing;
    std::function<void()> stopPublishing;
    /// Loads the backlog of tracks not yet looked up in the catalog and starts working it off.
    std::function<QCoro::Task<void>()> startBaselineEnrichment;
    std::function<void()> stopBaselineEnrichment;
    /// Resets enrichments left in progress, deletes old ones and starts polling.
    std::function<QCoro::Task<void>()> startEnrichment;
    std::function<void()> stopEnrichment;
    /// Switches recognition on (it checks the permissions itself).
    std::function<void()> startRecognition;
    /// True: recognition is to start at the end of the start-up task, and the listening switches
    /// show it on meanwhile; false: it will not start after all.
    std::function<void(bool)> expectRecognitionStart;
    /// Whether that start is still awaited: the user may have switched listening off, or on, meanwhile.
    std::function<bool()> isRecognitionStartExpected;
    /// Makes the widget updater, which then writes the widget data of each enriched track.
    std::function<void()> createWidgetUpdateService;

    static constexpr const char *dependencyName = "launchServices";
    static LaunchServices liveValue();
    /// Every operation reports an unimplemented call ("LaunchServices.<operation>").
    static LaunchServices testValue();
};

/// The application's windows as the launch sees them (dependency "appWindows").
struct AppWindows
{
    /// Brings up the main window (a second call brings it forward).
    std::function<void()> showMainWindow;
    /// Opens the welcome window; nothing happens while windows cannot be opened yet.
    std::function<void()> openWelcomeWindow;
    /// Brings up the settings window on the tab "selectedSettingsTab" names.
    std::function<void()> showSettings;
    /// Whether the main, settings, welcome or changelog window (or a post dialog) is visible.
    std::function<bool()> isAnyAppWindowVisible;

    static constexpr const char *dependencyName = "appWindows";
    /// Nothing opens and nothing is visible until the scenes supply the operations.
    static AppWindows liveValue();
    /// Reports unimplemented calls ("AppWindows.<operation>"); nothing is visible.
    static AppWindows testValue();
};

/// The software-update front as the launch watches it (dependency "appUpdateFront").
struct AppUpdateFront
{
    /// Whether the process has a current update front.
    std::function<bool()> hasCurrentInstance;
    /// Whether the current front has found an update.
    std::function<bool()> isAppUpdateAvailable;
    /// Calls `onChange` once, on the application thread, the next time the current front's
    /// `isAppUpdateAvailable` changes, unless `context` is gone by then.
    std::function<void(QObject *context, std::function<void()> onChange)> observeNextChange;
    /// The "Check for Updates …" command.
    std::function<void()> checkForUpdates;

    static constexpr const char *dependencyName = "appUpdateFront";
    /// The current `AppUpdateManager`.
    static AppUpdateFront liveValue();
    /// No current front, without reporting anything.
    static AppUpdateFront testValue();
};

} // namespace tunestead
