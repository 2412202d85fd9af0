/*
 * Searches Spotify's catalog with an application token and gives the account calls their sender
 * and their error mapping. A search first checks the rate-limit pause, then takes a token from the
 * cache or the token endpoint, sends its GET and either returns the first track or maps the
 * failure. A failed search also changes what the next one meets: a 401 drops the cached token and
 * a 429 starts the pause. That cache and that pause are shared by all searches and have no lock,
 * so calls must stay on the object's own thread.
 */
#include "app/channels/spotify/spotify_api.h"

#include "app/channels/spotify/spotify_log.h"
#include "app/channels/spotify/spotify_request_support.h"
#include "app/channels/spotify/spotify_responses.h"
#include "app/channels/web_service/json_fields.h"
#include "app/channels/web_service/service_endpoint.h"
#include "app/channels/web_service/web_service_support.h"
#include "kit/async/generators.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tunestead {

using namespace std::chrono_literals;
using namespace SpotifyRequestSupport;

namespace {

constexpr Duration kDefaultPause = 30s;
constexpr Duration kLongestPause = 5min;
// Taken off a token's life when it is cached, so that a search does not set out with a token about
// to expire. A token granted for 60 s or less is therefore used once and not again.
constexpr Duration kTokenMargin = 60s;

QString withoutQuotes(QString text)
{
    return text.remove(QLatin1Char('"'));
}

} // namespace

// The session is built from *m_clock because `clock` has been moved from by then. Members are
// initialised in the order the class declares them, so m_clock must stay declared before
// m_session. 429 is in neither retry list: it comes back at once and is left to the pause.
SpotifyAPI::SpotifyAPI(Options options, std::shared_ptr<Clock> clock)
    : m_clock(std::move(clock))
    , m_session(makeHTTPSession(20s, *m_clock))
    , m_actionRetrier(JitteredRetryPolicy::action({ 408, 500, 502, 503, 504 }, options.jitter))
    , m_enrichmentRetrier(JitteredRetryPolicy::background({ 408, 500, 502, 503, 504 }, options.jitter))
    , m_credentialProvider(std::move(options.credentialProvider))
    , m_apiBase(trimmedBase(options.apiBaseURL))
    , m_accountsBase(trimmedBase(options.accountsBaseURL))
{
}

// `path` must begin with a slash and be percent-encoded already, since strict mode repairs
// nothing.
QUrl SpotifyAPI::apiURL(const QString &path) const
{
    return QUrl(m_apiBase + QStringLiteral("/v1") + path, QUrl::StrictMode);
}

QUrl SpotifyAPI::tokenURL() const
{
    return QUrl(m_accountsBase + QStringLiteral("/api/token"), QUrl::StrictMode);
}

// The kinds without a usable status are sorted out first; only then may the switch read
// statusCode().
SpotifyError SpotifyAPI::mapError(const HttpError &error)
{
    // A service that cannot be reached answered nothing: that is no API error of Spotify's.
    if (error.kind() == HttpError::Kind::transport)
        return SpotifyError::networkError(error.description(), isTransientFailure(error));
    // What remains here besides a bad status, such as a body that does not decode, is reported as
    // -1, even if the answer itself came with 200.
    if (error.kind() != HttpError::Kind::unacceptableStatus)
        return SpotifyError::apiError(-1, error.description());
    // 408 and 501 have no case of their own and end as apiError with their number, although the
    // retriers do repeat a 408.
    switch (error.statusCode()) {
    case 401:
        return SpotifyError::invalidToken();
    case 429:
        return SpotifyError::rateLimited();
    case 500:
    case 502:
    case 503:
    case 504:
        return SpotifyError::serviceOffline();
    default:
        break;
    }
    // Spotify's body says why: {"error":{"status":400,"message":"..."}}.
    return SpotifyError::apiError(
        error.statusCode(), serviceReason(error).value_or(unacceptableStatusText(error.statusCode())));
}

// "2.7" gives 2700 ms and "3600" is cut to 5 minutes. An HTTP date is not a number, so it falls
// back to 30 s like a missing header.
Duration SpotifyAPI::pauseFor(const std::optional<HttpResponse> &response)
{
    if (!response || !response->headers.contains("Retry-After"))
        return kDefaultPause;
    bool ok = false;
    const double seconds = response->headers.value("Retry-After").trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds))
        return kDefaultPause;
    // A server that asks for hours would stop enrichment for the rest of the session.
    const double clamped
        = std::min(seconds, double(std::chrono::duration_cast<std::chrono::seconds>(kLongestPause).count()));
    // Duration counts milliseconds, so the factor keeps the fraction of a second.
    return Duration(qint64(std::llround(clamped * 1000.0)));
}

