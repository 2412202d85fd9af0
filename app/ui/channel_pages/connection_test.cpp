/*
 * Supplies the live and the test clock, a new shared one on each call.
 */
#include "app/ui/channel_pages/connection_test.h"

namespace tunestead {

ConnectionTestClock::Value ConnectionTestClock::liveValue()
{
    return std::make_shared<LiveClock>();
}

ConnectionTestClock::Value ConnectionTestClock::testValue()
{
    return std::make_shared<TestClock>();
}

} // namespace tunestead
