#pragma once

#include "basics/error_tracking/error_event.h"
#include "basics/error_tracking/error_tracking_client.h"

#include <memory>

namespace tunestead {

/// The process's error-tracking client. Off until `SentryManager` starts one; also off in
/// tests unless a test puts one in place, since reporting is fire-and-forget for every caller.
struct ErrorTracking
{
    using Value = std::shared_ptr<ErrorTrackingClient>;
    static constexpr const char *dependencyName = "errorTracking";
    static Value liveValue();
    static Value testValue();
};

/// How events leave the process: HTTP in the application; in tests every send is reported as
/// the unimplemented call "ErrorEventTransport.send".
struct ErrorEventTransportDependency
{
    using Value = std::shared_ptr<ErrorEventTransport>;
    static constexpr const char *dependencyName = "errorEventTransport";
    static Value liveValue();
    static Value testValue();
};

} // namespace tunestead
