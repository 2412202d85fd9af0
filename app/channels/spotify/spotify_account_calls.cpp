// The account half of SpotifyAPI: library, playlists, profile and the user's token grants.
#include "app/channels/spotify/spotify_api.h"

#include "app/channels/spotify/spotify_log.h"
#include "app/channels/spotify/spotify_request_support.h"
#include "app/channels/spotify/spotify_responses.h"
#include "app/channels/web_service/service_endpoint.h"
#include "app/channels/web_service/web_service_support.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tunestead {

using namespace SpotifyRequestSupport;

// Passes on only the verb. libraryRequest picks its log texts and the function label by comparing
// that verb with "PUT", so the spelling here must match.
QCoro::Task<void> SpotifyAPI::saveToLibrary(
    QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken cancellation)
{
    const QByteArray method = QByteArrayLiteral("PUT");
    co_await libraryRequest(method, std::move(trackID), std::move(token), internalID, std::move(cancellation));
}

QCoro::Task<void> SpotifyAPI::removeFromLibrary(
    QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken cancellation)
{
    const QByteArray method = QByteArrayLiteral("DELETE");
    co_await libraryRequest(method, std::move(trackID), std::move(token), internalID, std::move(cancellation));
}

// The verb alone tells a save from a removal: "PUT" is logged as a save and anything else as a
// removal. An HttpError is logged once as a warning and leaves as a SpotifyError; any other
// exception passes the handler unlogged and unmapped.
QCoro::Task<void> SpotifyAPI::libraryRequest(
    QByteArray method, QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken cancellation)
{
    const bool saving = method == "PUT";
    const char *function
        = saving ? "saveToLibrary(trackID:token:internalID:)" : "removeFromLibrary(trackID:token:internalID:)";
    const QString prefix = prefixFor(internalID, trackID);
    logLine(ChannelLogLevel::info,
        prefix
            + (saving ? QStringLiteral("Saving to Spotify library") : QStringLiteral("Removing from Spotify library")),
        function);
    // The value is already percent-encoded, and strict mode keeps the escapes as they stand. An ID
    // of x&uris=evil#y goes out as spotify:track:x%26uris%3Devil%23y, so it can open neither a
    // second parameter nor a fragment.
    const QUrl url(m_apiBase + QStringLiteral("/v1/me/library?uris=") + trackURIQueryValue(trackID), QUrl::StrictMode);
    HttpRequest request = bearer(HttpRequest::withBody(method, url, {}, {}), token);
    // The handler fills this in and the throw comes after it, so the caller gets a SpotifyError
    // and not the HttpError. The end of the function is reached only through the handler, which is
    // why the value can be read there without a test.
    std::optional<SpotifyError> failure;
    // PUT and DELETE are idempotent in HTTP, so a repeat by the retrier leaves the library as a
    // single request would.
    try {
        // Any 2xx is the service's yes; the body says nothing more.
        QCoro::Task<HttpResponse> sending = send(std::move(request), m_actionRetrier, cancellation, false);
        co_await std::move(sending);
        logLine(ChannelLogLevel::info,
            prefix
                + (saving ? QStringLiteral("Saved to Spotify library")
                          : QStringLiteral("Removed from Spotify library")),
            function);
        co_return;
    } catch (const HttpError &error) {
        failure = mapError(error);
    }
    logLine(ChannelLogLevel::warning,
        prefix + (saving ? QStringLiteral("Save failed: ") : QStringLiteral("Remove failed: ")) + failure->plainForm(),
        function);
    throw *failure;
}

