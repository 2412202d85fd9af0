/*
 * Carries out each ListenBrainz operation as one exchange: build an authorised request, send it
 * through the shared endpoint, decode the answer, return the result. Token checks, reads and
 * look-ups carry no retry policy; listen submissions, feedback and deletions do. An `HttpError`
 * from sending or decoding is logged and rethrown as a `ListenBrainzError`, while other
 * exceptions, cancellation among them, pass these handlers by. Both listen submitters meet in
 * `submitListens`, which judges its answer more leniently than the other operations. The methods
 * keep no state of their own between calls, so they need no particular order.
 */
#include "app/channels/web_service/protocols/listen_brainz_api.h"

#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/json_fields.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/diagnosing/log_line.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcListenBrainzAPI, TUNESTEAD_BUNDLE_ID ".ListenBrainzAPI")

void logLine(ChannelLogLevel level, const QString &message, const char *function)
{
    // `function` is spelled out by each caller, so a line logged from inside a lambda still
    // carries the name of the method around it.
    writeChannelLog(lcListenBrainzAPI, level, message, function);
}

QByteArray contentTypeJson()
{
    return QByteArrayLiteral("application/json");
}

HttpRequest authorisedGet(const QUrl &url, const QString &token)
{
    return authorised(HttpRequest::get(url), token);
}

HttpRequest authorisedPost(const QUrl &url, const QString &token, QByteArray body)
{
    return authorised(HttpRequest::post(url, contentTypeJson(), std::move(body)), token);
}

HttpRequestOptions withRetries(const JitteredRetryPolicy &policy, CancellationToken cancellation)
{
    HttpRequestOptions options;
    options.retryPolicy = policy;
    options.cancellation = std::move(cancellation);
    return options;
}

// Leaves `retryPolicy` at its default, which means a single attempt: a feedback read answered with
// 503 fails after one request and no wait.
HttpRequestOptions once(CancellationToken cancellation)
{
    HttpRequestOptions options;
    options.cancellation = std::move(cancellation);
    return options;
}

// The track's own prefix wins. Without a track the fallback is quoted in brackets, so `msid-9`
// gives `["msid-9"] ` with a trailing space; with neither, the result is empty and the message
// starts with its own text.
QString prefixFor(const std::optional<QUuid> &trackID, const QString &fallbackIdentifier = {})
{
    if (trackID)
        return listenPrefix(*trackID);
    if (fallbackIdentifier.isEmpty())
        return {};
    return QStringLiteral("[\"") + fallbackIdentifier + QStringLiteral("] ");
}

} // namespace

// `jitter` feeds both policies and so is not moved into the first. The policies share their
// retryable status codes and differ in patience: the tests see waits of 1, 2 and 4 seconds for
// actions, but 3, 6, 12 and 24 for submissions.
ListenBrainzAPI::ListenBrainzAPI(
    QString baseURL, std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate, JitterSource jitter)
    : m_endpoint(std::move(baseURL), std::move(clock), std::move(gate))
    , m_actionRetrier(JitteredRetryPolicy::action(ServiceEndpoint::retryableStatusCodes(), jitter))
    , m_submissionRetrier(JitteredRetryPolicy::background(ServiceEndpoint::retryableStatusCodes(), jitter))
{
}