QString SpotifyAPI::artistTitleQuery(const QString &artist, const QString &title)
{
    return QStringLiteral("artist:\"") + withoutQuotes(artist) + QStringLiteral("\" track:\"") + withoutQuotes(title)
        + QLatin1Char('"');
}

// The one way out for every request here. Retries happen inside the session, so the status is
// judged on the answer it finally returns, and a refused one leaves as the HttpError the callers
// map. Without a retrier there is a single attempt.
QCoro::Task<HttpResponse> SpotifyAPI::send(HttpRequest request, std::optional<JitteredRetryPolicy> retrier,
    CancellationToken cancellation, bool carriesCredentials)
{
    HttpRequestOptions options;
    options.retryPolicy = std::move(retrier);
    options.cancellation = std::move(cancellation);
    options.carriesCredentials = carriesCredentials;
    HttpResponse response = co_await m_session.send(std::move(request), std::move(options));
    validateStatus(response);
    co_return response;
}

// Cached token, if it still fits the app and the clock, else a fresh one. Searches that find the
// cache empty at the same time each ask for their own token, and the last to arrive is kept.
QCoro::Task<QString> SpotifyAPI::validAccessToken(CancellationToken cancellation)
{
    const char *function = "validAccessToken()";
    // A token belongs to the app it was granted to: once the user replaces or removes that
    // app's credentials, its token must not go on searching.
    const std::optional<ClientCredentials> credentials = m_credentialProvider ? m_credentialProvider() : std::nullopt;
    if (m_cachedToken && (!credentials || m_cachedToken->credentials != *credentials))
        m_cachedToken.reset();
    // The margin is already taken off expiresAt. With a life of 3600 s the token is reused at 3539
    // s and replaced at 3540 s, as equality counts as expired.
    if (m_cachedToken && m_cachedToken->expiresAt > m_clock->now()) {
        const QString cached = m_cachedToken->accessToken;
        co_return cached;
    }
    if (!credentials)
        throw SpotifyError::notConfigured();

    logLine(ChannelLogLevel::info, QStringLiteral("Fetching client credentials token"), function);
    const QByteArray body = formBody({ { QStringLiteral("grant_type"), QStringLiteral("client_credentials") },
        { QStringLiteral("client_id"), credentials->clientID },
        { QStringLiteral("client_secret"), credentials->clientSecret } });
    HttpRequest request
        = HttpRequest::post(tokenURL(), QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"), body);
    std::optional<SpotifyError> failure;
    try {
        QCoro::Task<HttpResponse> sending = send(std::move(request), std::nullopt, cancellation, true);
        const HttpResponse response = co_await std::move(sending);
        const SpotifyAPI::TokenResponse token = decodeAnswer(response, &SpotifyResponses::token);
        // Bounds the server's number before it is multiplied by 1000, which could otherwise
        // overflow. Ten years is 315360000 s, far within 64 bits as milliseconds; a negative life
        // simply gives a token that has already expired.
        const qint64 lifetime = std::clamp<qint64>(token.expiresIn, -1, 10LL * 365 * 24 * 3600);
        // Stores the credentials read before the request. If the user changes them while it is
        // under way, the next call sees the difference and drops this token.
        m_cachedToken = CachedToken { token.accessToken, m_clock->now() + Duration(lifetime * 1000) - kTokenMargin,
            *credentials };
        logLine(ChannelLogLevel::info, QStringLiteral("Client credentials token obtained"), function);
        co_return token.accessToken;
    } catch (const HttpError &error) {
        failure = mapError(error);
    }
    logLine(ChannelLogLevel::warning, QStringLiteral("Client credentials token fetch failed: ") + failure->plainForm(),
        function);
    throw *failure;
}

QCoro::Task<std::optional<SpotifyAPI::TrackResult>> SpotifyAPI::searchByISRC(
    QString isrc, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    const QString prefix = prefixFor(trackID, isrc);
    QCoro::Task<std::optional<TrackResult>> searching
        = search(SearchKind::isrc, QStringLiteral("isrc:") + isrc, prefix, std::move(cancellation));
    std::optional<TrackResult> result = co_await std::move(searching);
    co_return result;
}

QCoro::Task<std::optional<SpotifyAPI::TrackResult>> SpotifyAPI::searchByArtistTitle(
    QString artist, QString title, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    const QString prefix = prefixFor(trackID, {});
    const QString q = artistTitleQuery(artist, title);
    QCoro::Task<std::optional<TrackResult>> searching
        = search(SearchKind::artistTitle, q, prefix, std::move(cancellation));
    std::optional<TrackResult> result = co_await std::move(searching);
    co_return result;
}

// nullopt means that Spotify answered and has no such track; every failure is thrown. The callers
// must keep the two apart.
QCoro::Task<std::optional<SpotifyAPI::TrackResult>> SpotifyAPI::search(
    SearchKind kind, QString q, QString prefix, CancellationToken cancellation)
{
    const bool byISRC = kind == SearchKind::isrc;
    const char *function = byISRC ? "searchByISRC(_:trackID:)" : "searchByArtistTitle(artist:title:trackID:)";
    // Checked before the token, so a paused search costs no request at all. At the very end of the
    // pause the comparison is false and the search goes through; the old time is left in place.
    if (m_rateLimitedUntil && m_clock->now() < *m_rateLimitedUntil) {
        logLine(ChannelLogLevel::info,
            prefix
                + (byISRC ? QStringLiteral("Spotify rate-limited, skipping ISRC search")
                          : QStringLiteral("Spotify rate-limited, skipping artist+title search")),
            function);
        throw SpotifyError::rateLimited();
    }
    logLine(ChannelLogLevel::info,
        prefix
            + (byISRC ? QStringLiteral("Searching Spotify by ISRC")
                      : QStringLiteral("Searching Spotify by artist+title")),
        function);

    // Outside the try on purpose of order: a failed token request was already logged and mapped
    // there, and goes straight to the caller. A 429 from the token endpoint thus starts no pause.
    const QString token = co_await validAccessToken(cancellation);

    // Parameters in alphabetical order: limit, q, type.
    const QUrl url = serviceURL(m_apiBase + QStringLiteral("/v1"), QStringLiteral("/search"),
        { { QStringLiteral("limit"), QStringLiteral("1") }, { QStringLiteral("q"), q },
            { QStringLiteral("type"), QStringLiteral("track") } });
    std::optional<SpotifyError> failure;
    // Kept beside the mapped error because SpotifyError::rateLimited() is made without the answer,
    // and the pause needs its "Retry-After" header.
    std::optional<HttpResponse> failedResponse;
    try {
        QCoro::Task<HttpResponse> sending
            = send(bearer(HttpRequest::get(url), token), m_enrichmentRetrier, cancellation, false);
        const HttpResponse response = co_await std::move(sending);
        const std::optional<TrackResult> result = decodeAnswer(response, &SpotifyResponses::firstTrack);
        if (!result) {
            logLine(ChannelLogLevel::info,
                prefix
                    + (byISRC ? QStringLiteral("Not found on Spotify by ISRC")
                              : QStringLiteral("Not found on Spotify by artist+title")),
                function);
            co_return std::nullopt;
        }
        logLine(ChannelLogLevel::info, prefix + QStringLiteral("Found on Spotify: ") + result->id, function);
        co_return result;
    } catch (const HttpError &error) {
        failure = mapError(error);
        failedResponse = error.response();
    }
    logLine(ChannelLogLevel::warning,
        prefix + (byISRC ? QStringLiteral("ISRC search failed: ") : QStringLiteral("Artist+title search failed: "))
            + failure->plainForm(),
        function);
    // Must come before the throw, so that the next search already meets the new state.
    handleSearchError(*failure, failedResponse, prefix);
    throw *failure;
}

// Prepares the next search and does not rescue the current one, which fails either way. After a
// 401 the next search asks for a new token; errors other than these two leave no trace.
void SpotifyAPI::handleSearchError(
    const SpotifyError &error, const std::optional<HttpResponse> &response, const QString &prefix)
{
    switch (error.kind()) {
    case SpotifyError::Kind::invalidToken:
        m_cachedToken.reset();
        return;
    case SpotifyError::Kind::rateLimited: {
        const Duration pause = pauseFor(response);
        m_rateLimitedUntil = m_clock->now() + pause;
        // Only the logged number is cut to whole seconds: a pause of 2700 ms is logged as 2s but
        // lasts its full length.
        const qint64 wholeSeconds = std::chrono::duration_cast<std::chrono::seconds>(pause).count();
        logLine(ChannelLogLevel::info,
            prefix + QStringLiteral("Rate-limited, pausing Spotify requests for ") + QString::number(wholeSeconds)
                + QLatin1Char('s'),
            "handleSearchError(_:httpResponse:idPrefix:)");
        return;
    }
    default:
        return;
    }
}

} // namespace tunestead
