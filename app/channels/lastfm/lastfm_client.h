#pragma once

#include "app/channels/lastfm/lastfm_api.h"

#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// How the channel, the authorization flow and enrichment reach Last.fm. The live value
/// forwards every asynchronous operation to a shared `LastFMAPI` at "lastFMAPIBaseURL", waiting
/// on `webServiceClock`, signed with the API account in use (`LastFMAPIAccount`: the build's,
/// else the one the user stored), and returns its result or error unchanged. The trace
/// identifier labels the API's log lines.
struct LastFMClient
{
    std::function<QCoro::Task<QString>(CancellationToken)> getToken;
    /// Fails while the token is not approved yet (Last.fm error 14), or for any other reason.
    std::function<QCoro::Task<LastFMSession>(QString token, CancellationToken)> getSession;
    std::function<QCoro::Task<void>(TrackWithContext, QString sessionKey, CancellationToken)> scrobble;
    std::function<QCoro::Task<void>(TrackWithContext, QString sessionKey, CancellationToken)> updateNowPlaying;
    /// track.getInfo without a user name.
    std::function<QCoro::Task<TrackInfo>(
        QString artist, QString title, std::optional<QUuid> traceID, CancellationToken)>
        getTrackInfo;
    /// track.getInfo with the user name, so `userLoved` is that user's.
    std::function<QCoro::Task<TrackInfo>(
        QString artist, QString title, QString username, std::optional<QUuid> traceID, CancellationToken)>
        getTrackInfoWithSentiment;
    std::function<QCoro::Task<void>(
        QString artist, QString title, QString sessionKey, std::optional<QUuid> traceID, CancellationToken)>
        loveTrack;
    std::function<QCoro::Task<void>(
        QString artist, QString title, QString sessionKey, std::optional<QUuid> traceID, CancellationToken)>
        unloveTrack;
    /// What the check could tell; fails only with `networkError` when Last.fm could not be reached.
    std::function<QCoro::Task<LastFMSessionValidity>(QString sessionKey, CancellationToken)> validateSession;
    /// The browser page on which the user authorizes a request token.
    std::function<QUrl(QString token)> authURL;
    /// Why nothing can be sent to Last.fm (no API key and shared secret, neither the build's nor
    /// the user's own), or none.
    std::function<std::optional<QString>()> unavailableReason;

    static constexpr const char *dependencyName = "lastFMClient";
    static LastFMClient liveValue();
    /// Fixed answers and no network: token "test-token", session "test-session-key" of
    /// "testuser", a sample track info, a valid session; the other operations do nothing.
    static LastFMClient testValue();

    /// The API each operation uses, asked at each call; an operation keeps it alive while it runs.
    using APISource = std::function<std::shared_ptr<const LastFMAPI>()>;

    /// The operations over `api`; `website` is the Last.fm site.
    static LastFMClient over(std::shared_ptr<const LastFMAPI> api, QUrl website);
    static LastFMClient over(APISource source, QUrl website);

    /// "<website>/api/auth/?api_key=<key>&token=<token>", both values percent-encoded.
    static QUrl authorizationURL(const QUrl &website, const QString &apiKey, const QString &token);
    /// The track info of the test value.
    static TrackInfo sampleTrackInfo();
};

} // namespace tunestead
