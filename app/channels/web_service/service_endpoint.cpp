#include "app/channels/web_service/service_endpoint.h"

#include <chrono>

namespace tunestead {

namespace {

constexpr Duration kRequestTimeout = std::chrono::seconds(20);

QCoro::Task<HttpResponse> sendThroughGate(HttpSession session, std::shared_ptr<RateLimitGate> gate, QString key,
    HttpRequest request, HttpRequestOptions options)
{
    co_await gate->waitForTurn(key, options.cancellation);
    HttpResponse response = co_await session.send(std::move(request), std::move(options));
    gate->noteAnswer(key, response);
    validateStatus(response);
    co_return response;
}

} // namespace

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

QCoro::Task<HttpResponse> ServiceEndpoint::send(
    const QString &baseURL, HttpRequest request, HttpRequestOptions options) const
{
    options.carriesCredentials = true;
    return sendThroughGate(m_session, m_gate, RateLimitGate::keyFor(baseURL), std::move(request), std::move(options));
}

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

bool isAcceptedSubmission(const HttpResponse &response)
{
    if (response.statusCode == 204)
        return true;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue status = document.object().value(QStringLiteral("status"));
    return status.isString() && status.toString() == u"ok";
}

} // namespace tunestead
