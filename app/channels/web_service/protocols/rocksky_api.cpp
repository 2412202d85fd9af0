/*
 * Checks tokens, submits listens and finds the web page of a scrobble on a Rocksky server. The
 * operations are coroutines that build an authorised request, await the endpoint and read the
 * answer; an HttpError on the way is logged and leaves as a RockskyError, while other exceptions
 * pass these handlers unchanged. Both submit methods meet in submitListens, the one place that
 * sends with the retry policy. Both validation paths meet in validateAt, which hands a 404 of the
 * first path back to validateToken through a private exception.
 */
#include "app/channels/web_service/protocols/rocksky_api.h"

#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/json_fields.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/diagnosing/log_line.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcRockskyAPI, TUNESTEAD_BUNDLE_ID ".RockskyAPI")

void rockskyLogLine(ChannelLogLevel level, const QString &message, const char *function)
{
    writeChannelLog(lcRockskyAPI, level, message, function);
}

/// Thrown inside the validation to leave for the fallback path.
struct NotFoundOnFirstPath
{
};

} // namespace

// The endpoint takes the base URL, clock and gate, while the jitter source goes into the
// submission policy. That policy is built once and handed to each submission's options.
RockskyAPI::RockskyAPI(
    QString baseURL, std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate, JitterSource jitter)
    : m_endpoint(std::move(baseURL), std::move(clock), std::move(gate))
    , m_submissionRetrier(JitteredRetryPolicy::background(ServiceEndpoint::retryableStatusCodes(), std::move(jitter)))
{
}

QCoro::Task<RockskyValidatedUser> RockskyAPI::validateToken(QString token, CancellationToken cancellation)
{
    rockskyLogLine(ChannelLogLevel::info, QStringLiteral("Validating token"), "validateToken");
    // co_await is not allowed inside a catch handler, so the handler just sets this flag and the
    // fallback is awaited after the try block.
    bool notFound = false;
    RockskyValidatedUser user;
    try {
        const QString path = QStringLiteral("/1/validate-token");
        // The token is copied, not moved, because the fallback may still need it.
        user = co_await validateAt(path, token, true, cancellation);
    } catch (const NotFoundOnFirstPath &) {
        notFound = true;
    }
    if (notFound) {
        user = co_await validateTokenFallback(token, cancellation);
    }
    co_return user;
}

QCoro::Task<RockskyValidatedUser> RockskyAPI::validateTokenFallback(QString token, CancellationToken cancellation)
{
    rockskyLogLine(ChannelLogLevel::info, QStringLiteral("Retrying token validation with /validate-token path"),
        "validateTokenFallback");
    const QString path = QStringLiteral("/validate-token");
    // Passing false makes a 404 final: when both paths answer 404, the caller gets an API error
    // 404 and no third request is sent.
    const RockskyValidatedUser user = co_await validateAt(path, token, false, cancellation);
    co_return user;
}

// One attempt on one path. fallBackOn404 decides two things: whether a 404 leaves as
// NotFoundOnFirstPath, and which function name the log lines carry.
QCoro::Task<RockskyValidatedUser> RockskyAPI::validateAt(
    QString path, QString token, bool fallBackOn404, CancellationToken cancellation)
{
    const char *function = fallBackOn404 ? "validateToken" : "validateTokenFallback";
    RockskyAnswers::ValidateToken answer;
    try {
        HttpRequestOptions options;
        options.cancellation = cancellation;
        const HttpRequest request = authorised(HttpRequest::get(m_endpoint.url(path)), token);
        const HttpResponse response = co_await m_endpoint.send(request, options);
        // Decoding stays inside the try, so an HttpError it raises is mapped like one from the
        // request.
        answer = decodeAnswer(response, RockskyAnswers::validateToken);
    } catch (const HttpError &error) {
        // Comes before the log call, so a 404 that leads to the fallback is not logged as a
        // failure. The exception is no HttpError and is caught in validateToken.
        if (fallBackOn404 && error.kind() == HttpError::Kind::unacceptableStatus && error.statusCode() == 404)
            throw NotFoundOnFirstPath();
        rockskyLogLine(
            ChannelLogLevel::failure, QStringLiteral("Token validation failed: ") + error.description(), function);
        throw RockskyError::fromHttpError(error);
    }
    // A 2xx answer can still refuse the token. {"valid":false} from the first path ends here after
    // one request, without trying the fallback.
    if (!answer.valid) {
        rockskyLogLine(ChannelLogLevel::warning, QStringLiteral("Token validation failed: token invalid"), function);
        throw RockskyError::invalidToken();
    }
    // The name is optional: {"valid":true} alone gives the user "Unknown" and no did.
    RockskyValidatedUser user { answer.userName.value_or(QStringLiteral("Unknown")), answer.did };
    rockskyLogLine(
        ChannelLogLevel::info, QStringLiteral("Token validated successfully for user: ") + user.username, function);
    co_return user;
}

QCoro::Task<void> RockskyAPI::submitListen(TrackWithContext context, QString token, CancellationToken cancellation)
{
    // true asks for the listening time, which submitNowPlaying leaves out by passing false.
    RockskyListenPayload payload { RockskyListenPayload::ListenType::single, { makeRockskyListen(context, true) } };
    co_await submitListens(std::move(payload), std::move(token), context.listen.id, std::move(cancellation));
}

