/*
 * Keeps, for each server, the moment before which it should not be asked again. `noteAnswer` reads
 * the wait from a 429 answer and stores its end; `waitForTurn` sleeps until that end has passed.
 * Callers therefore await their turn before a request and report the answer afterwards. The table
 * of end times is shared between calls and guarded by a mutex.
 */
#include "app/channels/web_service/rate_limit_gate.h"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tunestead {

namespace {

constexpr Duration kLongestWait = std::chrono::hours(1);

// Fractions are accepted; negative, infinite and non-numeric values give none, which lets the
// caller try another reading.
std::optional<double> secondsIn(const QByteArray &value)
{
    bool ok = false;
    const double seconds = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return seconds;
}

std::optional<QDateTime> httpDate(const QByteArray &value)
{
    const QString text = QString::fromLatin1(value.trimmed());
    // The C locale keeps day and month names English whatever the user's language.
    const QLocale c = QLocale::c();
    for (const QString &format : { QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"),
             QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'"), QStringLiteral("ddd MMM d HH:mm:ss yyyy") }) {
        QDateTime date = c.toDateTime(text, format);
        if (date.isValid()) {
            // "GMT" is matched as plain text, so the parsed value counts as local time until this
            // relabels it as UTC without shifting the clock reading.
            date.setTimeSpec(Qt::UTC);
            return date;
        }
    }
    return std::nullopt;
}

} // namespace

// A generator without a function falls back to the live date, so `m_date()` can be called without
// a check.
RateLimitGate::RateLimitGate(std::shared_ptr<Clock> clock, DateGenerator date)
    : m_clock(std::move(clock))
    , m_date(date.generate ? std::move(date) : DateGenerator::live())
{
}

QString RateLimitGate::keyFor(const QString &baseURL)
{
    QString key = baseURL.trimmed();
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}

std::optional<Duration> RateLimitGate::remainingWait(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_notBefore.constFind(keyFor(key));
    if (found == m_notBefore.constEnd())
        return std::nullopt;
    // An entry whose time has passed stays in the table and simply reads as no wait.
    const Duration remaining = *found - m_clock->now();
    if (remaining <= Duration::zero())
        return std::nullopt;
    return remaining;
}

// Key and token are taken by value because the coroutine may still need them after the caller's
// own objects are gone.
QCoro::Task<void> RateLimitGate::waitForTurn(QString key, CancellationToken token)
{
    // Several requests may have waited together; each checks again after its sleep.
    for (;;) {
        token.throwIfCancelled();
        // The lock is released when `remainingWait` returns, so it is not held during the sleep.
        const std::optional<Duration> wait = remainingWait(key);
        if (!wait)
            co_return;
        const bool slept = co_await m_clock->sleep(*wait, token);
        if (!slept)
            throw CancelledError();
    }
}

void RateLimitGate::noteAnswer(const QString &key, const HttpResponse &response)
{
    const std::optional<Duration> wait = requestedWait(response, m_date());
    if (!wait)
        return;
    std::lock_guard lock(m_mutex);
    const Duration until = m_clock->now() + *wait;
    Duration &slot = m_notBefore[keyFor(key)];
    // A later answer can lengthen the wait but not shorten it: with 40 seconds left, a new request
    // for 10 changes nothing.
    slot = std::max(slot, until);
}

std::optional<Duration> RateLimitGate::requestedWait(const HttpResponse &response, const QDateTime &now)
{
    if (response.statusCode != 429)
        return std::nullopt;
    std::optional<double> seconds;
    if (response.headers.contains("Retry-After")) {
        const QByteArray value = response.headers.value("Retry-After");
        seconds = secondsIn(value);
        // A number is tried before a date. A date already past gives 0, which still counts as an
        // answer, so the other header is not read.
        if (!seconds) {
            if (const std::optional<QDateTime> date = httpDate(value))
                seconds = std::max<double>(0, double(now.msecsTo(*date)) / 1000.0);
        }
    }
    if (!seconds && response.headers.contains("X-RateLimit-Reset-In"))
        seconds = secondsIn(response.headers.value("X-RateLimit-Reset-In"));
    if (!seconds)
        return std::nullopt;
    // Limiting the seconds before the conversion keeps a huge number from overflowing the integer.
    // Rounding up avoids asking too early: 0.0004 seconds becomes 1 millisecond, not 0.
    const Duration wait(qint64(std::ceil(std::min(*seconds, 3600.0) * 1000.0)));
    return std::min(wait, kLongestWait);
}

} // namespace tunestead
