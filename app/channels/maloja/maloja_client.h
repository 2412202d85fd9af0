#pragma once

#include "app/channels/maloja/maloja_api.h"

#include <functional>
#include <memory>

namespace tunestead {

/// Maloja as the Maloja channel reaches it. The live value forwards to one `MalojaAPI` shared
/// for the life of the process; the server and the key come with each call.
struct MalojaClient
{
    std::function<QCoro::Task<void>(
        QString baseURL, QString apiKey, MalojaScrobblePayload payload, CancellationToken cancellation)>
        submitScrobble;

    static constexpr const char *dependencyName = "malojaClient";
    static MalojaClient liveValue();
    /// Does nothing.
    static MalojaClient testValue();

    static MalojaClient over(std::shared_ptr<MalojaAPI> api);
};

} // namespace tunestead
