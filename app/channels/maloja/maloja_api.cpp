/*
 * Posts one scrobble as JSON to a Maloja server and reports the outcome as a normal return or a
 * thrown MalojaError. Transport and HTTP failures are mapped first; an answer that gets through is
 * then checked for being a web page, decoded strictly, and, if that fails, searched for its
 * "status" alone. Calls share the endpoint and the retry policy, while address, key and payload
 * belong to the single call.
 */
#include "app/channels/maloja/maloja_api.h"

#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/json_fields.h"
#include "app/channels/web_service/web_service_support.h"
#include "kit/http/http_response.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcMalojaAPI, TUNESTEAD_BUNDLE_ID ".MalojaAPI")

void logLine(ChannelLogLevel level, const QString &message)
{
    // The method name is fixed, so lines logged from any other method would also carry
    // "submitScrobble".
    writeChannelLog(lcMalojaAPI, level, message, "submitScrobble");
}

// The shape of "error" and of each entry in "warnings". Either text may be absent.
struct MalojaIssue
{
    std::optional<QString> type;
    std::optional<QString> desc;
};

struct MalojaScrobbleResponse
{
    std::optional<QString> status;
    std::optional<MalojaIssue> error;
    std::optional<QString> desc;
};

MalojaIssue issueFrom(const QJsonObject &object)
{
    return { JsonFields::optionalString(object, QStringLiteral("type")),
        JsonFields::optionalString(object, QStringLiteral("desc")) };
}

// Throws WireFormatError when the body is not JSON or a part has the wrong shape; submitScrobble()
// catches it and falls back to statedStatus().
MalojaScrobbleResponse decodeResponse(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonAnswer(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw WireFormatError(QStringLiteral("the answer is not JSON"));
    const QJsonObject object = JsonFields::object(document);
    MalojaScrobbleResponse response;
    response.status = JsonFields::optionalString(object, QStringLiteral("status"));
    if (const std::optional<QJsonObject> error = JsonFields::optionalObject(object, QStringLiteral("error")))
        response.error = issueFrom(*error);
    if (const std::optional<QJsonArray> warnings = JsonFields::optionalArray(object, QStringLiteral("warnings"))) {
        // The decoded warnings are dropped; the call is there for its check. An entry that is not
        // an object, as in "warnings":[1], makes the whole decoding fail.
        for (const QJsonValue &warning : *warnings)
            issueFrom(JsonFields::object(warning, QStringLiteral("warnings")));
    }
    response.desc = JsonFields::optionalString(object, QStringLiteral("desc"));
    return response;
}

/// The "status" text of an answer that is a JSON object, whatever the rest of it holds.
std::optional<QString> statedStatus(const QByteArray &body)
{
    // An unreadable body or a JSON array yields an empty object here, and so no status. A status
    // that is not a string counts as absent too.
    const QJsonValue status = parseJsonAnswer(body).object().value(QStringLiteral("status"));
    return status.isString() ? std::optional(status.toString()) : std::nullopt;
}

/// The error a refusing answer stands for.
MalojaError refusal(const MalojaScrobbleResponse &response)
{
    // The inner "desc" wins over the top-level one, and the fixed text remains when neither is
    // there.
    QString message = QStringLiteral("Unknown error");
    if (response.error && response.error->desc)
        message = *response.error->desc;
    else if (response.desc)
        message = *response.desc;
    // Only the type decides whether the key is at fault, by substring in any case: "AuThFailed"
    // and "invalid_KEY" both match. The message found above is then not used.
    const QString kind = response.error ? response.error->type.value_or(QString()) : QString();
    if (kind.contains(u"auth", Qt::CaseInsensitive) || kind.contains(u"key", Qt::CaseInsensitive))
        return MalojaError::invalidApiKey();
    // Code 0 sets a refusal inside a 2xx answer apart from errors that carry an HTTP status.
    return MalojaError::apiError(0, message);
}

} // namespace

QByteArray MalojaScrobblePayload::requestBody(const QString &apiKey) const
{
    QJsonObject object { { QStringLiteral("key"), apiKey },
        { QStringLiteral("artists"), QJsonArray::fromStringList(artists) }, { QStringLiteral("title"), title } };
    // An absent value leaves its key out of the body; it is not sent as null.
    if (album)
        object.insert(QStringLiteral("album"), *album);
    if (length)
        object.insert(QStringLiteral("length"), *length);
    if (time)
        object.insert(QStringLiteral("time"), *time);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

MalojaAPI::MalojaAPI(std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate, JitterSource jitter)
    : m_endpoint(QString(), std::move(clock), std::move(gate))
    , m_submissionRetrier(JitteredRetryPolicy::background(ServiceEndpoint::retryableStatusCodes(), std::move(jitter)))
{
}

// The arguments are taken by value because the coroutine still needs them after it has suspended,
// when the caller's own strings may be gone.
QCoro::Task<void> MalojaAPI::submitScrobble(
    QString baseURL, QString apiKey, MalojaScrobblePayload payload, CancellationToken cancellation)
{
    const QByteArray body = payload.requestBody(apiKey);
    logLine(ChannelLogLevel::info, QStringLiteral("Submitting scrobble to ") + loggableURL(baseURL));
    HttpResponse response;
    try {
        HttpRequestOptions options;
        // Without jitter, a server that keeps answering 503 gets five requests, with waits of 3,
        // 6, 12 and 24 seconds between them.
        options.retryPolicy = m_submissionRetrier;
        options.cancellation = cancellation;
        const HttpRequest request = HttpRequest::post(serviceURL(baseURL, QStringLiteral("/apis/mlj_1/newscrobble")),
            QByteArrayLiteral("application/json"), body);
        response = co_await m_endpoint.send(baseURL, request, options);
    } catch (const HttpError &error) {
        // Callers get a MalojaError in place of the HttpError. Exceptions of other types pass
        // through unchanged.
        const MalojaError mapped = MalojaError::fromHttpError(error);
        logLine(ChannelLogLevel::failure, QStringLiteral("Scrobble submission failed: ") + mapped.plainForm());
        throw mapped;
    }

    // A 2xx is the server's acceptance unless its body states an error or is a web page (the
    // address is not Maloja's API): sending the scrobble again would only make a double.
    if (isWebPageAnswer(response)) {
        const MalojaError failure = MalojaError::webPageAnswer(answerSummary(response));
        logLine(ChannelLogLevel::failure, QStringLiteral("Scrobble submission failed: ") + failure.plainForm());
        throw failure;
    }
    MalojaScrobbleResponse answer;
    bool decoded = true;
    try {
        answer = decodeResponse(response.body);
    } catch (const WireFormatError &) {
        decoded = false;
        // The strict decoding may have failed on a side field, so a stated error must still be
        // found: {"status":"error","warnings":[1]} is a refusal, though its details are lost and
        // the message is "Unknown error".
        answer.status = statedStatus(response.body);
    }
    // The comparison is exact, so "Error" with a capital is no refusal and counts as delivered.
    if (answer.status == u"error" || answer.status == u"failure") {
        const MalojaError failure = refusal(answer);
        logLine(ChannelLogLevel::failure, QStringLiteral("Scrobble submission failed: ") + failure.plainForm());
        throw failure;
    }
    if (!decoded || answer.status != u"success") {
        logLine(ChannelLogLevel::warning,
            QStringLiteral("Unexpected answer to the scrobble, counted as delivered: ") + answerSummary(response));
    }
    logLine(ChannelLogLevel::info, QStringLiteral("Scrobble submitted to ") + loggableURL(baseURL));
}

} // namespace tunestead
