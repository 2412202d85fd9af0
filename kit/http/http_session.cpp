#include "kit/http/http_session.h"

#include "kit/async/suspension.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <cstring>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcHttp, TUNESTEAD_BUNDLE_ID ".HTTPSession")

constexpr int kMaxRedirects = 10;
// Data arriving restarts the time-out at most this often; the watcher re-checks the last arrival
// when it wakes, so the time-out still counts from the latest data.
constexpr Duration kRearmInterval = std::chrono::seconds(1);
} // namespace

namespace detail {
struct HttpSessionCore
{
    QNetworkAccessManager manager;
    Clock *clock = nullptr;
    Duration requestTimeout {};
    Duration wholeRequestTimeout {};
    qint64 answerLimit = HttpSession::defaultAnswerLimit;
    HttpHeaders defaultHeaders;
};
} // namespace detail

namespace {

using Core = std::shared_ptr<detail::HttpSessionCore>;

/// A request body that can be read once. The network stack resends a request on its own when the
/// connection closes before the answer starts; for a method that is not idempotent that could
/// repeat a scrobble or a post, so its body refuses to rewind and the resend fails instead.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data)
        : m_data(std::move(data))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_position + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_position >= m_data.size() && QIODevice::bytesAvailable() == 0; }
    // Rewinding is fine while nothing was handed out yet, and once the server has answered (the
    // stack rewinds for a 307 or 308 even when we follow redirects ourselves); not in between.
    bool reset() override
    {
        const auto *reply = qobject_cast<const QNetworkReply *>(parent());
        if (m_position != 0 && !(reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()))
            return false;
        m_position = 0;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, m_data.size() - m_position);
        if (count <= 0)
            return m_position >= m_data.size() ? -1 : 0;
        std::memcpy(data, m_data.constData() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_position = 0;
};

bool isIdempotent(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS"
        || method == "TRACE";
}

struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

/// One request on the wire, shared by the awaiting frame, the reply's signals and the time-out watcher.
struct Exchange
{
    Clock *clock = nullptr;
    Duration timeout {};
    /// The attempt ends at this time on the clock however steadily data arrives.
    Duration deadline {};
    QPointer<QNetworkReply> reply;
    std::shared_ptr<detail::Suspension> done = detail::Suspension::create();
    /// Wakes the time-out watcher, which then looks at the last activity again.
    CancellationSource watcherWake;
    Duration lastActivity {};
    Duration armedAt {};
    qint64 answerLimit = 0;
    /// A HEAD answer announces the length of a body it does not carry.
    bool bodyless = false;
    bool finished = false;
    bool timedOut = false;
    /// The time-out that ended it was the whole-request bound.
    bool pastDeadline = false;
    bool cancelled = false;
    bool tooLarge = false;
    QList<QSslError> sslErrors;
};

/// Aborts the reply once no data came for the time-out, or at the whole-request deadline (an
/// answer that trickles in never passes the first). Ends with the exchange, which waits for it:
/// a watcher left sleeping on a clock that does not move would outlive the request.
QCoro::Task<void> watchForTimeout(std::shared_ptr<Exchange> exchange)
{
    while (!exchange->finished) {
        const Duration now = exchange->clock->now();
        const Duration idle = exchange->lastActivity + exchange->timeout - now;
        const Duration whole = exchange->deadline - now;
        const Duration remaining = std::min(idle, whole);
        if (remaining <= Duration::zero()) {
            exchange->timedOut = true;
            exchange->pastDeadline = whole <= Duration::zero();
            if (exchange->reply)
                exchange->reply->abort();
            co_return;
        }
        exchange->watcherWake = CancellationSource();
        exchange->armedAt = exchange->clock->now();
        const CancellationToken wake = exchange->watcherWake.token();
        co_await exchange->clock->sleep(remaining, wake);
    }
}

/// Starts the time-out again from now.
void rearmTimeout(const std::shared_ptr<Exchange> &exchange)
{
    exchange->watcherWake.cancel();
}

