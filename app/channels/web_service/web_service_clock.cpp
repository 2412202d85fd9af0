/*
 * Makes the shared clocks for live and test runs, a new one at each call.
 */
#include "app/channels/web_service/web_service_clock.h"

namespace tunestead {

WebServiceClock::Value WebServiceClock::liveValue()
{
    return std::make_shared<LiveClock>();
}

WebServiceClock::Value WebServiceClock::testValue()
{
    return std::make_shared<TestClock>();
}

} // namespace tunestead
