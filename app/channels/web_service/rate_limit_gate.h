#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/async/generators.h"
#include "kit/http/http_response.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>
#include <optional>

namespace tunestead {

/// Holds back the requests to a server that answered 429 with "Retry-After" or
/// "X-RateLimit-Reset-In" until the time it asked for has passed, so the next attempt does not
/// run into the limit again. Servers are told apart by a key (their base URL). Waits run on the
/// injected clock.
class RateLimitGate
{
public:
    explicit RateLimitGate(std::shared_ptr<Clock> clock, DateGenerator date = DateGenerator::live());

    /// Returns once `key`'s server may be asked again; throws `CancelledError` when `token` fires first.
    QCoro::Task<void> waitForTurn(QString key, CancellationToken token = {});
    /// Takes note of an answer: a 429 with one of the two headers closes the gate for that long.
    void noteAnswer(const QString &key, const HttpResponse &response);
    /// How long `key`'s server is still held back; none when it is not.
    std::optional<Duration> remainingWait(const QString &key) const;

    /// The wait a 429 answer asks for ("Retry-After" in seconds or as an HTTP date, else
    /// "X-RateLimit-Reset-In" in seconds), capped at one hour; none for any other answer.
    static std::optional<Duration> requestedWait(const HttpResponse &response, const QDateTime &now);

    /// The key of a base URL: trimmed, without slashes at its end.
    static QString keyFor(const QString &baseURL);

private:
    std::shared_ptr<Clock> m_clock;
    DateGenerator m_date;
    mutable std::mutex m_mutex;
    QHash<QString, Duration> m_notBefore;
};

} // namespace tunestead