// A refused token shows up in two ways: as a 401, which `fromHttpError` maps, or as a successful
// answer whose `valid` is false, which is checked after the try block. Both reach the caller as
// `invalidToken`.
QCoro::Task<QString> ListenBrainzAPI::validateToken(QString token, CancellationToken cancellation)
{
    logLine(ChannelLogLevel::info, QStringLiteral("Validating token"), "validateToken");
    ListenBrainzAnswers::ValidateToken answer;
    try {
        const HttpRequest request = authorisedGet(m_endpoint.url(QStringLiteral("/1/validate-token")), token);
        const HttpRequestOptions options = once(cancellation);
        const HttpResponse response = co_await m_endpoint.send(request, options);
        // Decoding stays inside the try block because it fails with an `HttpError` too: an answer
        // without `valid` thus becomes a `networkError` instead of escaping unmapped.
        answer = decodeAnswer(response, ListenBrainzAnswers::validateToken);
    } catch (const HttpError &error) {
        logLine(ChannelLogLevel::failure, QStringLiteral("Token validation failed: ") + error.description(),
            "validateToken");
        throw ListenBrainzError::fromHttpError(error);
    }
    if (!answer.valid) {
        logLine(ChannelLogLevel::warning, QStringLiteral("Token validation failed: token invalid"), "validateToken");
        throw ListenBrainzError::invalidToken();
    }
    // A missing name is no failure, since `valid` alone decides whether the token is accepted.
    const QString userName = answer.userName.value_or(QStringLiteral("Unknown"));
    logLine(
        ChannelLogLevel::info, QStringLiteral("Token validated successfully for user: ") + userName, "validateToken");
    co_return userName;
}

QCoro::Task<void> ListenBrainzAPI::submitListen(TrackWithContext context, QString token, CancellationToken cancellation)
{
    // The `true` makes `makeListen` include the listening time, which a playing-now notice must
    // not carry. The payload is built ahead of the await, like the body in `deleteListen`.
    ListenPayload payload { ListenPayload::ListenType::single, { makeListen(context, true) } };
    co_await submitListens(std::move(payload), std::move(token), context.listen.id, std::move(cancellation));
}

QCoro::Task<void> ListenBrainzAPI::submitNowPlaying(
    TrackWithContext context, QString token, CancellationToken cancellation)
{
    ListenPayload payload { ListenPayload::ListenType::playingNow, { makeListen(context, false) } };
    co_await submitListens(std::move(payload), std::move(token), context.listen.id, std::move(cancellation));
}

// The common path of single listens and playing-now notices; only `listenType` and the listens
// inside the payload tell them apart. As in the other coroutines here, parameters are taken by
// value, so they live in the coroutine's frame and stay valid across the await.
QCoro::Task<void> ListenBrainzAPI::submitListens(
    ListenPayload payload, QString token, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    const QString prefix = prefixFor(trackID);
    logLine(ChannelLogLevel::info,
        prefix + QStringLiteral("Submitting ") + ListenPayload::text(payload.listenType)
            + QStringLiteral(" listen(s)..."),
        "submitListens");
    // Declared outside the try block because the body is judged after it. An error thrown by that
    // check is therefore not logged a second time by the handler as a failed submission.
    HttpResponse response;
    try {
        const HttpRequest request
            = authorisedPost(m_endpoint.url(QStringLiteral("/1/submit-listens")), token, payload.toJson());
        // The policy covers answers such as 503, not 429: a rate-limited submission fails at once,
        // and the endpoint's gate holds the next request back instead.
        const HttpRequestOptions options = withRetries(m_submissionRetrier, cancellation);
        response = co_await m_endpoint.send(request, options);
    } catch (const HttpError &error) {
        const ListenBrainzError mapped = ListenBrainzError::fromHttpError(error);
        logLine(ChannelLogLevel::failure, prefix + QStringLiteral("Listen submission failed: ") + mapped.plainForm(),
            "submitListens");
        throw mapped;
    }
    // Used in place of `decodeAnswer`, which would turn a delivered listen with an unexpected body
    // into a failure and invite the caller to submit it again.
    checkSubmissionAnswer<ListenBrainzError>(response, prefix, [](ChannelLogLevel level, const QString &message) {
        logLine(level, message, "submitListens");
    });
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Listen(s) submitted"), "submitListens");
}

