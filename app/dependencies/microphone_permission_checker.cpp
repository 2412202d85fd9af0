#include "app/dependencies/microphone_permission_checker.h"

#include "kit/deps/unimplemented.h"
#include "platform/recognition/pulse_audio_capture_device.h"

#include <atomic>
#include <memory>

namespace tunestead {

MicrophonePermissionChecker MicrophonePermissionCheckerKey::liveValue()
{
    // While no audio server answers, the inputs are unknown: the last answer stands, so an audio
    // server that restarts does not read as a microphone taken away.
    const auto lastKnown
        = std::make_shared<std::atomic<MicrophoneAuthorizationStatus>>(MicrophoneAuthorizationStatus::restricted);
    return { .authorizationStatus = [lastKnown] {
        switch (PulseAudioCaptureDevice::inputs()) {
        case PulseAudioCaptureDevice::Inputs::available:
            lastKnown->store(MicrophoneAuthorizationStatus::authorized);
            break;
        case PulseAudioCaptureDevice::Inputs::none:
            lastKnown->store(MicrophoneAuthorizationStatus::restricted);
            break;
        case PulseAudioCaptureDevice::Inputs::noServer:
            break;
        }
        return lastKnown->load();
    } };
}

MicrophonePermissionChecker MicrophonePermissionCheckerKey::testValue()
{
    return { .authorizationStatus = unimplemented<MicrophoneAuthorizationStatus()>(
                 QStringLiteral("MicrophonePermissionChecker.authorizationStatus"),
                 MicrophoneAuthorizationStatus::authorized) };
}

} // namespace tunestead