/// Aborts the reply once its body is known to pass the limit: by its announced length, or by
/// what has arrived (the reply's read buffer holds at most one byte past the limit).
void checkAnswerSize(const std::shared_ptr<Exchange> &exchange, qint64 received)
{
    QNetworkReply *reply = exchange->reply;
    if (exchange->finished || exchange->tooLarge || !reply)
        return;
    bool announced = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
    if (received > exchange->answerLimit || (announced && !exchange->bodyless && length > exchange->answerLimit)) {
        exchange->tooLarge = true;
        reply->abort();
    }
}

QString seconds(Duration duration)
{
    return QString::number(double(duration.count()) / 1000.0);
}

/// The proxy a request to `url` goes through, as "host:port" (never its user or password); none
/// when it goes straight to the server.
std::optional<QString> proxyAddressFor(QNetworkAccessManager &manager, const QUrl &url)
{
    QList<QNetworkProxy> proxies { manager.proxy() };
    if (proxies.first().type() == QNetworkProxy::DefaultProxy) {
        const QNetworkProxyQuery query(url);
        proxies = manager.proxyFactory() ? manager.proxyFactory()->queryProxy(query)
                                         : QNetworkProxyFactory::proxyForQuery(query);
    }
    for (const QNetworkProxy &proxy : std::as_const(proxies)) {
        if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy
            && !proxy.hostName().isEmpty()) {
            const QString host = proxy.hostName().contains(u':') ? u'[' + proxy.hostName() + u']' : proxy.hostName();
            return host + u':' + QString::number(proxy.port());
        }
    }
    return std::nullopt;
}

QString byteCountText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QString::number(bytes / mebibyte) + QStringLiteral(" MB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

void noteActivity(const std::shared_ptr<Exchange> &exchange)
{
    if (exchange->finished)
        return;
    const Duration now = exchange->clock->now();
    exchange->lastActivity = now;
    if (now - exchange->armedAt >= kRearmInterval)
        rearmTimeout(exchange);
}

QNetworkRequest networkRequest(const detail::HttpSessionCore &core, const HttpRequest &request)
{
    QNetworkRequest result(request.url);
    // Redirects are ours to follow: the network stack would carry Authorization to other origins.
    result.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    HttpHeaders headers = core.defaultHeaders;
    for (const auto &[name, value] : request.headers.fields())
        headers.remove(name);
    for (const auto &[name, value] : request.headers.fields())
        headers.add(name, value);
    for (const auto &[name, value] : headers.fields()) {
        const QByteArray existing = result.rawHeader(name);
        result.setRawHeader(name, existing.isEmpty() ? value : existing + ", " + value);
    }
    return result;
}

QNetworkReply *startReply(QNetworkAccessManager &manager, QNetworkRequest networkRequest, const HttpRequest &request)
{
    const QByteArray &method = request.method;
    if (!isIdempotent(method)) {
        auto *body = new OneShotBody(request.body);
        networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, qint64(request.body.size()));
        QNetworkReply *reply = method == "POST" ? manager.post(networkRequest, body)
                                                : manager.sendCustomRequest(networkRequest, method, body);
        body->setParent(reply);
        return reply;
    }
    if (method == "GET" && request.body.isEmpty())
        return manager.get(networkRequest);
    if (method == "HEAD")
        return manager.head(networkRequest);
    if (method == "PUT")
        return manager.put(networkRequest, request.body);
    if (method == "DELETE" && request.body.isEmpty())
        return manager.deleteResource(networkRequest);
    return manager.sendCustomRequest(networkRequest, method, request.body);
}

struct Outcome
{
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;
    /// The method of the last hop (a 303 turns a POST into a GET).
    QByteArray method;
};

