#pragma once

#include "kit/async/clock.h"
#include "kit/http/http_error.h"

#include <QByteArray>
#include <QSet>

#include <functional>
#include <optional>

namespace tunestead {

/// Draws U uniformly from the closed interval [-1, 1].
using JitterSource = std::function<double()>;

/// The system's random source: 53 random bits mapped onto [-1, 1].
double systemJitter();

/// A request that failed, as the retry decision sees it.
struct FailedAttempt
{
    /// The method of the latest attempt.
    QByteArray method;
    /// Retries so far: 0 after the first failure.
    unsigned retryCount = 0;
    /// The status the server answered, when it answered.
    std::optional<int> statusCode;
    /// The transport failure, when there was one.
    std::optional<UrlErrorCode> urlError;
};

struct RetryDecision
{
    bool shouldRetry = false;
    /// Seconds to wait before the retry.
    double delay = 0;

    static RetryDecision doNotRetry() { return {}; }
    static RetryDecision retryAfter(double seconds) { return { true, seconds }; }
};

/// Retry policy for single HTTP requests: exponential backoff (base 2) capped at `maxDelay`, then
/// jittered by +/- `jitterFactor`. Immutable; one policy is shared by all requests of a client.
///
/// A POST is retried after a transport failure only when the request provably never reached the
/// server (the connection was refused, the host was not found, the TLS handshake failed): after a
/// time-out or a connection lost mid-answer the server may have acted on it, and a scrobble or a
/// post must never be sent twice. An answered retryable status is retried for every method.
class JitteredRetryPolicy
{
public:
    JitteredRetryPolicy(unsigned retryLimit, double exponentialBackoffScale, double jitterFactor, double maxDelay,
        QSet<int> retryableHTTPStatusCodes, JitterSource jitter = {});

    /// For operations the user started: 3 retries after about 1, 2 and 4 seconds.
    static JitteredRetryPolicy action(QSet<int> retryableStatusCodes, JitterSource jitter = {});
    /// For background work, submissions and look-ups: 4 retries after about 3, 6, 12 and 24 seconds.
    static JitteredRetryPolicy background(QSet<int> retryableStatusCodes, JitterSource jitter = {});

    /// DELETE, GET, HEAD, OPTIONS, PUT, TRACE and POST.
    static QSet<QByteArray> standardRetryableMethods();
    /// The eighteen transport failures worth another attempt.
    static QSet<UrlErrorCode> standardRetryableUrlErrorCodes();
    /// Transport failures that prove the request never reached the server.
    static bool neverReachedServer(UrlErrorCode code);

    RetryDecision retryDecision(const FailedAttempt &attempt) const;
    bool isRetryable(const FailedAttempt &attempt) const;
    /// The jittered delay in seconds before retry number `retryCount + 1`.
    double delay(unsigned retryCount) const;

    unsigned retryLimit() const { return m_retryLimit; }
    unsigned exponentialBackoffBase() const { return m_backoffBase; }
    double exponentialBackoffScale() const { return m_backoffScale; }
    double jitterFactor() const { return m_jitterFactor; }
    double maxDelay() const { return m_maxDelay; }
    const QSet<QByteArray> &retryableHTTPMethods() const { return m_retryableMethods; }
    const QSet<int> &retryableHTTPStatusCodes() const { return m_retryableStatusCodes; }
    const QSet<UrlErrorCode> &retryableURLErrorCodes() const { return m_retryableUrlErrorCodes; }

private:
    unsigned m_retryLimit;
    unsigned m_backoffBase = 2;
    double m_backoffScale;
    double m_jitterFactor;
    double m_maxDelay;
    QSet<QByteArray> m_retryableMethods;
    QSet<int> m_retryableStatusCodes;
    QSet<UrlErrorCode> m_retryableUrlErrorCodes;
    JitterSource m_jitter;
};

/// Seconds as a clock duration; negative and undefined values become zero.
Duration retryDelayDuration(double seconds);

} // namespace tunestead
