/*
 * Sends a web service's requests and makes sense of what comes back. Both `send` overloads go
 * through one coroutine that waits at the server's gate, sends, reports the answer to the gate and
 * only then rejects a bad status. The free functions work on the finished answer or on the
 * `HttpError` holding it: they sort the body into accepted, unexpected, stated error or web page,
 * pull out the service's own explanation, and sum up an answer for the log without quoting its
 * body.
 */
#include "app/channels/web_service/service_endpoint.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <chrono>

namespace tunestead {

namespace {

constexpr Duration kRequestTimeout = std::chrono::seconds(20);

// White space only is no page: the server took the write and said nothing.
bool isBlank(const HttpResponse &response)
{
    return response.body.trimmed().isEmpty();
}

// The parameters are taken by value because a coroutine keeps them in its own frame: references
// could dangle once it is suspended. The session and the gate are copies too, so the task does not
// depend on the endpoint living on.
QCoro::Task<HttpResponse> sendThroughGate(HttpSession session, std::shared_ptr<RateLimitGate> gate, QString key,
    HttpRequest request, HttpRequestOptions options)
{
    // Must stay ahead of the send, which moves `options` away together with its cancellation
    // token.
    co_await gate->waitForTurn(key, options.cancellation);
    HttpResponse response = co_await session.send(std::move(request), std::move(options));
    // Noted before the status is checked: `validateStatus` throws for a 429, and the gate would
    // then never learn of the wait it asks for.
    gate->noteAnswer(key, response);
    validateStatus(response);
    co_return response;
}

} // namespace

// The session and the gate are built from `m_clock`, not from the parameter, which is empty after
// the move. This relies on `m_clock` being declared before both in the class, since members are
// initialised in the order of declaration.
ServiceEndpoint::ServiceEndpoint(QString baseURL, std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate)
    : m_baseURL(std::move(baseURL))
    , m_clock(std::move(clock))
    , m_session(makeHTTPSession(kRequestTimeout, *m_clock))
    , m_gate(gate ? std::move(gate) : std::make_shared<RateLimitGate>(m_clock))
{
}

QCoro::Task<HttpResponse> ServiceEndpoint::send(HttpRequest request, HttpRequestOptions options) const
{
    options.carriesCredentials = true;
    return sendThroughGate(m_session, m_gate, RateLimitGate::keyFor(m_baseURL), std::move(request), std::move(options));
}

// `baseURL` serves only to pick the gate's key here; the request must already carry its full
// address.
QCoro::Task<HttpResponse> ServiceEndpoint::send(
    const QString &baseURL, HttpRequest request, HttpRequestOptions options) const
{
    options.carriesCredentials = true;
    return sendThroughGate(m_session, m_gate, RateLimitGate::keyFor(baseURL), std::move(request), std::move(options));
}

// 429 is not among them: a rate limit is noted by the gate, which holds back the next request to
// that server.
QSet<int> ServiceEndpoint::retryableStatusCodes()
{
    return { 408, 500, 502, 503, 504 };
}

QByteArray tokenAuthorization(const QString &token)
{
    return QByteArrayLiteral("Token ") + token.toUtf8();
}

HttpRequest authorised(HttpRequest request, const QString &token)
{
    request.headers.set(QByteArrayLiteral("Authorization"), tokenAuthorization(token));
    return request;
}

SubmissionAnswer readSubmissionAnswer(const HttpResponse &response)
{
    // Has to come before the parsing, since an empty body is a JSON parse error. A 200 with an
    // empty body does not pass here and ends as `unexpected`.
    if ((response.statusCode == 204 || response.statusCode == 205) && response.body.isEmpty())
        return SubmissionAnswer::accepted;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return isBlank(response) ? SubmissionAnswer::unexpected : SubmissionAnswer::webPage;
    if (!document.isObject())
        return SubmissionAnswer::unexpected;
    const QJsonObject object = document.object();
    const QJsonValue status = object.value(QStringLiteral("status"));
    const QJsonValue error = object.value(QStringLiteral("error"));
    // An "error" of null counts as none, but any other value, even false or 0, states an error. It
    // is tested before "ok", so {"status":"ok","error":"x"} is a stated error.
    if ((!error.isUndefined() && !error.isNull()) || (status.isString() && status.toString() == u"error"))
        return SubmissionAnswer::statedError;
    if (status.isString() && status.toString() == u"ok")
        return SubmissionAnswer::accepted;
    return SubmissionAnswer::unexpected;
}

bool isWebPageAnswer(const HttpResponse &response)
{
    if (isBlank(response))
        return false;
    QJsonParseError parseError;
    QJsonDocument::fromJson(response.body, &parseError);
    return parseError.error != QJsonParseError::NoError;
}

std::optional<QString> webPageAnswerSummary(const HttpError &error)
{
    const std::optional<HttpResponse> &response = error.response();
    // The response is tested for presence before it is dereferenced, so the order of these
    // conditions matters.
    if (error.kind() != HttpError::Kind::decoding || !response || !isWebPageAnswer(*response))
        return std::nullopt;
    return answerSummary(*response);
}

std::optional<QString> serviceReason(const HttpError &error)
{
    const std::optional<HttpResponse> &response = error.response();
    if (!response || response->body.isEmpty())
        return std::nullopt;
    const QJsonDocument document = parseJsonAnswer(response->body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject answer = document.object();
    const QJsonValue nested = answer.value(QStringLiteral("error"));
    // When "error" is a plain string or absent this is an empty object; its look-ups below then
    // give undefined values, which the loop skips.
    const QJsonObject inner = nested.toObject();
    // The most telling member first: an error code such as "invalid_grant" says less than the text beside it.
    const QList<QJsonValue> candidates { answer.value(QStringLiteral("message")),
        answer.value(QStringLiteral("error_description")), inner.value(QStringLiteral("message")),
        inner.value(QStringLiteral("desc")), inner.value(QStringLiteral("description")), nested };
    for (const QJsonValue &candidate : candidates) {
        if (!candidate.isString())
            continue;
        // Control and format characters become spaces, and `simplified` then folds each run into
        // one, so a line break between "Bad" and "key" gives "Bad key". A candidate with nothing
        // left gives way to the next.
        QString words;
        for (const QChar c : candidate.toString())
            words += c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ? QLatin1Char(' ') : c;
        words = words.simplified();
        if (words.isEmpty())
            continue;
        constexpr qsizetype kLongest = 300;
        if (words.size() > kLongest) {
            // Leaves room for the ellipsis: 301 UTF-16 units are cut to 299 plus one, 300 in all.
            // If the cut would part a surrogate pair, the whole pair goes and the result has 299.
            qsizetype cut = kLongest - 1;
            if (words.at(cut - 1).isHighSurrogate())
                --cut;
            words = words.left(cut) + QChar(0x2026);
        }
        return words;
    }
    return std::nullopt;
}

// Both values are filled in by a single `arg` call, so a "%1" inside the service's reason stays as
// it is. Maloja, 403 and "Invalid key" give "Maloja API error 403: Invalid key".
StatedRefusal statedRefusal(const QString &service, const QString &caseName, int status, const QString &reason)
{
    const QString code = QString::number(status);
    return { service + QStringLiteral(" API error %1: %2").arg(code, reason),
        caseName + QStringLiteral("(code: %1, message: %2)").arg(code, reason) };
}

QString answerSummary(const HttpResponse &response)
{
    QString summary = QStringLiteral("status %1, ").arg(response.statusCode);
    if (response.body.isEmpty())
        return summary + QStringLiteral("no body");
    summary += QStringLiteral("%1 bytes").arg(response.body.size());
    // The server's own text goes into the log only when it has the shape of a media type.
    static const QRegularExpression mediaType(QStringLiteral("^[A-Za-z0-9.+-]{1,64}/[A-Za-z0-9.+-]{1,64}$"));
    // Parameters are cut off before the check: "text/html; charset=utf-8" is logged as
    // "text/html". A missing or odd type is simply left out of the summary.
    const QString type = QString::fromLatin1(response.headers.value("Content-Type").split(';').first().trimmed());
    if (mediaType.match(type).hasMatch())
        summary += QStringLiteral(" of ") + type;
    return summary;
}

} // namespace tunestead