HttpResponse responseOf(QNetworkReply &reply, int statusCode)
{
    HttpResponse response;
    response.statusCode = statusCode;
    response.url = reply.url();
    for (const auto &[name, value] : reply.rawHeaderPairs())
        response.headers.add(name, value);
    response.body = reply.readAll();
    return response;
}

QCoro::Task<Outcome> exchange(Core core, HttpRequest request, qint64 answerLimit, CancellationToken token)
{
    token.throwIfCancelled();
    auto state = std::make_shared<Exchange>();
    state->clock = core->clock;
    state->timeout = core->requestTimeout;
    state->lastActivity = core->clock->now();
    state->deadline = state->lastActivity + core->wholeRequestTimeout;
    state->answerLimit = answerLimit;
    state->bodyless = request.method == "HEAD";

    std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        startReply(core->manager, networkRequest(*core, request), request));
    QNetworkReply *raw = reply.get();
    state->reply = raw;
    // The network stack stops reading from the socket while the buffer is full, so an endless
    // answer never piles up in memory before it is seen to be too long.
    raw->setReadBufferSize(answerLimit + 1);
    QObject::connect(raw, &QNetworkReply::finished, raw, [state] {
        state->finished = true;
        state->done->fire(true);
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [state] {
        noteActivity(state);
        checkAnswerSize(state, 0);
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [state](qint64 received, qint64) {
        noteActivity(state);
        checkAnswerSize(state, received);
    });
    // Qt holds back a progress signal that comes within 100 ms of the last one; data that arrives
    // is still data.
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [state] { noteActivity(state); });
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw, [state](qint64, qint64) { noteActivity(state); });
    QObject::connect(
        raw, &QNetworkReply::sslErrors, raw, [state](const QList<QSslError> &errors) { state->sslErrors += errors; });
    if (raw->isFinished()) {
        state->finished = true;
        state->done->fire(true);
    }
    QCoro::Task<void> watcher = watchForTimeout(state);
    auto subscription = token.onCancel([state, raw] {
        state->cancelled = true;
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort);
    });

    co_await detail::Suspension::wait(state->done);
    state->finished = true;
    subscription.reset();
    state->watcherWake.cancel();
    co_await watcher;

    Outcome outcome;
    outcome.method = request.method;
    if (state->cancelled || token.isCancelled())
        throw CancelledError();
    if (state->timedOut) {
        const QString detail = state->pastDeadline
            ? QStringLiteral("no whole answer within %1 s").arg(seconds(core->wholeRequestTimeout))
            : QStringLiteral("no data for %1 s").arg(seconds(core->requestTimeout));
        outcome.error = HttpError::transport(UrlErrorCode::timedOut, request.url, detail);
        co_return outcome;
    }
    if (state->tooLarge) {
        outcome.error = HttpError::transport(UrlErrorCode::dataLengthExceedsMaximum, request.url,
            QStringLiteral("more than ") + byteCountText(answerLimit));
        co_return outcome;
    }
    const QNetworkReply::NetworkError error = raw->error();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (error != QNetworkReply::NoError && (isTransportFailure(error) || !status.isValid())) {
        UrlErrorCode code = urlErrorFor(error, state->sslErrors);
        const std::optional<QString> proxy = proxyAddressFor(core->manager, request.url);
        // Through a proxy every connection is made to the proxy. Qt reports a plain refusal when
        // the proxy is down for an http address, and an unknown error (whose text says what the
        // socket met) for an https one, which goes through a tunnel.
        if (proxy && code == UrlErrorCode::cannotConnectToHost)
            code = UrlErrorCode::proxyConnectionRefused;
        if (proxy && code == UrlErrorCode::unknown)
            code = raw->errorString().contains(u"refused", Qt::CaseInsensitive) ? UrlErrorCode::proxyConnectionRefused
                                                                                : UrlErrorCode::proxyFailed;
        if (isCertificateFailure(code))
            outcome.error = HttpError::certificate(code, request.url, certificateProblem(state->sslErrors));
        else if (isProxyFailure(code))
            outcome.error = HttpError::proxy(code, proxy.value_or(QStringLiteral("(unnamed)")), request.url);
        else
            outcome.error = HttpError::transport(code, request.url);
        co_return outcome;
    }
    if (!status.isValid()) {
        outcome.error = HttpError::transport(UrlErrorCode::badServerResponse, request.url);
        co_return outcome;
    }
    outcome.response = responseOf(*raw, status.toInt());
    co_return outcome;
}

