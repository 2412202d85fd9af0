#pragma once

#include "app/music_recognition/music_recognition_session.h"

#include <functional>
#include <memory>

namespace tunestead {

/// Brings a stalled recognition back. On Linux nothing is killed: the audio capture that the
/// sessions record from is dropped and recreated.
struct ShazamdRecovery
{
    /// True when the capture was restarted. Synchronous; never throws.
    std::function<bool()> recover;

    /// Recovery through `provider`'s capture restart, logging the outcome.
    static ShazamdRecovery restarting(std::shared_ptr<MusicRecognitionSessionProvider> provider);
};

struct ShazamdRecoveryKey
{
    using Value = ShazamdRecovery;
    static constexpr const char *dependencyName = "shazamdRecovery";
    /// Restarts the capture of the live session provider.
    static Value liveValue();
    /// Reports the unimplemented call "ShazamdRecovery.recover" and answers false.
    static Value testValue();
};

} // namespace tunestead
