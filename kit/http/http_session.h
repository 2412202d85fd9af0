#pragma once

#include "kit/async/clock.h"
#include "kit/http/http_error.h"
#include "kit/http/http_request.h"
#include "kit/http/http_response.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tunestead {

namespace detail {
struct HttpSessionCore;
}

/// The HTTP session a web-service client creates once and keeps. A cheap handle: copies share one
/// connection pool. Use it from the thread that created it (the GUI thread).
///
/// `send()` answers every HTTP status as a response (after the retries its policy allows) and
/// throws `HttpError` for transport failures (a time-out is `UrlErrorCode::timedOut`), and
/// `CancelledError` when the request's token was cancelled. Redirects (301, 302, 303, 307, 308)
/// are followed up to 10 hops, never from https to http; a request with an Authorization header
/// or `carriesCredentials` follows them within its own origin only. Only a 303 turns the request
/// into a GET; the others keep its method and body. A redirect the request may not follow fails
/// with `UrlErrorCode::serverMoved`, naming the new address (unless `answersRedirects`); one
/// without a usable Location comes back as the 3xx response.
///
/// An attempt ends with `UrlErrorCode::timedOut` after `requestTimeout()` without data, and at
/// the latest after `wholeRequestTimeout()`, however steadily the data trickles in.
///
/// No answer body longer than `answerLimit()` (or the request's `maxAnswerBytes`) is held in
/// memory: reading stops there and the send throws `HttpError` with
/// `UrlErrorCode::dataLengthExceedsMaximum`, which is never retried.
class HttpSession
{
public:
    /// The answer limit of a session unless it is given another.
    static constexpr qint64 defaultAnswerLimit = 4 * 1024 * 1024;

    HttpSession(Duration requestTimeout, Clock &clock, qint64 answerLimit = defaultAnswerLimit);

    QCoro::Task<HttpResponse> send(HttpRequest request, HttpRequestOptions options = {}) const;

    /// The longest wait for more data on one attempt; each byte that arrives starts it again.
    Duration requestTimeout() const;
    /// The longest one attempt may take in all (4.5 times the request time-out: 90 s for 20 s).
    Duration wholeRequestTimeout() const;
    static Duration wholeRequestTimeoutFor(Duration requestTimeout);
    /// The longest answer body a request reads unless it sets its own limit.
    qint64 answerLimit() const;
    /// Accept-Language and User-Agent. Accept-Encoding is added by the network stack, which then
    /// also decodes the body.
    const HttpHeaders &defaultHeaders() const;

private:
    std::shared_ptr<detail::HttpSessionCore> m_core;
};

/// The session of a web-service client; every client passes 20 seconds. Time-outs and the waits
/// between retries run on `clock`, which must outlive the session and its requests.
HttpSession makeHTTPSession(Duration requestTimeout, Clock &clock);

/// The default headers every session sends.
HttpHeaders standardDefaultHeaders();

} // namespace tunestead