bool isHttpScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const int defaultA = a.scheme().toLower() == u"https" ? 443 : 80;
    const int defaultB = b.scheme().toLower() == u"https" ? 443 : 80;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultA) == b.port(defaultB);
}

/// Where a redirect leads: the request to send next, or the address it may not be followed to.
/// Neither when the answer is no usable redirect.
struct Redirect
{
    std::optional<HttpRequest> next;
    std::optional<QUrl> refusedTarget;
};

Redirect redirectOf(const HttpRequest &current, const HttpResponse &response, bool credentialed)
{
    const int status = response.statusCode;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return {};
    const QByteArray location = response.headers.value("Location");
    if (location.isEmpty())
        return {};
    const QUrl target = current.url.resolved(QUrl::fromEncoded(location));
    if (!target.isValid() || !isHttpScheme(target) || target.host().isEmpty())
        return {};
    if (current.url.scheme().toLower() == u"https" && target.scheme().toLower() != u"https") {
        qCInfo(lcHttp).noquote() << "not following a redirect from" << current.url.host() << "to plain http";
        return { std::nullopt, target };
    }
    // Also from http to https on the same host: the token went out in the clear already, and
    // the address to keep is the new one.
    if (credentialed && !sameOrigin(current.url, target)) {
        qCInfo(lcHttp).noquote() << "not following a redirect of an authenticated request from"
                                 << current.url.scheme() + u"://" + current.url.host() << "to"
                                 << target.scheme() + u"://" + target.host();
        return { std::nullopt, target };
    }

    HttpRequest next = current;
    next.url = target;
    // Only a 303 asks for a GET. Browsers turn a POST that meets a 301 or 302 into one too, but
    // a service that moved expects the same submission at the new address.
    const bool becomesGet = status == 303 && current.method != "HEAD";
    if (becomesGet) {
        next.method = QByteArrayLiteral("GET");
        next.body.clear();
        next.headers.remove("Content-Type");
        next.headers.remove("Content-Length");
    }
    if (!sameOrigin(current.url, target))
        next.headers.remove("Cookie");
    return { std::move(next), std::nullopt };
}

QCoro::Task<Outcome> attempt(Core core, HttpRequest request, bool credentialed, bool answersRedirects,
    qint64 answerLimit, CancellationToken token)
{
    for (int hop = 0;; ++hop) {
        Outcome outcome = co_await exchange(core, request, answerLimit, token);
        if (!outcome.response)
            co_return outcome;
        Redirect redirect = redirectOf(request, *outcome.response, credentialed);
        if (redirect.refusedTarget && !answersRedirects) {
            outcome.error = HttpError::moved(request.url, *redirect.refusedTarget, std::move(*outcome.response));
            outcome.response.reset();
            co_return outcome;
        }
        std::optional<HttpRequest> &next = redirect.next;
        if (!next)
            co_return outcome;
        if (hop >= kMaxRedirects) {
            Outcome tooMany;
            tooMany.method = request.method;
            tooMany.error = HttpError::transport(UrlErrorCode::httpTooManyRedirects, request.url);
            co_return tooMany;
        }
        request = std::move(*next);
    }
}

