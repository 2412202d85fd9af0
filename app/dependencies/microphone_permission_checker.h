#pragma once

#include <QMetaType>

#include <functional>

namespace tunestead {

/// Whether the program may record from the microphone.
enum class MicrophoneAuthorizationStatus
{
    notDetermined,
    restricted,
    denied,
    authorized
};

/// Answers the microphone's authorization; asks the user nothing.
struct MicrophonePermissionChecker
{
    /// Read afresh on every call; safe from any thread.
    std::function<MicrophoneAuthorizationStatus()> authorizationStatus;
};

struct MicrophonePermissionCheckerKey
{
    using Value = MicrophonePermissionChecker;
    static constexpr const char *dependencyName = "microphonePermissionChecker";
    /// Authorized while the audio server lists an input device (a monitor of an output is
    /// none), otherwise restricted: Linux has no per-application microphone permission, only
    /// devices that are there or not. While no audio server answers, the last answer stands
    /// (restricted before any).
    static Value liveValue();
    /// Reports the unimplemented call "MicrophonePermissionChecker.authorizationStatus" and
    /// answers authorized.
    static Value testValue();
};

} // namespace tunestead

Q_DECLARE_METATYPE(tunestead::MicrophoneAuthorizationStatus)
