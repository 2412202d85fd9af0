#pragma once

#include "basics/error_tracking/error_event.h"
#include "kit/async/clock.h"
#include "kit/http/http_session.h"

#include <QObject>

#include <memory>

namespace tunestead {

/// Posts envelopes to the service's envelope endpoint from the thread the transport was made
/// on (the GUI thread). Nothing but the event goes out: no cookies, no request data of the
/// program's own, and the key travels in the auth header only.
class HttpErrorEventTransport : public ErrorEventTransport
{
public:
    explicit HttpErrorEventTransport(std::shared_ptr<Clock> clock = std::make_shared<LiveClock>());
    ~HttpErrorEventTransport() override;

    void send(const SentryDSN &dsn, const ErrorEvent &event) override;

private:
    std::shared_ptr<Clock> m_clock;
    HttpSession m_session;
    std::unique_ptr<QObject> m_context;
};

} // namespace tunestead
