#pragma once

#include "kit/async/clock.h"

#include <memory>

namespace tunestead {

/// The clock the ListenBrainz-family clients and channels wait on: request time-outs, retry
/// back-offs, rate-limit waits and the look-up of a submitted listen.
struct WebServiceClock
{
    using Value = std::shared_ptr<Clock>;
    static constexpr const char *dependencyName = "webServiceClock";
    /// One monotonic clock for the process.
    static Value liveValue();
    /// A test clock that moves only when a test advances it.
    static Value testValue();
};

} // namespace tunestead
