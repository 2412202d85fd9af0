/*
 * Builds a service from a struct of ready parts. make() opens a dependency scope, fills it, lets
 * the caller add to it, and constructs the service before the scope closes; the main clock, the
 * settings and the notification center go in through the Environment instead.
 */
#pragma once

// The recognition service the benchmarks run: permissions granted, the given sessions, clocks
// and capture restart, and whatever else `overrides` sets while its dependencies are resolved.

#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "app/dependencies/recognition_timeout_clock.h"
#include "app/music_recognition/music_recognition_service.h"
#include "app/music_recognition/shazamd_recovery.h"
#include "kit/deps/dependency_scope.h"

#include <functional>
#include <memory>

namespace tunestead::bench {

struct BenchRecognitionService
{
    std::shared_ptr<MusicRecognitionSessionProvider> sessions;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Clock> timeoutClock;
    ShazamdRecovery recovery;
    // These three are borrowed: the caller keeps the objects alive for as long as the service uses
    // them.
    Settings *settings = nullptr;
    Settings *sharedKeys = nullptr;
    NotificationCenter *notifications = nullptr;
    std::function<void(DependencyScope &)> overrides;

    std::unique_ptr<MusicRecognitionService> make() const
    {
        // Has to stay open until the service is constructed at the end.
        DependencyScope scope;
        scope.set<MusicRecognitionSessionProviderKey>(sessions);
        scope.set<RecognitionTimeoutClockKey>(timeoutClock);
        scope.set<ShazamdRecoveryKey>(recovery);
        scope.set<MicrophonePermissionCheckerKey>(
            { .authorizationStatus = [] { return MicrophoneAuthorizationStatus::authorized; } });
        scope.set<MusicKitAuthorizationCheckerKey>(
            { .currentStatus = [] { return MusicKitAuthorizationStatus::authorized; } });
        // Comes after the values above, so they are in place when it runs; an empty function is
        // skipped, as calling it would throw.
        if (overrides)
            overrides(scope);
        return std::make_unique<MusicRecognitionService>(MusicRecognitionService::Environment {
            .clock = clock,
            .date = DateGenerator::live(),
            .uuid = UUIDGenerator::live(),
            .settings = settings,
            .sharedKeys = sharedKeys,
            .errorHandler = nullptr,
            .notificationCenter = notifications,
        });
    }
};

} // namespace tunestead::bench
