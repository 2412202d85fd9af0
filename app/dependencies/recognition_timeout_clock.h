#pragma once

#include "kit/async/clock.h"

#include <memory>

namespace tunestead {

/// The clock the recognition service measures its attempt time-out on; a dependency of its own,
/// apart from the clock of the loop's pauses, so a test moves each one separately.
struct RecognitionTimeoutClockKey
{
    using Value = std::shared_ptr<Clock>;
    static constexpr const char *dependencyName = "recognitionTimeoutClock";
    /// The monotonic clock.
    static Value liveValue();
    /// A test clock of its own that moves only when a test advances it.
    static Value testValue();
};

} // namespace tunestead
