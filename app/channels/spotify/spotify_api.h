#pragma once

#include "app/channels/spotify/spotify_error.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/http/http_session.h"
#include "kit/http/jittered_retry_policy.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// The one component that speaks to the Spotify Web API ("<api host>/v1") and to the token
/// endpoint ("<accounts host>/api/token"). The catalog searches authenticate with an
/// application token from the client-credentials grant of the user's own app, kept until 60 s
/// before it expires or until the stored app credentials change or go; after a 429 answer to a
/// search, every search fails with `rateLimited` at once until the pause is over (its
/// "Retry-After", at most 5 minutes, else 30 s). The account calls take the user's token from
/// the caller and neither look at the pause nor start it.
///
/// Lives on the thread that made it; several calls may be in flight at once. The caller keeps
/// it alive until its calls have ended (the client's operations hold a reference).
class SpotifyAPI
{
public:
    struct ArtistInfo
    {
        QString id;
        QString name;
        QString uri;
        bool operator==(const ArtistInfo &) const = default;
    };

    struct TrackResult
    {
        QString id;
        QUrl url;
        QString name;
        /// The first listed artist's name, or empty.
        QString artist;
        /// The listed artists that have a URI, in order.
        QList<ArtistInfo> artists;
        std::optional<QString> albumTitle;
        std::optional<QString> releaseDate;
        std::optional<qint64> releaseYear;
        std::optional<QUrl> artworkURL;
        std::optional<qint64> durationMs;
        bool operator==(const TrackResult &) const = default;
    };

    struct TokenResponse
    {
        QString accessToken;
        std::optional<QString> refreshToken;
        qint64 expiresIn = 0;
        bool operator==(const TokenResponse &) const = default;
    };

    struct UserProfile
    {
        QString id;
        QString displayName;
        bool operator==(const UserProfile &) const = default;
    };

    struct PlaylistSummary
    {
        QString id;
        QString name;
        bool operator==(const PlaylistSummary &) const = default;
    };

    struct ClientCredentials
    {
        QString clientID;
        QString clientSecret;
        bool operator==(const ClientCredentials &) const = default;
    };
    /// Called before every catalog search; none when the user set up no app.
    using CredentialProvider = std::function<std::optional<ClientCredentials>()>;

    struct Options
    {
        /// e.g. https://api.spotify.com ("/v1" is added).
        QString apiBaseURL;
        /// e.g. https://accounts.spotify.com.
        QString accountsBaseURL;
        CredentialProvider credentialProvider;
        /// The retriers' jitter; the system's random source when empty.
        JitterSource jitter;
    };

    /// A 20-second session on `clock`, which also times the token's life and the pause.
    SpotifyAPI(Options options, std::shared_ptr<Clock> clock);

    QCoro::Task<std::optional<TrackResult>> searchByISRC(
        QString isrc, std::optional<QUuid> trackID, CancellationToken cancellation = {});
    QCoro::Task<std::optional<TrackResult>> searchByArtistTitle(
        QString artist, QString title, std::optional<QUuid> trackID, CancellationToken cancellation = {});

    /// PUT "/me/library?uris=spotify:track:<id>". Any 2xx answer is success, whatever its body.
    QCoro::Task<void> saveToLibrary(
        QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken cancellation = {});
    /// DELETE of the same address.
    QCoro::Task<void> removeFromLibrary(
        QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken cancellation = {});
    /// The first 50 of the user's playlists.
    QCoro::Task<QList<PlaylistSummary>> getUserPlaylists(QString token, CancellationToken cancellation = {});
    /// POST "/playlists/<id>/items" with {"uris": ["spotify:track:<id>"]}; never sent twice
    /// after a time-out.
    QCoro::Task<void> addToPlaylist(QString playlistID, QString trackID, QString token, std::optional<QUuid> internalID,
        CancellationToken cancellation = {});
    /// The authorization-code grant with the PKCE verifier (no client secret).
    QCoro::Task<TokenResponse> exchangeCode(
        QString code, QString codeVerifier, QString redirectURI, QString clientID, CancellationToken cancellation = {});
    /// The refresh-token grant. A refusal of the grant itself ("invalid_grant") is marked
    /// (`SpotifyError::isRevokedGrant`).
    QCoro::Task<TokenResponse> refreshAccessToken(
        QString refreshToken, QString clientID, CancellationToken cancellation = {});
    QCoro::Task<UserProfile> getCurrentUser(QString token, CancellationToken cancellation = {});

    /// A failure of the HTTP client as a `SpotifyError`: a failed connection `networkError`, an
    /// answer that cannot be read `apiError(-1, description)`,
    /// 401 `invalidToken`, 429 `rateLimited`, 500/502/503/504 `serviceOffline`, any other status
    /// `apiError(status, description)`.
    static SpotifyError mapError(const HttpError &error);
    /// The pause a 429 answer to a search starts: its "Retry-After" in seconds (fractions
    /// allowed; at most 5 minutes; a negative one is over at once), else 30 seconds.
    static Duration pauseFor(const std::optional<HttpResponse> &response);
    /// The "q" of the search by artist and title: artist:"<artist>" track:"<title>", with
    /// double quotes inside the terms dropped so neither can end its phrase early.
    static QString artistTitleQuery(const QString &artist, const QString &title);

    /// The end of the current pause of the searches, on the clock; none before the first.
    std::optional<Duration> rateLimitedUntil() const { return m_rateLimitedUntil; }
    const JitteredRetryPolicy &actionRetrier() const { return m_actionRetrier; }
    const JitteredRetryPolicy &enrichmentRetrier() const { return m_enrichmentRetrier; }

private:
    struct CachedToken
    {
        QString accessToken;
        Duration expiresAt {};
        /// The app the token was granted to.
        ClientCredentials credentials;
    };
    enum class SearchKind
    {
        isrc,
        artistTitle,
    };

    QCoro::Task<QString> validAccessToken(CancellationToken cancellation);
    QCoro::Task<std::optional<TrackResult>> search(
        SearchKind kind, QString q, QString prefix, CancellationToken cancellation);
    void handleSearchError(
        const SpotifyError &error, const std::optional<HttpResponse> &response, const QString &prefix);
    QCoro::Task<void> libraryRequest(QByteArray method, QString trackID, QString token, std::optional<QUuid> internalID,
        CancellationToken cancellation);
    QCoro::Task<TokenResponse> tokenGrant(QList<std::pair<QString, QString>> form, const char *function, QString start,
        QString success, QString failure, CancellationToken cancellation);
    QCoro::Task<HttpResponse> send(HttpRequest request, std::optional<JitteredRetryPolicy> retrier,
        CancellationToken cancellation, bool carriesCredentials);

    QUrl apiURL(const QString &path) const;
    QUrl tokenURL() const;

    std::shared_ptr<Clock> m_clock;
    HttpSession m_session;
    JitteredRetryPolicy m_actionRetrier;
    JitteredRetryPolicy m_enrichmentRetrier;
    std::optional<CachedToken> m_cachedToken;
    std::optional<Duration> m_rateLimitedUntil;
    CredentialProvider m_credentialProvider;
    QString m_apiBase;
    QString m_accountsBase;
};

} // namespace tunestead
