#include "app/lifecycle/launch_clients.h"

#include "app/channels/publishing_service.h"
#include "app/music_recognition/music_recognition_service.h"
#include "app/persistence/database/track_database.h"
#include "basics/app_updating/app_update_manager.h"
#include "kit/deps/unimplemented.h"

#include <QPointer>

namespace tunestead {

namespace {

QCoro::Task<void> openSharedDatabase()
{
    co_await TrackDatabase::shared();
}

QCoro::Task<void> nothingToDo()
{
    co_return;
}

} // namespace

LaunchMigrations LaunchMigrations::liveValue()
{
    // No earlier version of the program wrote these stored forms on this platform: the steps
    // only make sure the database is open (and migrated) before the instances are loaded.
    return {
        .migrateActivityPubVisibility = [] {},
        .renameLegacyChannelIDs = &openSharedDatabase,
        .migrateIfNeeded = &nothingToDo,
        .backfillMissingConfigKeys = &nothingToDo,
        .backfillKeychainCredentialsIfNeeded = &nothingToDo,
    };
}

LaunchMigrations LaunchMigrations::testValue()
{
    using Step = QCoro::Task<void>();
    return {
        .migrateActivityPubVisibility
        = unimplemented<void()>(QStringLiteral("LaunchMigrations.migrateActivityPubVisibility"), returnNormally),
        .renameLegacyChannelIDs = unimplemented<Step>(QStringLiteral("LaunchMigrations.renameLegacyChannelIDs")),
        .migrateIfNeeded = unimplemented<Step>(QStringLiteral("LaunchMigrations.migrateIfNeeded")),
        .backfillMissingConfigKeys = unimplemented<Step>(QStringLiteral("LaunchMigrations.backfillMissingConfigKeys")),
        .backfillKeychainCredentialsIfNeeded
        = unimplemented<Step>(QStringLiteral("LaunchMigrations.backfillKeychainCredentialsIfNeeded")),
    };
}

LaunchServices LaunchServices::liveValue()
{
    return {
        // The desktop's notification service needs no permission.
        .requestNotificationAuthorization = &nothingToDo,
        .startPublishing = [] { PublishingService::shared()->start(); },
        .stopPublishing = [] { PublishingService::shared()->stop(); },
        .startBaselineEnrichment = &nothingToDo,
        .stopBaselineEnrichment = [] {},
        .startEnrichment = &nothingToDo,
        .stopEnrichment = [] {},
        .startRecognition = [] { MusicRecognitionService::shared().start(); },
        .createWidgetUpdateService = [] {},
    };
}

LaunchServices LaunchServices::testValue()
{
    using Start = QCoro::Task<void>();
    const auto call = [](const char *name) {
        return unimplemented<void()>(u"LaunchServices." + QString::fromLatin1(name), returnNormally);
    };
    return {
        .requestNotificationAuthorization
        = unimplemented<Start>(QStringLiteral("LaunchServices.requestNotificationAuthorization")),
        .startPublishing = call("startPublishing"),
        .stopPublishing = call("stopPublishing"),
        .startBaselineEnrichment = unimplemented<Start>(QStringLiteral("LaunchServices.startBaselineEnrichment")),
        .stopBaselineEnrichment = call("stopBaselineEnrichment"),
        .startEnrichment = unimplemented<Start>(QStringLiteral("LaunchServices.startEnrichment")),
        .stopEnrichment = call("stopEnrichment"),
        .startRecognition = call("startRecognition"),
        .createWidgetUpdateService = call("createWidgetUpdateService"),
    };
}

AppWindows AppWindows::liveValue()
{
    return {
        .showMainWindow = [] {},
        .openWelcomeWindow = [] {},
        .showSettings = [] {},
        .isAnyAppWindowVisible = [] { return false; },
    };
}

AppWindows AppWindows::testValue()
{
    return {
        .showMainWindow = unimplemented<void()>(QStringLiteral("AppWindows.showMainWindow"), returnNormally),
        .openWelcomeWindow = unimplemented<void()>(QStringLiteral("AppWindows.openWelcomeWindow"), returnNormally),
        .showSettings = unimplemented<void()>(QStringLiteral("AppWindows.showSettings"), returnNormally),
        .isAnyAppWindowVisible = unimplemented<bool()>(QStringLiteral("AppWindows.isAnyAppWindowVisible")),
    };
}

AppUpdateFront AppUpdateFront::liveValue()
{
    return {
        .hasCurrentInstance = [] { return AppUpdateManager::shared() != nullptr; },
        .isAppUpdateAvailable =
            [] {
                const auto *manager = AppUpdateManager::shared();
                return manager && manager->isAppUpdateAvailable();
            },
        .observeNextChange =
            [](QObject *context, std::function<void()> onChange) {
                auto *manager = AppUpdateManager::shared();
                if (!manager)
                    return;
                QObject::connect(
                    manager, &AppUpdateManager::isAppUpdateAvailableChanged, context,
                    [onChange = std::move(onChange)](bool) { onChange(); }, Qt::SingleShotConnection);
            },
        .checkForUpdates =
            [] {
                if (auto *manager = AppUpdateManager::shared())
                    manager->checkForUpdates();
            },
    };
}

AppUpdateFront AppUpdateFront::testValue()
{
    return {
        .hasCurrentInstance = [] { return false; },
        .isAppUpdateAvailable = [] { return false; },
        .observeNextChange = [](QObject *, std::function<void()>) {},
        .checkForUpdates = [] {},
    };
}

} // namespace tunestead