QCoro::Task<void> ListenBrainzAPI::submitFeedback(
    FeedbackPayload feedback, QString token, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    // This choice affects the log only: the MBID is preferred and the MSID stands in when it is
    // empty. The request body is built from the whole payload.
    const QString prefix
        = prefixFor(trackID, feedback.recordingMBID.isEmpty() ? feedback.recordingMSID : feedback.recordingMBID);
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Submitting feedback: ") + QString::number(feedback.score),
        "submitFeedback");
    const QByteArray body = feedback.toJson();
    try {
        const HttpRequest request
            = authorisedPost(m_endpoint.url(QStringLiteral("/1/feedback/recording-feedback")), token, body);
        const HttpRequestOptions options = withRetries(m_actionRetrier, cancellation);
        const HttpResponse response = co_await m_endpoint.send(request, options);
        // The decoded value is dropped; the call is there for its exception. A successful answer
        // of `{}`, which lacks a status, fails the operation.
        decodeAnswer(response, ListenBrainzAnswers::status);
    } catch (const HttpError &error) {
        const ListenBrainzError mapped = ListenBrainzError::fromHttpError(error);
        logLine(ChannelLogLevel::warning, prefix + QStringLiteral("Feedback submission failed: ") + mapped.plainForm(),
            "submitFeedback");
        throw mapped;
    }
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Feedback submitted"), "submitFeedback");
}

QCoro::Task<std::optional<qint64>> ListenBrainzAPI::getFeedback(QString username, QString recordingMBID, QString token,
    std::optional<QUuid> trackID, CancellationToken cancellation)
{
    const QString prefix = prefixFor(trackID, recordingMBID);
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Getting feedback from user ") + username, "getFeedback");
    std::optional<qint64> score;
    try {
        // The user name must be encoded as a single segment: `a b/c` becomes `a%20b%2Fc`, where a
        // bare slash would split the path and address something else.
        const QUrl url = m_endpoint.url(QStringLiteral("/1/feedback/user/") + encodedPathSegment(username)
                + QStringLiteral("/get-feedback-for-recordings"),
            { { QStringLiteral("recording_mbids"), recordingMBID } });
        const HttpRequest request = authorisedGet(url, token);
        const HttpRequestOptions options = once(cancellation);
        const HttpResponse response = co_await m_endpoint.send(request, options);
        score = decodeAnswer(response, ListenBrainzAnswers::firstFeedbackScore);
    } catch (const HttpError &error) {
        // Has to come before the general mapping, which would turn a 404 into an `apiError`. Here
        // it means that no feedback exists, the same result as an empty feedback list.
        if (error.kind() == HttpError::Kind::unacceptableStatus && error.statusCode() == 404) {
            logLine(ChannelLogLevel::info, prefix + QStringLiteral("No feedback found (404)"), "getFeedback");
            co_return std::nullopt;
        }
        logLine(ChannelLogLevel::failure, prefix + QStringLiteral("Get feedback failed: ") + error.description(),
            "getFeedback");
        throw ListenBrainzError::fromHttpError(error);
    }
    logLine(ChannelLogLevel::info,
        prefix + QStringLiteral("Got feedback: ") + (score ? QString::number(*score) : QStringLiteral("none")),
        "getFeedback");
    co_return score;
}

QCoro::Task<QList<ListenInfo>> ListenBrainzAPI::fetchRecentListens(QString username, qint64 minTimestamp,
    qint64 maxTimestamp, qint64 count, QString token, CancellationToken cancellation)
{
    logLine(ChannelLogLevel::info,
        QStringLiteral("Fetching recent listens for %1, ts range: %2-%3")
            .arg(username, QString::number(minTimestamp), QString::number(maxTimestamp)),
        "fetchRecentListens");
    QList<ListenInfo> listens;
    try {
        // Both time bounds go out as given and nothing is filtered afterwards, so the service
        // decides whether a listen exactly on a bound belongs to the result.
        const QUrl url
            = m_endpoint.url(QStringLiteral("/1/user/") + encodedPathSegment(username) + QStringLiteral("/listens"),
                { { QStringLiteral("count"), QString::number(count) },
                    { QStringLiteral("max_ts"), QString::number(maxTimestamp) },
                    { QStringLiteral("min_ts"), QString::number(minTimestamp) } });
        const HttpRequest request = authorisedGet(url, token);
        const HttpRequestOptions options = once(cancellation);
        const HttpResponse response = co_await m_endpoint.send(request, options);
        // The list is decoded as a whole: a single listen without its MSID fails the fetch, and
        // the caller gets no partial result.
        listens = decodeAnswer(response, ListenBrainzAnswers::listens);
    } catch (const HttpError &error) {
        logLine(ChannelLogLevel::failure, QStringLiteral("Fetch recent listens failed: ") + error.description(),
            "fetchRecentListens");
        throw ListenBrainzError::fromHttpError(error);
    }
    logLine(ChannelLogLevel::info, QStringLiteral("Fetched %1 listens").arg(listens.size()), "fetchRecentListens");
    co_return listens;
}

