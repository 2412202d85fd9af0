#include "basics/error_tracking/error_tracking_dependencies.h"

#include "basics/error_tracking/http_error_event_transport.h"
#include "kit/deps/unimplemented.h"

namespace tunestead {

namespace {

class UnimplementedTransport : public ErrorEventTransport
{
public:
    void send(const SentryDSN &, const ErrorEvent &) override
    {
        reportUnimplementedCall(QStringLiteral("ErrorEventTransport.send"));
    }
};

} // namespace

ErrorTracking::Value ErrorTracking::liveValue()
{
    return ErrorTrackingClient::off();
}

ErrorTracking::Value ErrorTracking::testValue()
{
    return ErrorTrackingClient::off();
}

ErrorEventTransportDependency::Value ErrorEventTransportDependency::liveValue()
{
    return std::make_shared<HttpErrorEventTransport>();
}

ErrorEventTransportDependency::Value ErrorEventTransportDependency::testValue()
{
    return std::make_shared<UnimplementedTransport>();
}

} // namespace tunestead
