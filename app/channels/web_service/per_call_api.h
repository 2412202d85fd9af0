#pragma once

#include "app/channels/web_service/rate_limit_gate.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/async/clock.h"
#include "kit/http/jittered_retry_policy.h"

#include <QString>

#include <memory>

namespace tunestead {

/// How the client of a channel type with several instances reaches the server each call names:
/// a fresh `API` per call on the shared clock, rate-limit gate and jitter, so an instance's token
/// only ever goes to its own server. `Error` is the service's error type.
template<typename API, typename Error> struct PerCallAPI
{
    std::shared_ptr<Clock> clock;
    std::shared_ptr<RateLimitGate> gate;
    JitterSource jitter;

    /// A new gate on `clock` when `gate` is null.
    static PerCallAPI on(std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate, JitterSource jitter)
    {
        if (!gate)
            gate = std::make_shared<RateLimitGate>(clock);
        return { std::move(clock), std::move(gate), std::move(jitter) };
    }

    /// The API for `baseURL`, taken as it is; a blank one throws `notConfigured` before any request.
    std::shared_ptr<API> api(const QString &baseURL) const
    {
        if (!isPresent(baseURL))
            throw Error::notConfigured();
        return std::make_shared<API>(baseURL, clock, gate, jitter);
    }
};

} // namespace tunestead
