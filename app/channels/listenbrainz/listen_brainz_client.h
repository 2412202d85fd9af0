#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/web_service/protocols/listen_brainz_api.h"
#include "app/channels/web_service/protocols/listen_brainz_wire_format.h"
#include "kit/async/cancellation.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// The ListenBrainz web service as the channel, its settings page and enrichment reach it. The
/// live value forwards every operation to one `ListenBrainzAPI` at the public API host (the
/// setting `listenBrainzAPIBaseURL`), shared for the life of the process. The trace identifier
/// only prefixes log lines.
struct ListenBrainzClient
{
    std::function<QCoro::Task<QString>(QString token, CancellationToken cancellation)> validateToken;
    std::function<QCoro::Task<void>(TrackWithContext context, QString token, CancellationToken cancellation)>
        submitListen;
    std::function<QCoro::Task<void>(TrackWithContext context, QString token, CancellationToken cancellation)>
        submitNowPlaying;
    std::function<QCoro::Task<void>(
        FeedbackPayload feedback, QString token, std::optional<QUuid> trackID, CancellationToken cancellation)>
        submitFeedback;
    std::function<QCoro::Task<std::optional<qint64>>(QString username, QString recordingMBID, QString token,
        std::optional<QUuid> trackID, CancellationToken cancellation)>
        getFeedback;
    std::function<QCoro::Task<QList<ListenInfo>>(QString username, qint64 minTimestamp, qint64 maxTimestamp,
        qint64 count, QString token, CancellationToken cancellation)>
        fetchRecentListens;
    std::function<QCoro::Task<void>(qint64 listenedAt, QString recordingMSID, QString token,
        std::optional<QUuid> trackID, CancellationToken cancellation)>
        deleteListen;
    std::function<QCoro::Task<std::optional<MetadataLookupResult>>(
        QString artist, QString title, QString token, std::optional<QUuid> trackID, CancellationToken cancellation)>
        metadataLookup;

    static constexpr const char *dependencyName = "listenBrainzClient";
    static ListenBrainzClient liveValue();
    /// Fixed answers without network: "testuser", no score, no listens, no match; the
    /// submissions and the deletion do nothing.
    static ListenBrainzClient testValue();

    /// Every operation forwarded to `api`, which the operations keep alive while they run.
    static ListenBrainzClient over(std::shared_ptr<ListenBrainzAPI> api);
};

/// The credentials of the ListenBrainz default instance ("listenbrainz"): its "userToken" and
/// "username" entries. Enrichment holds it beside `ListenBrainzClient`.
struct ListenBrainzKeychainClient
{
    /// None when missing or unreadable.
    std::function<std::optional<QString>()> userToken;
    std::function<std::optional<QString>()> username;
    /// A readable "userToken" entry (an empty text counts).
    std::function<bool()> isAuthenticated;
    /// Fail with the keychain's error.
    std::function<QCoro::Task<void>(QString token)> setUserToken;
    std::function<QCoro::Task<void>(QString username)> setUsername;
    /// Deletes both entries; never fails.
    std::function<QCoro::Task<void>()> clear;

    static constexpr const char *dependencyName = "listenBrainzKeychainClient";
    static ListenBrainzKeychainClient liveValue();
    /// Every operation reports itself unimplemented, then answers none, false, fails or does nothing.
    static ListenBrainzKeychainClient testValue();

    static ListenBrainzKeychainClient over(ChannelKeychain keychain);
    /// The store from before channel instances existed (bundle identifier + ".ListenBrainz"); only
    /// the diagnostics report reads it.
    static ChannelKeychain legacyKeychain();
};

} // namespace tunestead
