#pragma once

#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/json_fields.h"
#include "app/channels/web_service/rate_limit_gate.h"
#include "app/channels/web_service/web_service_support.h"
#include "kit/async/clock.h"
#include "kit/http/http_session.h"
#include "kit/http/jittered_retry_policy.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

/// One server of a web-service client: its base URL, the HTTP session (20-second time-out) on
/// the client's clock, and the gate that holds requests back after a rate-limit answer. Cheap
/// to copy; copies share the session and the gate.
class ServiceEndpoint
{
public:
    /// `gate` may be shared by several endpoints of the same server; a new one when null.
    ServiceEndpoint(QString baseURL, std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate = {});

    const QString &baseURL() const { return m_baseURL; }
    QUrl url(const QString &path, const ServiceQuery &query = {}) const { return serviceURL(m_baseURL, path, query); }
    const HttpSession &session() const { return m_session; }
    const std::shared_ptr<RateLimitGate> &gate() const { return m_gate; }
    const std::shared_ptr<Clock> &clock() const { return m_clock; }

    /// Waits for the gate, sends, notes a rate-limit answer and throws `HttpError` for a status
    /// outside 200 to 299. Transport failures throw `HttpError`, cancellation `CancelledError`.
    QCoro::Task<HttpResponse> send(HttpRequest request, HttpRequestOptions options) const;
    /// The same for a request to another server of the service, held back under that server's `baseURL`.
    QCoro::Task<HttpResponse> send(const QString &baseURL, HttpRequest request, HttpRequestOptions options) const;

    /// The statuses both retry presets retry on: 408, 500, 502, 503 and 504.
    static QSet<int> retryableStatusCodes();

private:
    QString m_baseURL;
    std::shared_ptr<Clock> m_clock;
    HttpSession m_session;
    std::shared_ptr<RateLimitGate> m_gate;
};

/// The "Authorization: Token ..." header of the ListenBrainz-style services.
QByteArray tokenAuthorization(const QString &token);
/// `request` with that header.
HttpRequest authorised(HttpRequest request, const QString &token);

/// What a 2xx answer to a submission says. Any 2xx is the service's acceptance unless its body
/// states an error or is no JSON at all: sending the listen again would only make a double.
enum class SubmissionAnswer
{
    /// 204 or 205 without a body, or a JSON "status" of "ok".
    accepted,
    /// Accepted, in a body that is none of those (to be logged as a warning).
    unexpected,
    /// A JSON object with an "error" member or a "status" of "error".
    statedError,
    /// A web page or text (`isWebPageAnswer`): the address is not the service's API.
    webPage,
};
SubmissionAnswer readSubmissionAnswer(const HttpResponse &response);

/// Whether an answer's body is something other than JSON, such as the page a server's web app
/// or a proxy gives for any path. An empty body (white space only) is none.
bool isWebPageAnswer(const HttpResponse &response);

/// The summary (see `answerSummary`) of an HTTP failure that is a 2xx answer whose body is a web
/// page (`isWebPageAnswer`), not the service's JSON: the address is not the service's API. None
/// for every other failure, a real network failure or a rejected status among them.
std::optional<QString> webPageAnswerSummary(const HttpError &error);

/// The service's own words in the JSON body of a rejected request, as the services write them:
/// ListenBrainz `{"code":400,"error":"..."}`, Last.fm and AT Protocol `{"error":…,"message":"..."}`,
/// OAuth `{"error":"...","error_description":"..."}`, Spotify `{"error":{"message":"..."}}`,
/// Maloja `{"error":{"desc":"..."}}`. One line, control characters dropped, at most 300
/// characters; none when the body is no JSON object or holds none of these.
std::optional<QString> serviceReason(const HttpError &error);

/// A rejected status as the service explained it, for an error of `caseName` (such as
/// "serviceOffline"): the message "<service> API error <status>: <reason>" and the plain form
/// "<caseName>(code: <status>, message: <reason>)".
struct StatedRefusal
{
    QString message;
    QString plainForm;
};
StatedRefusal statedRefusal(const QString &service, const QString &caseName, int status, const QString &reason);

/// A service error's case, with its name for the log, for each meaning of a rejected status.
template<typename Kind> struct RefusalCases
{
    using Case = std::pair<Kind, QString>;
    Case offline;
    Case rateLimited;
    Case credentialsRefused;
    Case other;
    /// 403 refuses the credentials too (Maloja's answer to a wrong key).
    bool forbiddenRefusesCredentials = false;

    /// 500, 502, 503 and 504 the service offline, 429 the rate limit, 401 the credentials.
    const Case &forStatus(int status) const
    {
        switch (status) {
        case 500:
        case 502:
        case 503:
        case 504:
            return offline;
        case 429:
            return rateLimited;
        case 401:
            return credentialsRefused;
        case 403:
            return forbiddenRefusesCredentials ? credentialsRefused : other;
        default:
            return other;
        }
    }
};

/// The status, size and type of an answer, for log lines that must not quote it:
/// "status 200, 15 bytes of text/html".
QString answerSummary(const HttpResponse &response);

/// Reads a 2xx answer to a listen submission: throws `Error::invalidResponse()` when its body
/// states an error and `Error::webPageAnswer()` when it is a web page, and logs a body it does
/// not know as a warning (see `answerSummary`). `log(level, message)` writes the service's log line.
template<typename Error, typename Log>
void checkSubmissionAnswer(const HttpResponse &response, const QString &prefix, Log log)
{
    const SubmissionAnswer answer = readSubmissionAnswer(response);
    if (answer == SubmissionAnswer::statedError || answer == SubmissionAnswer::webPage) {
        const Error refused = answer == SubmissionAnswer::webPage ? Error::webPageAnswer(answerSummary(response))
                                                                  : Error::invalidResponse();
        log(ChannelLogLevel::failure, prefix + QStringLiteral("Listen submission failed: ") + refused.plainForm());
        throw refused;
    }
    if (answer == SubmissionAnswer::unexpected) {
        log(ChannelLogLevel::warning,
            prefix + QStringLiteral("Unexpected answer to the submission, counted as delivered: ")
                + answerSummary(response));
    }
}

/// Decodes a JSON answer with `decoder` (an empty body is no answer); a wrong shape
/// (`WireFormatError`) is the decoding failure of `HttpError`.
template<typename Decoder> auto decodeAnswer(const HttpResponse &response, Decoder decoder)
{
    const QJsonDocument document = decodeJson(response, {});
    try {
        return decoder(document);
    } catch (const WireFormatError &error) {
        throw HttpError::decoding(error.detail(), response);
    }
}

} // namespace tunestead