// Asks for one page and follows no further ones: a user with 120 playlists gets at most 50, and a
// full list does not tell whether more exist. There is one attempt, without a retrier, and a
// failure is reported by the exception alone, without a log line.
QCoro::Task<QList<SpotifyAPI::PlaylistSummary>> SpotifyAPI::getUserPlaylists(
    QString token, CancellationToken cancellation)
{
    const char *function = "getUserPlaylists(token:)";
    logLine(ChannelLogLevel::info, QStringLiteral("Fetching user playlists"), function);
    const QUrl url = serviceURL(m_apiBase + QStringLiteral("/v1"), QStringLiteral("/me/playlists"),
        { { QStringLiteral("limit"), QStringLiteral("50") } });
    std::optional<SpotifyError> failure;
    try {
        QCoro::Task<HttpResponse> sending
            = send(bearer(HttpRequest::get(url), token), std::nullopt, cancellation, false);
        const HttpResponse response = co_await std::move(sending);
        // Decoding stays inside the try because an unreadable body also raises an HttpError, which
        // mapError turns into apiError(-1, ...).
        const QList<PlaylistSummary> playlists = decodeAnswer(response, &SpotifyResponses::playlists);
        logLine(ChannelLogLevel::info,
            QStringLiteral("Found ") + QString::number(playlists.size()) + QStringLiteral(" playlists"), function);
        co_return playlists;
    } catch (const HttpError &error) {
        failure = mapError(error);
    }
    throw *failure;
}

// The two identifiers travel in different places and are escaped by different rules: the
// playlist's as a path segment ("a/..?x" becomes a%2F..%3Fx), the track's as a JSON string in the
// body.
QCoro::Task<void> SpotifyAPI::addToPlaylist(
    QString playlistID, QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken cancellation)
{
    const char *function = "addToPlaylist(playlistID:trackID:token:internalID:)";
    const QString prefix = prefixFor(internalID, trackID);
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Adding to playlist ") + playlistID, function);
    // The identifier is one path segment, whatever it holds.
    const QUrl url(
        m_apiBase + QStringLiteral("/v1/playlists/") + encodedPathSegment(playlistID) + QStringLiteral("/items"),
        QUrl::StrictMode);
    // Built through the JSON classes, so a quote or backslash in the track ID cannot break the
    // body. For the track t1 it is {"uris":["spotify:track:t1"]}.
    const QJsonObject payload { { QStringLiteral("uris"),
        QJsonArray { QString(QStringLiteral("spotify:track:") + trackID) } } };
    HttpRequest request = bearer(HttpRequest::post(url, QByteArrayLiteral("application/json"),
                                     QJsonDocument(payload).toJson(QJsonDocument::Compact)),
        token);
    std::optional<SpotifyError> failure;
    try {
        // The retrier never repeats a POST that may have reached the server (a time-out, a
        // connection lost): the track would be added twice.
        QCoro::Task<HttpResponse> sending = send(std::move(request), m_actionRetrier, cancellation, false);
        const HttpResponse response = co_await std::move(sending);
        // 204 and 205 have no body by the HTTP standard, so only they may come back empty. An
        // empty 200 or 201 counts as a failure and, thrown inside the try, takes the same way
        // through mapError and the warning as a bad status. A body that is there is not parsed.
        if (response.body.isEmpty() && response.statusCode != 204 && response.statusCode != 205)
            throw HttpError::decoding(QStringLiteral("the answer is empty"), response);
        logLine(ChannelLogLevel::info, prefix + QStringLiteral("Added to playlist ") + playlistID, function);
        co_return;
    } catch (const HttpError &error) {
        failure = mapError(error);
    }
    logLine(
        ChannelLogLevel::warning, prefix + QStringLiteral("Playlist add failed: ") + failure->plainForm(), function);
    throw *failure;
}

