/*
 * Makes a new clock on each call: one that runs by itself, or one that tests advance.
 */
#include "app/dependencies/recognition_timeout_clock.h"

namespace tunestead {

RecognitionTimeoutClockKey::Value RecognitionTimeoutClockKey::liveValue()
{
    return std::make_shared<LiveClock>();
}

RecognitionTimeoutClockKey::Value RecognitionTimeoutClockKey::testValue()
{
    return std::make_shared<TestClock>();
}

} // namespace tunestead
