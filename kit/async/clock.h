#pragma once

#include "kit/async/cancellation.h"

#include <QtCore/qglobal.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>

namespace tunestead {

using Duration = std::chrono::milliseconds;

namespace detail {
class Suspension;
}

/// Every wait in the system goes through an injected clock, so tests control time.
class Clock
{
public:
    virtual ~Clock() = default;

    /// A monotonic instant: time since the clock's own origin.
    virtual Duration now() const = 0;

    /// Suspends for `duration`. Answers true when the whole time passed and false when `token`
    /// was cancelled first; a cancelled sleep is not an error.
    virtual QCoro::Task<bool> sleep(Duration duration, CancellationToken token = {}) = 0;
};

/// The real clock: timers on the calling thread's event loop. `now()` keeps still when the wall
/// clock is set and goes on through a suspend (CLOCK_BOOTTIME): a song heard before and after
/// ten minutes of sleep was not heard for ten seconds.
class LiveClock : public Clock
{
public:
    LiveClock();
    Duration now() const override;
    QCoro::Task<bool> sleep(Duration duration, CancellationToken token = {}) override;

private:
    Duration m_origin;
};

/// A clock that moves only when a test says so. `advance()` resumes sleepers in deadline order
/// (ties in the order they started sleeping), each running until its next suspension, and then
/// drains work posted to the event loop.
class TestClock : public Clock
{
public:
    explicit TestClock(Duration start = Duration::zero());
    ~TestClock() override;

    Duration now() const override;
    QCoro::Task<bool> sleep(Duration duration, CancellationToken token = {}) override;

    void advance(Duration by);
    /// Advances until no sleeper is left (or `limit` has passed).
    void run(Duration limit = std::chrono::hours(24 * 365));
    int sleeperCount() const;
    /// The deadline of the next sleeper, if any.
    std::optional<Duration> nextDeadline() const;

    /// Processes posted events a few rounds, so resumed work reaches its next suspension.
    static void drainPostedWork();

private:
    struct Sleeper
    {
        std::shared_ptr<detail::Suspension> suspension;
    };
    Duration m_now;
    quint64 m_sequence = 0;
    // (deadline, sequence) keeps deadline order with ties in arrival order.
    std::map<std::pair<Duration, quint64>, Sleeper> m_sleepers;
};

} // namespace tunestead
