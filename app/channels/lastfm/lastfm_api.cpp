/*
 * Talks to the Last.fm web service: signs each request, sends it and turns the reply into a value
 * or an error. Every public request follows one path: makeCall builds a signed Call, perform sends
 * it and checks the reply for a service error before the HTTP status, and the method then decodes
 * the body. The submitting and loving methods turn HTTP errors into LastFMError through mapError,
 * while the sign-in methods convert transport failures only and pass other errors on. A login goes
 * through getToken and then getSession, whose key the session-bound methods need.
 */
#include "app/channels/lastfm/lastfm_api.h"

#include "app/channels/lastfm/lastfm_log.h"
#include "basics/diagnosing/log_line.h"
#include "kit/async/error_description.h"
#include "kit/async/generators.h"

#include <chrono>

namespace tunestead {

using namespace std::chrono_literals;

// Everything perform needs to send one request. The session is held by value, so sending doesn't
// read the members of the LastFMAPI object.
struct LastFMAPI::Call
{
    HttpSession session;
    HttpRequest request;
    HttpRequestOptions options;
};

namespace {

// The default location is evaluated where logLine is called, so passing it on makes the log line
// point at the caller and not at this helper.
void logLine(ChannelLogLevel level, const QString &message, const char *function,
    SourceLocation location = SourceLocation::current())
{
    writeChannelLog(lcLastFMAPI, level, message, function, location);
}

/// "[<listen id>] ", or "["<title>" by <artist>] " when the call belongs to no listen.
QString labelFor(const std::optional<QUuid> &trackID, const QString &artist, const QString &track)
{
    if (trackID)
        return listenPrefix(*trackID);
    return QStringLiteral("[\"") + track + QStringLiteral("\" by ") + artist + QStringLiteral("] ");
}

// Reports a reply of an unexpected shape as an HttpError that carries the response, so callers
// don't meet LastFMDecodingError. Errors from decodeJson arise before the try block and pass
// through unchanged.
template<typename Response> Response decodeAnswer(const HttpResponse &response)
{
    const QJsonDocument document = decodeJson(response, {});
    try {
        return Response::decode(document);
    } catch (const LastFMDecodingError &error) {
        throw HttpError::decoding(error.detail(), response);
    }
}

// The plain parameter names shared by love, unlove and now playing. Scrobbling uses indexed names
// such as "artist[0]" and builds its own set.
LastFMParameters itemParameters(const QString &sessionKey, const QString &artist, const QString &track)
{
    return { { QStringLiteral("sk"), sessionKey }, { QStringLiteral("artist"), artist },
        { QStringLiteral("track"), track } };
}

} // namespace

// Prepares two retry policies over the same status codes: the action policy for love and unlove,
// the background policy for scrobbles and now playing. The other requests pass no policy.
LastFMAPI::LastFMAPI(Options options, Clock &clock)
    : m_session(makeHTTPSession(20s, clock))
    , m_apiKey(std::move(options.apiKey))
    , m_apiSecret(std::move(options.apiSecret))
    , m_actionRetrier(JitteredRetryPolicy::action(retryableStatusCodes(), options.jitter))
    , m_submissionRetrier(JitteredRetryPolicy::background(retryableStatusCodes(), options.jitter))
{
    QString base = options.baseURL.toString(QUrl::FullyEncoded);
    // Trailing slashes go first, so a base ending in none, one or two of them gives the same
    // endpoint, with a single slash before "2.0/".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    m_endpoint = QUrl(base + QStringLiteral("/2.0/"), QUrl::StrictMode);
}

QSet<int> LastFMAPI::retryableStatusCodes()
{
    // 429 is not in the set; mapError turns it into rateLimitExceeded instead.
    return { 408, 500, 502, 503, 504 };
}

QString LastFMAPI::apiSignature(const LastFMParameters &parameters, const QString &sharedSecret)
{
    return lastFMSignature(parameters, sharedSecret);
}

std::optional<QUrl> LastFMAPI::bestArtworkURL(const TrackInfoResponse::Track &track)
{
    return tunestead::bestArtworkURL(track);
}

// Throws only when the error is an HttpError of the transport kind and returns normally for
// anything else. A caller must therefore say what happens next: getToken and getSession rethrow,
// validateSession goes on to return its result.
void LastFMAPI::throwConnectionFailure(const std::exception &error)
{
    const auto *httpError = dynamic_cast<const HttpError *>(&error);
    if (httpError && httpError->kind() == HttpError::Kind::transport)
        throw LastFMError::networkError(httpError->description(), isTransientFailure(*httpError));
}

// Sorts an HTTP failure that came without a Last.fm error object. 401, 429 and the listed server
// errors get their own kinds. Everything else, such as 404, 408 or a lost connection, becomes a
// network error with a flag that tells whether it may pass.
LastFMError LastFMAPI::mapError(const HttpError &error)
{
    if (error.kind() == HttpError::Kind::unacceptableStatus) {
        switch (error.statusCode()) {
        case 401:
            return LastFMError::invalidSessionKey();
        case 429:
            return LastFMError::rateLimitExceeded();
        case 500:
        case 502:
        case 503:
        case 504:
            return LastFMError::serviceOffline();
        default:
            break;
        }
    }
    return LastFMError::networkError(error.description(), isTransientFailure(error));
}

// Builds the signed request without sending it. The steps depend on their order: the signature
// covers the parameters present at that moment, so anything that must be signed has to be inserted
// before "api_sig".
LastFMAPI::Call LastFMAPI::makeCall(QByteArray httpMethod, QString method, LastFMParameters parameters,
    std::optional<JitteredRetryPolicy> retrier, CancellationToken cancellation) const
{
    // Thrown before any request exists. The public methods call makeCall inside their try blocks,
    // so this failure is logged like the others.
    if (!hasCredentials())
        throw LastFMError::apiCredentialsMissing();

    parameters.insert(QStringLiteral("api_key"), m_apiKey);
    parameters.insert(QStringLiteral("method"), method);
    // "api_sig" and "format" are added after signing, so neither is signed.
    parameters.insert(QStringLiteral("api_sig"), lastFMSignature(parameters, m_apiSecret));
    parameters.insert(QStringLiteral("format"), QStringLiteral("json"));
    // Encoded once, after the last parameter is in; the same text becomes the query of a GET or
    // the body of a POST.
    const QByteArray form = lastFMFormEncoded(parameters);

    HttpRequest request;
    if (httpMethod == "GET") {
        QUrl url = m_endpoint;
        // The text is already percent-encoded. Strict mode takes it as it stands and rejects
        // malformed input, where tolerant mode would try to repair it.
        url.setQuery(QString::fromLatin1(form), QUrl::StrictMode);
        request = HttpRequest::get(url);
    } else {
        request = HttpRequest::withBody(
            httpMethod, m_endpoint, QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"), form);
    }

    HttpRequestOptions options;
    options.retryPolicy = std::move(retrier);
    options.cancellation = std::move(cancellation);
    // The API key and the session key travel in every call.
    options.carriesCredentials = true;
    return { m_session, std::move(request), std::move(options) };
}

// Sends the call and returns the response only if it holds no error object and its status is
// acceptable. The body is examined first, so a failed status with an error object gives a
// LastFMError with Last.fm's own code; the status decides only when there is no such object.
QCoro::Task<HttpResponse> LastFMAPI::perform(Call call)
{
    HttpResponse response = co_await call.session.send(std::move(call.request), std::move(call.options));
    // Last.fm reports its failures as error objects, with any status (200 included).
    if (const std::optional<LastFMServiceError> serviceError = LastFMServiceError::read(response.body))
        throw LastFMError::fromServiceError(serviceError->code, serviceError->message);
    validateStatus(response);
    co_return response;
}

// First step of a login. Cancellation passes through without a log line. Other failures are
// logged, then a transport failure becomes a network error and the rest keep their type.
QCoro::Task<QString> LastFMAPI::getToken(CancellationToken cancellation) const
{
    const char *function = "getToken";
    logLine(ChannelLogLevel::info, QStringLiteral("Requesting auth token"), function);
    try {
        Call call = makeCall("POST", QStringLiteral("auth.getToken"), {}, std::nullopt, cancellation);
        const HttpResponse response = co_await perform(std::move(call));
        const TokenResponse answer = decodeAnswer<TokenResponse>(response);
        logLine(ChannelLogLevel::info, QStringLiteral("Auth token received"), function);
        co_return answer.token;
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &error) {
        logLine(ChannelLogLevel::failure, QStringLiteral("Failed to get auth token: ") + describe(error), function);
        throwConnectionFailure(error);
        // Reached only when throwConnectionFailure returned; rethrows the original exception.
        throw;
    }
}

// Second step of a login: Last.fm grants a session only for a token the user has approved in the
// meantime. Failures are handled as in getToken.
QCoro::Task<LastFMSession> LastFMAPI::getSession(QString token, CancellationToken cancellation) const
{
    const char *function = "getSession";
    logLine(ChannelLogLevel::info, QStringLiteral("Exchanging token for session"), function);
    try {
        Call call = makeCall("POST", QStringLiteral("auth.getSession"), { { QStringLiteral("token"), token } },
            std::nullopt, cancellation);
        const HttpResponse response = co_await perform(std::move(call));
        const SessionResponse answer = decodeAnswer<SessionResponse>(response);
        logLine(
            ChannelLogLevel::info, QStringLiteral("Session established for user: ") + answer.session.name, function);
        co_return LastFMSession { answer.session.key, answer.session.name };
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &error) {
        logLine(ChannelLogLevel::failure, QStringLiteral("Failed to get session: ") + describe(error), function);
        throwConnectionFailure(error);
        throw;
    }
}

// Answers valid, invalid or unknown, and throws only for a transport failure. An error object that
// names the session key as invalid gives invalid. A bare 401 without such an object gives unknown,
// so it can't sign the user out.
QCoro::Task<LastFMSessionValidity> LastFMAPI::validateSession(QString sessionKey, CancellationToken cancellation) const
{
    const char *function = "validateSession";
    logLine(ChannelLogLevel::info, QStringLiteral("Validating session"), function);
    // Cancellation and unclear failures leave this value as it is, so they end in unknown rather
    // than in an exception.
    LastFMSessionValidity validity = LastFMSessionValidity::unknown;
    try {
        Call call = makeCall("POST", QStringLiteral("user.getInfo"), { { QStringLiteral("sk"), sessionKey } },
            std::nullopt, cancellation);
        const HttpResponse response = co_await perform(std::move(call));
        const UserInfoResponse answer = decodeAnswer<UserInfoResponse>(response);
        logLine(ChannelLogLevel::info, QStringLiteral("Session valid for user: ") + answer.user.name, function);
        validity = LastFMSessionValidity::valid;
    } catch (const LastFMError &error) {
        logLine(ChannelLogLevel::failure, QStringLiteral("Session validation failed: ") + describe(error), function);
        // Only Last.fm's own word ends a session; a check that failed otherwise proves nothing.
        if (error.kind() == LastFMError::Kind::invalidSessionKey && error.serviceCode())
            validity = LastFMSessionValidity::invalid;
    } catch (const CancelledError &) {
    } catch (const std::exception &error) {
        logLine(ChannelLogLevel::failure, QStringLiteral("Session validation failed: ") + describe(error), function);
        // An exception thrown here leaves the function; the handlers beside this one don't catch
        // it.
        throwConnectionFailure(error);
    }
    co_return validity;
}

QCoro::Task<void> LastFMAPI::scrobble(TrackWithContext track, QString sessionKey, CancellationToken cancellation) const
{
    // The album is left empty, so a scrobble made from a stored listen is sent without one.
    ScrobbleItem item { track.track.artist, track.track.title, track.listen.recognizedAt, std::nullopt };
    // The listen's id goes in as trackID, which serves only for the log label.
    co_await scrobble(std::move(item), std::move(sessionKey), track.listen.id, std::move(cancellation));
}

// Submits one listen and returns normally only if Last.fm accepted it. Failures leave as
// LastFMError: its own kind is passed on and an HttpError is mapped first. Any other exception
// passes through unlogged.
QCoro::Task<void> LastFMAPI::scrobble(
    ScrobbleItem item, QString sessionKey, std::optional<QUuid> trackID, CancellationToken cancellation) const
{
    const char *function = "scrobble";
    const QString label = labelFor(trackID, item.artist, item.track);
    logLine(ChannelLogLevel::info, label + QStringLiteral("Scrobbling"), function);
    try {
        // Whole seconds, cut toward zero.
        const qint64 seconds = item.timestamp.toMSecsSinceEpoch() / 1000;
        // Last.fm takes scrobbles in batches with indexed names; this sends a batch of one, at
        // index 0. A listen at 1709633730750 milliseconds is sent with timestamp 1709633730.
        LastFMParameters parameters { { QStringLiteral("sk"), sessionKey },
            { QStringLiteral("artist[0]"), item.artist }, { QStringLiteral("track[0]"), item.track },
            { QStringLiteral("timestamp[0]"), QString::number(seconds) } };
        if (item.album)
            parameters.insert(QStringLiteral("album[0]"), *item.album);
        Call call = makeCall(
            "POST", QStringLiteral("track.scrobble"), std::move(parameters), m_submissionRetrier, cancellation);
        const HttpResponse response = co_await perform(std::move(call));
        const QJsonDocument answer = decodeJson(response, {});
        // An accepted request can still carry an ignored scrobble. The error is thrown inside the
        // try block, so the handler below logs it as a failed scrobble.
        if (const std::optional<QString> reason = ignoredScrobbleReason(answer))
            throw LastFMError::trackIgnored(*reason);
    } catch (const LastFMError &error) {
        logLine(ChannelLogLevel::failure, label + QStringLiteral("Scrobble failed: ") + error.description(), function);
        throw;
    } catch (const HttpError &error) {
        const LastFMError mapped = mapError(error);
        logLine(ChannelLogLevel::failure, label + QStringLiteral("Scrobble failed: ") + mapped.description(), function);
        throw mapped;
    }
    logLine(ChannelLogLevel::info, label + QStringLiteral("Scrobbled"), function);
}

QCoro::Task<void> LastFMAPI::updateNowPlaying(
    TrackWithContext track, QString sessionKey, CancellationToken cancellation) const
{
    NowPlayingItem item { track.track.artist, track.track.title, std::nullopt };
    // As with scrobbling, the id passed on is that of the listen and only labels the log lines.
    co_await updateNowPlaying(std::move(item), std::move(sessionKey), track.listen.id, std::move(cancellation));
}

// Follows the same path and error mapping as scrobble, with the same background retry policy, but
// sends no timestamp and doesn't look for an ignored reply.
QCoro::Task<void> LastFMAPI::updateNowPlaying(
    NowPlayingItem item, QString sessionKey, std::optional<QUuid> trackID, CancellationToken cancellation) const
{
    const char *function = "updateNowPlaying";
    const QString label = labelFor(trackID, item.artist, item.track);
    logLine(ChannelLogLevel::info, label + QStringLiteral("Updating Now Playing"), function);
    try {
        LastFMParameters parameters = itemParameters(sessionKey, item.artist, item.track);
        if (item.album)
            parameters.insert(QStringLiteral("album"), *item.album);
        Call call = makeCall(
            "POST", QStringLiteral("track.updateNowPlaying"), std::move(parameters), m_submissionRetrier, cancellation);
        const HttpResponse response = co_await perform(std::move(call));
        // The result is dropped on purpose: the call is there to throw when the reply isn't JSON,
        // so that such a reply doesn't count as success.
        decodeJson(response, {});
    } catch (const LastFMError &error) {
        logLine(ChannelLogLevel::failure, label + QStringLiteral("Now Playing update failed: ") + error.description(),
            function);
        throw;
    } catch (const HttpError &error) {
        const LastFMError mapped = mapError(error);
        logLine(ChannelLogLevel::failure, label + QStringLiteral("Now Playing update failed: ") + mapped.description(),
            function);
        throw mapped;
    }
    logLine(ChannelLogLevel::info, label + QStringLiteral("Now Playing updated"), function);
}

// Marks the track as loved for the owner of the session key. Artist and title alone identify the
// track to Last.fm; trackID only labels the log lines. Failures leave as LastFMError, as in
// scrobble.
QCoro::Task<void> LastFMAPI::loveTrack(QString artist, QString track, QString sessionKey, std::optional<QUuid> trackID,
    CancellationToken cancellation) const
{
    const char *function = "loveTrack";
    const QString label = labelFor(trackID, artist, track);
    logLine(ChannelLogLevel::info, label + QStringLiteral("Loving"), function);
    try {
        // Uses the action retry policy, not the background one that submissions get.
        Call call = makeCall("POST", QStringLiteral("track.love"), itemParameters(sessionKey, artist, track),
            m_actionRetrier, cancellation);
        const HttpResponse response = co_await perform(std::move(call));
        decodeJson(response, {});
    } catch (const LastFMError &error) {
        logLine(ChannelLogLevel::failure, label + QStringLiteral("Failed to love: ") + error.description(), function);
        throw;
    } catch (const HttpError &error) {
        const LastFMError mapped = mapError(error);
        logLine(ChannelLogLevel::failure, label + QStringLiteral("Failed to love: ") + mapped.description(), function);
        throw mapped;
    }
    logLine(ChannelLogLevel::info, label + QStringLiteral("Loved"), function);
}

// The counterpart of loveTrack, with the same parameters, retry policy and error mapping; only the
// Last.fm method and the log texts differ. A change to the handling of one usually belongs in
// both.
QCoro::Task<void> LastFMAPI::unloveTrack(QString artist, QString track, QString sessionKey,
    std::optional<QUuid> trackID, CancellationToken cancellation) const
{
    const char *function = "unloveTrack";
    const QString label = labelFor(trackID, artist, track);
    logLine(ChannelLogLevel::info, label + QStringLiteral("Unloving"), function);
    try {
        Call call = makeCall("POST", QStringLiteral("track.unlove"), itemParameters(sessionKey, artist, track),
            m_actionRetrier, cancellation);
        const HttpResponse response = co_await perform(std::move(call));
        // Checks only that the reply is JSON; its content isn't used.
        decodeJson(response, {});
    } catch (const LastFMError &error) {
        logLine(ChannelLogLevel::failure, label + QStringLiteral("Failed to unlove: ") + error.description(), function);
        throw;
    } catch (const HttpError &error) {
        const LastFMError mapped = mapError(error);
        logLine(
            ChannelLogLevel::failure, label + QStringLiteral("Failed to unlove: ") + mapped.description(), function);
        throw mapped;
    }
    logLine(ChannelLogLevel::info, label + QStringLiteral("Unloved"), function);
}

// The one request sent as a GET. It needs no session key but is signed like the rest, so it still
// requires the API credentials. Errors are logged and rethrown with their type, so a caller may
// meet an HttpError here that the submitting methods would have mapped.
QCoro::Task<TrackInfo> LastFMAPI::getTrackInfo(QString artist, QString track, std::optional<QString> username,
    std::optional<QUuid> trackID, CancellationToken cancellation) const
{
    const char *function = "getTrackInfo";
    const QString label = labelFor(trackID, artist, track);
    logLine(ChannelLogLevel::info, label + QStringLiteral("Fetching track info"), function);
    try {
        LastFMParameters parameters { { QStringLiteral("artist"), artist }, { QStringLiteral("track"), track } };
        // With a user name, Last.fm adds that user's own data, such as the play count and whether
        // the track is loved. Without one the parameter is left out, not sent empty.
        if (username)
            parameters.insert(QStringLiteral("username"), *username);
        Call call = makeCall("GET", QStringLiteral("track.getInfo"), std::move(parameters), std::nullopt, cancellation);
        const HttpResponse response = co_await perform(std::move(call));
        const TrackInfoResponse answer = decodeAnswer<TrackInfoResponse>(response);
        logLine(ChannelLogLevel::info, label + QStringLiteral("Track info received"), function);
        // The conversion is still inside the try block, so a failure in it is logged as a failed
        // fetch.
        co_return TrackInfo::from(answer.track);
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &error) {
        logLine(ChannelLogLevel::failure, label + QStringLiteral("Failed to fetch track info: ") + describe(error),
            function);
        throw;
    }
}

} // namespace tunestead