QCoro::Task<void> ListenBrainzAPI::deleteListen(qint64 listenedAt, QString recordingMSID, QString token,
    std::optional<QUuid> trackID, CancellationToken cancellation)
{
    const QString prefix = prefixFor(trackID, recordingMSID);
    logLine(ChannelLogLevel::info,
        prefix + QStringLiteral("Deleting listen at %1 with MSID %2").arg(QString::number(listenedAt), recordingMSID),
        "deleteListen");
    // Built before the await: GCC 12 destroys a braced temporary inside `co_await` twice.
    const QByteArray body = DeleteListenPayload { listenedAt, recordingMSID }.toJson();
    try {
        const HttpRequest request = authorisedPost(m_endpoint.url(QStringLiteral("/1/delete-listen")), token, body);
        const HttpRequestOptions options = withRetries(m_actionRetrier, cancellation);
        const HttpResponse response = co_await m_endpoint.send(request, options);
        // Stricter than for submitted listens: an empty body counts as a failure here, even with a
        // successful status.
        decodeAnswer(response, ListenBrainzAnswers::status);
    } catch (const HttpError &error) {
        const ListenBrainzError mapped = ListenBrainzError::fromHttpError(error);
        logLine(ChannelLogLevel::warning, prefix + QStringLiteral("Delete listen failed: ") + mapped.plainForm(),
            "deleteListen");
        throw mapped;
    }
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Listen deleted"), "deleteListen");
}

QCoro::Task<std::optional<MetadataLookupResult>> ListenBrainzAPI::metadataLookup(
    QString artist, QString title, QString token, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    const QString prefix = prefixFor(trackID);
    logLine(ChannelLogLevel::info,
        prefix + QStringLiteral("Looking up metadata for ") + artist + QStringLiteral(" \u2013 ") + title,
        "metadataLookup");
    std::optional<MetadataLookupResult> result;
    try {
        // The values are passed raw and leave percent-encoded: `A+B & C` is sent as
        // `A%2BB%20%26%20C`, so neither the plus nor the ampersand can be misread as query syntax.
        const QUrl url = m_endpoint.url(QStringLiteral("/1/metadata/lookup/"),
            { { QStringLiteral("artist_name"), artist }, { QStringLiteral("recording_name"), title } });
        const HttpRequest request = authorisedGet(url, token);
        const HttpRequestOptions options = once(cancellation);
        const HttpResponse response = co_await m_endpoint.send(request, options);
        result = decodeAnswer(response, ListenBrainzAnswers::metadataLookup);
    } catch (const HttpError &error) {
        logLine(ChannelLogLevel::warning, prefix + QStringLiteral("Metadata lookup failed: ") + error.description(),
            "metadataLookup");
        throw ListenBrainzError::fromHttpError(error);
    }
    // No match means that the answer had no recording MBID, even if it named a release. An MBID
    // that is present but empty still counts as a result. Unlike in `getFeedback`, a 404 is an
    // error.
    if (!result) {
        logLine(ChannelLogLevel::info, prefix + QStringLiteral("No metadata match found"), "metadataLookup");
        co_return std::nullopt;
    }
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Metadata lookup found MBID: ") + result->recordingMBID,
        "metadataLookup");
    co_return result;
}

} // namespace tunestead
