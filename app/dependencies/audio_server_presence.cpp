/*
 * Answers whether an audio server is there by listing its inputs on a worker thread, so the
 * caller's thread stays free while the server is asked.
 */
#include "app/dependencies/audio_server_presence.h"

#include "kit/async/off_thread.h"
#include "kit/deps/unimplemented.h"
#include "platform/recognition/pulse_audio_capture_device.h"

namespace tunestead {

namespace {

QCoro::Task<bool> askTheAudioServer()
{
    const auto ask = [] { return PulseAudioCaptureDevice::inputs(); };
    const PulseAudioCaptureDevice::Inputs inputs = co_await runOffThread(ask);
    // A server that lists no input device has still answered, so only noServer counts as away.
    co_return inputs != PulseAudioCaptureDevice::Inputs::noServer;
}

} // namespace

AudioServerPresence AudioServerPresenceKey::liveValue()
{
    return { .isAnswering = &askTheAudioServer };
}

AudioServerPresence AudioServerPresenceKey::testValue()
{
    return { .isAnswering = unimplemented<QCoro::Task<bool>()>(QStringLiteral("AudioServerPresence.isAnswering")) };
}

} // namespace tunestead