QCoro::Task<void> RockskyAPI::submitNowPlaying(TrackWithContext context, QString token, CancellationToken cancellation)
{
    RockskyListenPayload payload { RockskyListenPayload::ListenType::playingNow,
        { makeRockskyListen(context, false) } };
    co_await submitListens(std::move(payload), std::move(token), context.listen.id, std::move(cancellation));
}

QCoro::Task<void> RockskyAPI::submitListens(
    RockskyListenPayload payload, QString token, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    // The ID serves the log lines alone and is not added to the request; without one the prefix
    // stays empty.
    const QString prefix = trackID ? listenPrefix(*trackID) : QString();
    rockskyLogLine(ChannelLogLevel::info,
        prefix + QStringLiteral("Submitting ") + RockskyListenPayload::text(payload.listenType)
            + QStringLiteral(" listen(s)..."),
        "submitListens");
    // Declared outside the try because the check after it still needs the answer.
    HttpResponse response;
    try {
        HttpRequestOptions options;
        // Just submissions set a policy. With it a lasting 503 is tried five times in the tests, a
        // 429 once.
        options.retryPolicy = m_submissionRetrier;
        options.cancellation = cancellation;
        const HttpRequest request = authorised(HttpRequest::post(m_endpoint.url(QStringLiteral("/1/submit-listens")),
                                                   QByteArrayLiteral("application/json"), payload.toJson()),
            token);
        response = co_await m_endpoint.send(request, options);
    } catch (const HttpError &error) {
        const RockskyError mapped = RockskyError::fromHttpError(error);
        rockskyLogLine(ChannelLogLevel::failure,
            prefix + QStringLiteral("Listen submission failed: ") + mapped.plainForm(), "submitListens");
        throw mapped;
    }
    // A body that states an error throws here, so the "submitted" line below is written only after
    // the body has been accepted.
    checkSubmissionAnswer<RockskyError>(response, prefix, [](ChannelLogLevel level, const QString &message) {
        rockskyLogLine(level, message, "submitListens");
    });
    rockskyLogLine(ChannelLogLevel::info, prefix + QStringLiteral("Listen(s) submitted"), "submitListens");
}

// An HTTP failure throws, whereas nullopt means that the request worked but gave no page: no
// scrobble matched, the match has no record URI, or no page address could be made from it.
QCoro::Task<std::optional<RockskyTrackLookupResult>> RockskyAPI::lookupTrackURL(QString artist, QString title,
    QDateTime listenedAt, QString did, QString token, QString xrpcBaseURL, QString webBaseURL,
    CancellationToken cancellation)
{
    rockskyLogLine(ChannelLogLevel::info,
        QStringLiteral("Looking up track URL: artist=%1, title=%2, actor=%3").arg(artist, title, did),
        "lookupTrackURL");
    QList<RockskyScrobble> scrobbles;
    try {
        HttpRequestOptions options;
        options.cancellation = cancellation;
        const QUrl url = serviceURL(xrpcBaseURL, QStringLiteral("/xrpc/app.rocksky.actor.getActorScrobbles"),
            { { QStringLiteral("did"), did }, { QStringLiteral("limit"), QStringLiteral("20") } });
        const HttpRequest request = authorised(HttpRequest::get(url), token);
        // The XRPC server has its own base URL, so it is passed along instead of using the one the
        // endpoint was built with.
        const HttpResponse response = co_await m_endpoint.send(xrpcBaseURL, request, options);
        scrobbles = decodeAnswer(response, RockskyAnswers::actorScrobbles);
    } catch (const HttpError &error) {
        rockskyLogLine(ChannelLogLevel::failure, QStringLiteral("Track URL lookup failed: ") + error.description(),
            "lookupTrackURL");
        throw RockskyError::fromHttpError(error);
    }
    rockskyLogLine(
        ChannelLogLevel::info, QStringLiteral("XRPC returned %1 scrobbles").arg(scrobbles.size()), "lookupTrackURL");

    const std::optional<RockskyScrobble> match = bestMatchingScrobble(scrobbles, artist, title, listenedAt);
    if (!match) {
        // The guard is needed because first() must not be called on an empty list.
        if (!scrobbles.isEmpty()) {
            rockskyLogLine(ChannelLogLevel::info,
                QStringLiteral("No match found. First scrobble: artist=%1, title=%2")
                    .arg(scrobbles.first().artist, scrobbles.first().title),
                "lookupTrackURL");
        }
        co_return std::nullopt;
    }
    if (!match->trackUri)
        co_return std::nullopt;
    const std::optional<QUrl> page = pageURL(*match->trackUri, webBaseURL);
    if (!page)
        co_return std::nullopt;
    // Stays empty when the picture's address is missing or refused; the page is returned all the
    // same.
    std::optional<QUrl> artwork;
    if (match->albumArt) {
        // Strict mode makes a malformed address invalid, where the default mode would try to
        // correct it.
        const QUrl candidate(*match->albumArt, QUrl::StrictMode);
        // Only web addresses: the picture is fetched and shown.
        if (isWebAddress(candidate))
            artwork = candidate;
    }
    co_return RockskyTrackLookupResult { *page, match->album, artwork };
}

} // namespace tunestead
