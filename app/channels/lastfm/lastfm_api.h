#pragma once

#include "app/channels/lastfm/lastfm_error.h"
#include "app/channels/lastfm/lastfm_parameters.h"
#include "app/channels/lastfm/lastfm_responses.h"
#include "app/persistence/database/track_with_context.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/http/http_session.h"
#include "kit/http/jittered_retry_policy.h"

#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tunestead {

/// A Last.fm session: the key that signs the user's calls and the account's name.
struct LastFMSession
{
    QString key;
    QString username;

    bool operator==(const LastFMSession &) const = default;
};

/// What a session check found out. Only Last.fm's own verdict (error 9 or 4) makes a session
/// `invalid`; a check that could not reach Last.fm, or got any other failure, is `unknown`.
enum class LastFMSessionValidity
{
    valid,
    invalid,
    unknown,
};

/// The one component that speaks to the Last.fm web API 2.0: every call goes to "<host>/2.0/",
/// is signed with the shared secret ("api_sig") and asks for JSON. Its fields never change, so
/// many calls may be in flight at once; use it from the thread that made it. It must outlive
/// the calls it started.
///
/// Failures. Last.fm's error objects ({"error": n, "message": ...}) are read on every status:
/// 9 and 4 are `invalidSessionKey`, 29 `rateLimitExceeded`, 11 and 16 `serviceOffline`, any other
/// code `apiError` with the service's message. Without one, scrobble, now playing, love and unlove
/// map the HTTP failure (401 `invalidSessionKey`, 429 `rateLimitExceeded`, 500/502/503/504
/// `serviceOffline` once the retries are spent, anything else `networkError`), while getToken,
/// getSession and getTrackInfo throw the HTTP client's failure itself, except that getToken and
/// getSession report a failed connection as `networkError`. A cancelled call throws
/// `CancelledError`. Without an API key or shared secret every call fails with
/// `apiCredentialsMissing` before anything is sent.
class LastFMAPI
{
public:
    struct Options
    {
        QString apiKey;
        /// Used only for signing, never sent.
        QString apiSecret;
        /// The API host, e.g. https://ws.audioscrobbler.com.
        QUrl baseURL;
        /// The retriers' jitter; the system's random source when empty.
        JitterSource jitter;
    };

    /// A 20-second session on `clock` (which must outlive this object) and the action and
    /// submission retriers, both retrying 408, 500, 502, 503 and 504.
    LastFMAPI(Options options, Clock &clock);

    /// auth.getToken: a request token for the browser authorization.
    QCoro::Task<QString> getToken(CancellationToken cancellation = {}) const;
    /// auth.getSession: the session of an authorized request token.
    QCoro::Task<LastFMSession> getSession(QString token, CancellationToken cancellation = {}) const;
    /// user.getInfo with the session key. Fails only when Last.fm could not be reached
    /// (`networkError`), so the caller can say so; any other failure is `unknown`.
    QCoro::Task<LastFMSessionValidity> validateSession(QString sessionKey, CancellationToken cancellation = {}) const;

    /// track.scrobble of the listen's artist, title and time (never an album), labelled by the listen.
    QCoro::Task<void> scrobble(TrackWithContext track, QString sessionKey, CancellationToken cancellation = {}) const;
    /// track.scrobble; an answer that reports the scrobble ignored fails with `trackIgnored`.
    QCoro::Task<void> scrobble(
        ScrobbleItem item, QString sessionKey, std::optional<QUuid> trackID, CancellationToken cancellation = {}) const;
    /// track.updateNowPlaying of the listen's artist and title (never an album).
    QCoro::Task<void> updateNowPlaying(
        TrackWithContext track, QString sessionKey, CancellationToken cancellation = {}) const;
    QCoro::Task<void> updateNowPlaying(NowPlayingItem item, QString sessionKey, std::optional<QUuid> trackID,
        CancellationToken cancellation = {}) const;
    /// track.love.
    QCoro::Task<void> loveTrack(QString artist, QString track, QString sessionKey, std::optional<QUuid> trackID,
        CancellationToken cancellation = {}) const;
    /// track.unlove.
    QCoro::Task<void> unloveTrack(QString artist, QString track, QString sessionKey, std::optional<QUuid> trackID,
        CancellationToken cancellation = {}) const;
    /// track.getInfo (a GET); "username" is sent only when given, and then decides `userLoved`.
    QCoro::Task<TrackInfo> getTrackInfo(QString artist, QString track, std::optional<QString> username,
        std::optional<QUuid> trackID, CancellationToken cancellation = {}) const;

    /// The "api_sig" of a parameter map (see `lastFMSignature`).
    static QString apiSignature(const LastFMParameters &parameters, const QString &sharedSecret);
    static std::optional<QUrl> bestArtworkURL(const TrackInfoResponse::Track &track);

    /// The error a failed scrobble, now playing, love or unlove reports for an HTTP failure.
    static LastFMError mapError(const HttpError &error);

    const QString &apiKey() const { return m_apiKey; }
    /// Whether both the API key and the shared secret are set.
    bool hasCredentials() const { return !m_apiKey.isEmpty() && !m_apiSecret.isEmpty(); }
    const HttpSession &session() const { return m_session; }
    const JitteredRetryPolicy &actionRetrier() const { return m_actionRetrier; }
    const JitteredRetryPolicy &submissionRetrier() const { return m_submissionRetrier; }
    /// "<host>/2.0/".
    QUrl endpoint() const { return m_endpoint; }

    /// The retryable statuses of both retriers: 408, 500, 502, 503 and 504.
    static QSet<int> retryableStatusCodes();

private:
    struct Call;
    Call makeCall(QByteArray httpMethod, QString method, LastFMParameters parameters,
        std::optional<JitteredRetryPolicy> retrier, CancellationToken cancellation) const;
    static QCoro::Task<HttpResponse> perform(Call call);
    /// Throws `networkError` when `error` is a transport failure of the HTTP client.
    static void throwConnectionFailure(const std::exception &error);

    HttpSession m_session;
    QString m_apiKey;
    QString m_apiSecret;
    JitteredRetryPolicy m_actionRetrier;
    JitteredRetryPolicy m_submissionRetrier;
    QUrl m_endpoint;
};

} // namespace tunestead
