/*
 * Builds the live and test values of the launch's dependency structs: stored-format migrations,
 * background services, windows and the software-update front. Live operations look up their
 * database or service when called, so building a value starts nothing. Asynchronous operations are
 * small coroutines that await the shared object and then its work, so a failure reaches whoever
 * awaits the task. Test values name the operation that was called unexpectedly, except for the
 * update front, which stays silent.
 */
#include "app/lifecycle/launch_clients.h"

#include "app/channels/channel_instance_migration.h"
#include "app/channels/enrichment/enrichment_service.h"
#include "app/channels/enrichment/music_kit_baseline_enrichment_service.h"
#include "app/channels/publishing_service.h"
#include "app/music_recognition/music_recognition_service.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/services/user_defaults_format_migration.h"
#include "app/services/notification_service.h"
#include "app/services/widget_update_service.h"
#include "basics/app_updating/app_update_manager.h"
#include "kit/deps/unimplemented.h"

#include <QPointer>

#include <SQLiteCpp/Database.h>

namespace tunestead {

namespace {

using Migration = ChannelInstanceMigration;

QCoro::Task<void> runRenameLegacyChannelIDs()
{
    // The handle stays in the coroutine frame to the end, so the write and the keychain move below
    // work on the same database.
    const auto database = co_await TrackDatabase::shared();
    const auto rename = [](SQLite::Database &db) { Migration::renameLegacyChannelIDs(db); };
    // Awaited before the keychain step: if the write throws, the coroutine ends here and the
    // keychain items stay under their old names.
    co_await database->write(rename);
    // A renamed instance keeps its credentials.
    auto moveKeychainItems = Migration::moveRenamedKeychainItems(Migration::Environment::live(database));
    co_await moveKeychainItems;
}

QCoro::Task<void> runMigrateIfNeeded()
{
    const auto database = co_await TrackDatabase::shared();
    // The environment is a temporary that ends with this statement, before the step is awaited, so
    // a step that suspends must hold its own copy.
    auto step = Migration::migrateIfNeeded(Migration::Environment::live(database));
    co_await step;
}

QCoro::Task<void> runBackfillMissingConfigKeys()
{
    const auto database = co_await TrackDatabase::shared();
    auto step = Migration::backfillMissingConfigKeys(Migration::Environment::live(database));
    co_await step;
}

QCoro::Task<void> runBackfillKeychainCredentialsIfNeeded()
{
    const auto database = co_await TrackDatabase::shared();
    auto step = Migration::backfillKeychainCredentialsIfNeeded(Migration::Environment::live(database));
    co_await step;
}

QCoro::Task<void> runStartBaselineEnrichment()
{
    // Kept in a local so that the handle outlasts the suspension in start().
    const auto service = MusicKitBaselineEnrichmentService::shared();
    co_await service->start();
}

QCoro::Task<void> runStartEnrichment()
{
    const auto service = EnrichmentService::shared();
    co_await service->start();
}

QCoro::Task<void> createNotificationService()
{
    // The desktop's notification service asks for no permission: creating ours is all there is.
    NotificationService::shared();
    // Makes this a coroutine, as the field wants a function returning a task. Nothing suspends, so
    // the service exists by the time the caller has the task.
    co_return;
}

} // namespace

// The visibility rewrite is synchronous, while the other steps hand back tasks. Nothing here
// chains them: the caller has to await each one before calling the next to keep the declared
// order.
LaunchMigrations LaunchMigrations::liveValue()
{
    return {
        .migrateActivityPubVisibility = [] { UserDefaultsFormatMigration::migrateActivityPubVisibility(); },
        .renameLegacyChannelIDs = &runRenameLegacyChannelIDs,
        .migrateIfNeeded = &runMigrateIfNeeded,
        .backfillMissingConfigKeys = &runBackfillMissingConfigKeys,
        .backfillKeychainCredentialsIfNeeded = &runBackfillKeychainCredentialsIfNeeded,
    };
}

LaunchMigrations LaunchMigrations::testValue()
{
    using Step = QCoro::Task<void>();
    // Each text repeats the struct and field name, so a report tells which step a test reached
    // without supplying it. Keep the two in line when renaming a field.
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
    // Designated initializers must follow the order of the fields in the header. A field left out
    // still compiles but holds an empty std::function, which throws std::bad_function_call when
    // called.
    return {
        .requestNotificationAuthorization = &createNotificationService,
        .startPublishing = [] { PublishingService::shared()->start(); },
        .stopPublishing = [] { PublishingService::shared()->stop(); },
        .startBaselineEnrichment = &runStartBaselineEnrichment,
        .stopBaselineEnrichment = [] { MusicKitBaselineEnrichmentService::shared()->stop(); },
        .startEnrichment = &runStartEnrichment,
        .stopEnrichment = [] { EnrichmentService::shared()->stop(); },
        .startRecognition = [] { MusicRecognitionService::shared().start(); },
        .expectRecognitionStart = [](bool expected) { MusicRecognitionService::shared().expectStart(expected); },
        .isRecognitionStartExpected = [] { return MusicRecognitionService::shared().isStartExpected(); },
        .createWidgetUpdateService = [] { WidgetUpdateService::shared(); },
    };
}

LaunchServices LaunchServices::testValue()
{
    using Start = QCoro::Task<void>();
    // Covers the operations of type void() only; those that return a task or a bool, or take an
    // argument, spell out their type below. For example, call("stopPublishing") is reported as
    // "LaunchServices.stopPublishing".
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
        .expectRecognitionStart
        = unimplemented<void(bool)>(QStringLiteral("LaunchServices.expectRecognitionStart"), returnNormally),
        .isRecognitionStartExpected
        = unimplemented<bool()>(QStringLiteral("LaunchServices.isRecognitionStartExpected")),
        .createWidgetUpdateService = call("createWidgetUpdateService"),
    };
}

AppWindows AppWindows::liveValue()
{
    // Empty functions rather than unset ones, so a caller can invoke them without checking. Main
    // later provides the client of its SceneWindows in place of this value.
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
    // The manager is looked up at every call and not captured, so a value built before Main
    // creates the manager still finds it afterwards.
    return {
        .hasCurrentInstance = [] { return AppUpdateManager::shared() != nullptr; },
        .isAppUpdateAvailable =
            [] {
                const auto *manager = AppUpdateManager::shared();
                // Without a manager the answer is false, the same as when no update was found;
                // hasCurrentInstance tells the two apart.
                return manager && manager->isAppUpdateAvailable();
            },
        .observeNextChange =
            [](QObject *context, std::function<void()> onChange) {
                auto *manager = AppUpdateManager::shared();
                // Without a manager onChange is dropped, not queued: the caller has to ask again
                // once one exists.
                if (!manager)
                    return;
                // The connection ends after one change or when context is destroyed, so a caller
                // that keeps watching must call this again from onChange. The signal's bool is not
                // passed on; the new state is read through isAppUpdateAvailable.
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
    // Plain stubs, so tests that don't care about updates need no override. The answers agree with
    // each other: no front, no update, and an onChange that is never called.
    return {
        .hasCurrentInstance = [] { return false; },
        .isAppUpdateAvailable = [] { return false; },
        .observeNextChange = [](QObject *, std::function<void()>) {},
        .checkForUpdates = [] {},
    };
}

} // namespace tunestead
