#pragma once

#include "kit/async/cancellation.h"
#include "kit/http/http_headers.h"
#include "kit/http/jittered_retry_policy.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace tunestead {

/// One HTTP request. Headers here win over the session's default headers.
struct HttpRequest
{
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    HttpHeaders headers;
    QByteArray body;

    static HttpRequest get(const QUrl &url);
    /// A request with a body (POST, PUT, ...) of the given content type.
    static HttpRequest withBody(
        const QByteArray &method, const QUrl &url, const QByteArray &contentType, QByteArray body);
    static HttpRequest post(const QUrl &url, const QByteArray &contentType, QByteArray body)
    {
        return withBody(QByteArrayLiteral("POST"), url, contentType, std::move(body));
    }
};

struct HttpRequestOptions
{
    /// Retries of this request; none when empty.
    std::optional<JitteredRetryPolicy> retryPolicy;
    /// Aborts the request (and any wait between attempts); the send then throws `CancelledError`.
    CancellationToken cancellation;
    /// The URL or body carries a token or a key. Like a request with an Authorization header, it
    /// then follows redirects within its own origin only.
    bool carriesCredentials = false;
    /// The longest answer body this request reads; the session's limit when empty. A longer
    /// answer is cut off and fails with `UrlErrorCode::dataLengthExceedsMaximum`.
    std::optional<qint64> maxAnswerBytes;
    /// A redirect the request may not follow comes back as the 3xx response, for a caller that
    /// checks the new address and follows it itself; otherwise the send fails with
    /// `UrlErrorCode::serverMoved`.
    bool answersRedirects = false;
};

} // namespace tunestead