QCoro::Task<HttpResponse> sendRequest(Core core, HttpRequest request, HttpRequestOptions options)
{
    if (!request.url.isValid() || request.url.host().isEmpty())
        throw HttpError::transport(UrlErrorCode::badURL, request.url);
    if (!isHttpScheme(request.url))
        throw HttpError::transport(UrlErrorCode::unsupportedURL, request.url);
    options.cancellation.throwIfCancelled();

    const bool credentialed = options.carriesCredentials || request.headers.contains("Authorization");
    const qint64 answerLimit = std::max<qint64>(options.maxAnswerBytes.value_or(core->answerLimit), 0);
    for (unsigned retries = 0;; ++retries) {
        Outcome outcome = co_await attempt(
            core, request, credentialed, options.answersRedirects, answerLimit, options.cancellation);
        const bool failed = outcome.error || !outcome.response->isSuccess();
        if (failed && options.retryPolicy) {
            FailedAttempt failure;
            failure.method = outcome.method;
            failure.retryCount = retries;
            if (outcome.response)
                failure.statusCode = outcome.response->statusCode;
            if (outcome.error)
                failure.urlError = outcome.error->urlError();
            const RetryDecision decision = options.retryPolicy->retryDecision(failure);
            if (decision.shouldRetry) {
                qCInfo(lcHttp).noquote() << "retrying" << outcome.method << request.url.host() + request.url.path()
                                         << "in" << decision.delay << "s after"
                                         << (outcome.error
                                                    ? outcome.error->description()
                                                    : QStringLiteral("status %1").arg(failure.statusCode.value_or(0)));
                const bool waited
                    = co_await core->clock->sleep(retryDelayDuration(decision.delay), options.cancellation);
                if (!waited)
                    throw CancelledError();
                continue;
            }
        }
        if (outcome.error)
            throw *outcome.error;
        co_return std::move(*outcome.response);
    }
}

} // namespace

HttpSession::HttpSession(Duration requestTimeout, Clock &clock, qint64 answerLimit)
    : m_core(std::make_shared<detail::HttpSessionCore>())
{
    m_core->clock = &clock;
    m_core->requestTimeout = requestTimeout;
    m_core->wholeRequestTimeout = std::max(requestTimeout, wholeRequestTimeoutFor(requestTimeout));
    m_core->answerLimit = answerLimit;
    m_core->defaultHeaders = standardDefaultHeaders();
}

QCoro::Task<HttpResponse> HttpSession::send(HttpRequest request, HttpRequestOptions options) const
{
    return sendRequest(m_core, std::move(request), std::move(options));
}

Duration HttpSession::requestTimeout() const
{
    return m_core->requestTimeout;
}

Duration HttpSession::wholeRequestTimeout() const
{
    return m_core->wholeRequestTimeout;
}

Duration HttpSession::wholeRequestTimeoutFor(Duration requestTimeout)
{
    return requestTimeout * 9 / 2;
}

qint64 HttpSession::answerLimit() const
{
    return m_core->answerLimit;
}

const HttpHeaders &HttpSession::defaultHeaders() const
{
    return m_core->defaultHeaders;
}

HttpSession makeHTTPSession(Duration requestTimeout, Clock &clock)
{
    return HttpSession(requestTimeout, clock);
}

HttpHeaders standardDefaultHeaders()
{
    QStringList languages;
    for (const QString &language : QLocale::system().uiLanguages()) {
        if (language != u"C" && language != u"POSIX" && !languages.contains(language))
            languages << language;
    }
    if (languages.isEmpty())
        languages << QStringLiteral("en");
    QByteArray acceptLanguage;
    for (int i = 0; i < std::min<int>(int(languages.size()), 6); ++i) {
        if (i > 0)
            acceptLanguage += ", ";
        acceptLanguage += languages[i].toUtf8() + ";q=" + QByteArray::number(1.0 - 0.1 * i, 'f', 1);
    }
    return HttpHeaders {
        { QByteArrayLiteral("Accept-Language"), acceptLanguage },
        { QByteArrayLiteral("User-Agent"), QByteArrayLiteral(TUNESTEAD_APP_NAME "/" TUNESTEAD_VERSION " (Linux)") },
    };
}

} // namespace tunestead
