#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// Whether an audio server answers now: how the recognition loop learns, between attempts, that
/// a server that was away is back.
struct AudioServerPresence
{
    /// Asks the server without recording; never blocks the caller's thread.
    std::function<QCoro::Task<bool>()> isAnswering;
};

struct AudioServerPresenceKey
{
    using Value = AudioServerPresence;
    static constexpr const char *dependencyName = "audioServerPresence";
    /// The session's audio server (libpulse), asked on a worker thread.
    static Value liveValue();
    /// Reports the unimplemented call "AudioServerPresence.isAnswering" and answers false.
    static Value testValue();
};

} // namespace tunestead
