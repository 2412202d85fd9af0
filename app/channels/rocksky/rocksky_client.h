#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/web_service/protocols/rocksky_api.h"
#include "app/channels/web_service/protocols/rocksky_wire_format.h"
#include "kit/async/cancellation.h"

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// Rocksky as its channel, its settings page and enrichment reach it. The live value forwards
/// to one `RockskyAPI` at the setting `rockskyAPIBaseURL`, shared for the life of the process.
struct RockskyClient
{
    std::function<QCoro::Task<RockskyValidatedUser>(QString token, CancellationToken cancellation)> validateToken;
    std::function<QCoro::Task<void>(TrackWithContext context, QString token, CancellationToken cancellation)>
        submitListen;
    std::function<QCoro::Task<void>(TrackWithContext context, QString token, CancellationToken cancellation)>
        submitNowPlaying;
    /// The track's page from the account of the "rocksky" instance (its "did", else its
    /// "username"); none without a token or an account, or without a matching scrobble.
    std::function<QCoro::Task<std::optional<RockskyTrackLookupResult>>(
        QString artist, QString title, QDateTime listenedAt, CancellationToken cancellation)>
        lookupTrackURL;

    static constexpr const char *dependencyName = "rockskyClient";
    static RockskyClient liveValue();
    /// Fixed answers without network: "testuser" without DID; the submissions do nothing; no page.
    static RockskyClient testValue();

    struct Sources
    {
        std::shared_ptr<RockskyAPI> api;
        /// The keychain of the "rocksky" instance, read by the look-up.
        ChannelKeychain keychain;
        QString xrpcBaseURL;
        QString webBaseURL;
    };
    /// Every operation on `sources.api`, which the operations keep alive while they run.
    static RockskyClient over(Sources sources);
};

} // namespace tunestead