// The redirect URI must be the one the authorization request carried, and the verifier the one its
// challenge was made from; the token endpoint compares both.
QCoro::Task<SpotifyAPI::TokenResponse> SpotifyAPI::exchangeCode(
    QString code, QString codeVerifier, QString redirectURI, QString clientID, CancellationToken cancellation)
{
    // The order of the pairs does not matter here: formBody writes the fields sorted by name,
    // client_id first and redirect_uri last.
    QList<std::pair<QString, QString>> form { { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
        { QStringLiteral("code"), code }, { QStringLiteral("redirect_uri"), redirectURI },
        { QStringLiteral("client_id"), clientID }, { QStringLiteral("code_verifier"), codeVerifier } };
    QCoro::Task<TokenResponse> grant = tokenGrant(std::move(form), "exchangeCode(_:codeVerifier:redirectURI:clientID:)",
        QStringLiteral("Exchanging authorization code for tokens"), QStringLiteral("Token exchange successful"),
        QStringLiteral("Token exchange failed: "), std::move(cancellation));
    TokenResponse response = co_await std::move(grant);
    co_return response;
}

// An answer may bring no new refresh token. The result's refreshToken is then nullopt, and the
// token that was passed in is not filled in for it, so the caller must still have its own copy.
QCoro::Task<SpotifyAPI::TokenResponse> SpotifyAPI::refreshAccessToken(
    QString refreshToken, QString clientID, CancellationToken cancellation)
{
    QList<std::pair<QString, QString>> form { { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), refreshToken }, { QStringLiteral("client_id"), clientID } };
    QCoro::Task<TokenResponse> grant = tokenGrant(std::move(form), "refreshAccessToken(_:clientID:)",
        QStringLiteral("Refreshing access token"), QStringLiteral("Token refresh successful"),
        QStringLiteral("Token refresh failed: "), std::move(cancellation));
    TokenResponse response = co_await std::move(grant);
    co_return response;
}

// Runs either user grant; the callers differ only in the form and the log texts. `function` is
// kept as a bare pointer across suspensions, so it must point to a string literal or something
// else that outlives the call. The form holds codes and tokens and is not logged.
QCoro::Task<SpotifyAPI::TokenResponse> SpotifyAPI::tokenGrant(QList<std::pair<QString, QString>> form,
    const char *function, QString start, QString success, QString failureLine, CancellationToken cancellation)
{
    logLine(ChannelLogLevel::info, start, function);
    HttpRequest request = HttpRequest::post(
        tokenURL(), QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"), formBody(std::move(form)));
    std::optional<SpotifyError> failure;
    try {
        // No retrier: an authorization code is good for one use, so a repeat after a lost answer
        // would be refused. The last argument marks a request whose body carries credentials; the
        // calls with a bearer token pass false.
        QCoro::Task<HttpResponse> sending = send(std::move(request), std::nullopt, cancellation, true);
        const HttpResponse response = co_await std::move(sending);
        const TokenResponse token = decodeAnswer(response, &SpotifyResponses::token);
        logLine(ChannelLogLevel::info, success, function);
        co_return token;
    } catch (const HttpError &error) {
        // The general mapping comes first and stands unless the body names invalid_grant. A 400
        // with {"error":"invalid_grant"} goes from apiError to revokedGrant, while a 400 with
        // invalid_client, a 503 or a dropped connection keeps its general error and leaves the
        // grant unmarked.
        failure = mapError(error);
        // The one answer that says the grant is dead for good, as opposed to a bad moment.
        if (error.kind() == HttpError::Kind::unacceptableStatus && error.response()
            && SpotifyResponses::oauthError(error.response()->body) == QStringLiteral("invalid_grant"))
            failure = SpotifyError::revokedGrant(error.statusCode(), unacceptableStatusText(error.statusCode()));
    }
    logLine(ChannelLogLevel::warning, failureLine + failure->plainForm(), function);
    throw *failure;
}

// The display name is the user's ID when Spotify sends null for it, but an empty name stays empty.
// One attempt, no retrier.
QCoro::Task<SpotifyAPI::UserProfile> SpotifyAPI::getCurrentUser(QString token, CancellationToken cancellation)
{
    const char *function = "getCurrentUser(token:)";
    logLine(ChannelLogLevel::info, QStringLiteral("Fetching current user profile"), function);
    std::optional<SpotifyError> failure;
    try {
        QCoro::Task<HttpResponse> sending
            = send(bearer(HttpRequest::get(apiURL(QStringLiteral("/me"))), token), std::nullopt, cancellation, false);
        const HttpResponse response = co_await std::move(sending);
        const UserProfile profile = decodeAnswer(response, &SpotifyResponses::userProfile);
        logLine(ChannelLogLevel::info, QStringLiteral("Current user: ") + profile.displayName, function);
        co_return profile;
    } catch (const HttpError &error) {
        failure = mapError(error);
    }
    throw *failure;
}

} // namespace tunestead
