/*
 * Decides whether a failed HTTP request is sent again and how long to wait first. The decision
 * checks the retry limit, then whether the failure itself qualifies, and only then draws a
 * jittered, capped exponential delay in seconds. A separate free function converts such seconds to
 * a clock duration. The policy's settings are fixed at construction, so a decision varies only
 * with the attempt and the jitter source.
 */
#include "kit/http/jittered_retry_policy.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace tunestead {

double systemJitter()
{
    constexpr quint64 maxValue = (quint64(1) << 53) - 1;
    // Dropping 11 of 64 bits leaves 53, which a double holds exactly, so 0 maps to -1.0 and
    // maxValue to exactly 1.0.
    const quint64 bits = QRandomGenerator::system()->generate64() >> 11;
    return -1.0 + 2.0 * double(bits) / double(maxValue);
}

// An empty jitter source is replaced by systemJitter, so delay() can call it without a check.
JitteredRetryPolicy::JitteredRetryPolicy(unsigned retryLimit, double exponentialBackoffScale, double jitterFactor,
    double maxDelay, QSet<int> retryableHTTPStatusCodes, JitterSource jitter)
    : m_retryLimit(retryLimit)
    , m_backoffScale(exponentialBackoffScale)
    , m_jitterFactor(jitterFactor)
    , m_maxDelay(maxDelay)
    , m_retryableMethods(standardRetryableMethods())
    , m_retryableStatusCodes(std::move(retryableHTTPStatusCodes))
    , m_retryableUrlErrorCodes(standardRetryableUrlErrorCodes())
    , m_jitter(jitter ? std::move(jitter) : JitterSource(systemJitter))
{
}

JitteredRetryPolicy JitteredRetryPolicy::action(QSet<int> retryableStatusCodes, JitterSource jitter)
{
    return JitteredRetryPolicy(3, 1.0, 0.2, 10.0, std::move(retryableStatusCodes), std::move(jitter));
}

JitteredRetryPolicy JitteredRetryPolicy::background(QSet<int> retryableStatusCodes, JitterSource jitter)
{
    return JitteredRetryPolicy(4, 3.0, 0.2, 30.0, std::move(retryableStatusCodes), std::move(jitter));
}

QSet<QByteArray> JitteredRetryPolicy::standardRetryableMethods()
{
    return { "DELETE", "GET", "HEAD", "OPTIONS", "PUT", "TRACE", "POST" };
}

QSet<UrlErrorCode> JitteredRetryPolicy::standardRetryableUrlErrorCodes()
{
    using C = UrlErrorCode;
    return { C::backgroundSessionInUseByAnotherProcess, C::backgroundSessionWasDisconnected, C::badServerResponse,
        C::callIsActive, C::cannotConnectToHost, C::cannotFindHost, C::cannotLoadFromNetwork, C::dataNotAllowed,
        C::dnsLookupFailed, C::downloadDecodingFailedMidStream, C::downloadDecodingFailedToComplete,
        C::internationalRoamingOff, C::networkConnectionLost, C::notConnectedToInternet, C::secureConnectionFailed,
        C::serverCertificateHasBadDate, C::serverCertificateNotYetValid, C::timedOut };
}

bool JitteredRetryPolicy::neverReachedServer(UrlErrorCode code)
{
    switch (code) {
    case UrlErrorCode::cannotConnectToHost:
    case UrlErrorCode::cannotFindHost:
    case UrlErrorCode::dnsLookupFailed:
    case UrlErrorCode::secureConnectionFailed:
    case UrlErrorCode::serverCertificateHasBadDate:
    case UrlErrorCode::serverCertificateNotYetValid:
        return true;
    default:
        // Here the server may already have acted on the request, as after a time-out.
        return false;
    }
}

bool JitteredRetryPolicy::isRetryable(const FailedAttempt &attempt) const
{
    if (attempt.method.isEmpty() || !m_retryableMethods.contains(attempt.method))
        return false;
    // An answered status is tested before the POST rule, so a listed status is retried for POST
    // too. An unlisted one, such as 200 with a connection lost mid-answer, falls through to the
    // transport error.
    if (attempt.statusCode && m_retryableStatusCodes.contains(*attempt.statusCode))
        return true;
    if (!attempt.urlError || !m_retryableUrlErrorCodes.contains(*attempt.urlError))
        return false;
    // Not idempotent: resend only what the server cannot have seen.
    if (attempt.method == "POST")
        return neverReachedServer(*attempt.urlError);
    return true;
}

RetryDecision JitteredRetryPolicy::retryDecision(const FailedAttempt &attempt) const
{
    // The count is of retries already made: a limit of 3 admits counts 0, 1 and 2.
    if (attempt.retryCount >= m_retryLimit)
        return RetryDecision::doNotRetry();
    if (!isRetryable(attempt))
        return RetryDecision::doNotRetry();
    return RetryDecision::retryAfter(delay(attempt.retryCount));
}

double JitteredRetryPolicy::delay(unsigned retryCount) const
{
    // The cap applies before the jitter, so a delay can exceed m_maxDelay: scale 1, count 4 gives
    // 16, capped to 10, and up to 12 with factor 0.2.
    const double base = std::min(m_maxDelay, std::pow(double(m_backoffBase), double(retryCount)) * m_backoffScale);
    const double u = m_jitter();
    const double jittered = base + m_jitterFactor * base * u;
    // NaN compares false with everything, so it needs its own test.
    if (std::isnan(jittered) || jittered < 0)
        return 0;
    return jittered;
}

Duration retryDelayDuration(double seconds)
{
    if (std::isnan(seconds) || seconds <= 0)
        return Duration::zero();
    // A year is as good as forever for one request; it keeps the conversion defined.
    constexpr double limit = 365.0 * 24 * 3600;
    // Clamping before the multiplication keeps infinity out of llround, whose result would
    // otherwise be unspecified.
    return Duration(qint64(std::llround(std::min(seconds, limit) * 1000.0)));
}

} // namespace tunestead
