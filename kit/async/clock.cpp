/*
 * Provides a clock driven by the event loop and one driven by hand. Both let a sleep wait on a
 * shared suspension, which is fired with true when the time is up and with false on cancellation;
 * that value becomes the sleep's answer. The manual clock keeps its sleepers in a map sorted by
 * deadline, and `advance()` steps through it, letting posted work run after each wake-up.
 */
#include "kit/async/clock.h"

#include "kit/async/suspension.h"

#include <QCoreApplication>
#include <QTimer>

#include <time.h>

namespace tunestead {

namespace {

Duration sinceBoot()
{
    timespec reading {};
    clock_gettime(CLOCK_BOOTTIME, &reading);
    // The cast drops fractions of a millisecond: 5 s and 1,999,999 ns give 5001 ms.
    return std::chrono::duration_cast<Duration>(
        std::chrono::seconds(reading.tv_sec) + std::chrono::nanoseconds(reading.tv_nsec));
}

} // namespace

LiveClock::LiveClock()
    : m_origin(sinceBoot())
{
}

Duration LiveClock::now() const
{
    return sinceBoot() - m_origin;
}

QCoro::Task<bool> LiveClock::sleep(Duration duration, CancellationToken token)
{
    if (token.isCancelled())
        co_return false;
    if (duration <= Duration::zero())
        co_return true;

    auto suspension = detail::Suspension::create();
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [suspension] { suspension->fire(true); });
    timer.start(duration);
    auto subscription = token.onCancel([suspension] { suspension->fire(false); });
    const bool completed = co_await detail::Suspension::wait(suspension);
    timer.stop();
    co_return completed;
}

TestClock::TestClock(Duration start)
    : m_now(start)
{
}

TestClock::~TestClock()
{
    // Sleepers still waiting when the clock goes away end as if cancelled.
    auto sleepers = std::move(m_sleepers);
    // Walks a local map, so resumed code that touches `m_sleepers` can't disturb the loop.
    for (auto &[key, sleeper] : sleepers)
        sleeper.suspension->fire(false);
}

Duration TestClock::now() const
{
    return m_now;
}

QCoro::Task<bool> TestClock::sleep(Duration duration, CancellationToken token)
{
    if (token.isCancelled())
        co_return false;
    if (duration <= Duration::zero())
        co_return true;

    auto suspension = detail::Suspension::create();
    // Two sleeps of 50 ms begun at 100 ms get keys (150, 0) and (150, 1), so the earlier one wakes
    // first.
    const auto key = std::make_pair(m_now + duration, m_sequence++);
    m_sleepers.emplace(key, Sleeper{suspension});
    auto subscription = token.onCancel([this, suspension, key] {
        m_sleepers.erase(key);
        suspension->fire(false);
    });
    const bool completed = co_await detail::Suspension::wait(suspension);
    co_return completed;
}

void TestClock::advance(Duration by)
{
    const Duration target = m_now + by;
    while (!m_sleepers.empty()) {
        auto first = m_sleepers.begin();
        if (first->first.first > target)
            break;
        // Time moves to the deadline before the sleeper resumes. With deadlines 10 and 30,
        // `advance(20)` wakes the first at 10; if it then sleeps 5 more, that deadline of 15 is
        // still served before time ends at 20.
        m_now = std::max(m_now, first->first.first);
        // Copied out because the erase destroys the map entry.
        auto suspension = first->second.suspension;
        m_sleepers.erase(first);
        suspension->fire(true);
        drainPostedWork();
    }
    m_now = std::max(m_now, target);
    drainPostedWork();
}

void TestClock::run(Duration limit)
{
    const Duration end = m_now + limit;
    while (auto next = nextDeadline()) {
        if (*next > end)
            break;
        // Goes exactly to the next deadline. Time stays at the last one reached: `run(100)` from 0
        // with a single sleeper at 150 moves nothing.
        advance(*next - m_now);
    }
}

int TestClock::sleeperCount() const
{
    return int(m_sleepers.size());
}

std::optional<Duration> TestClock::nextDeadline() const
{
    if (m_sleepers.empty())
        return std::nullopt;
    return m_sleepers.begin()->first.first;
}

void TestClock::drainPostedWork()
{
    // Handling one event may post another, hence several rounds; the fixed count ends the loop
    // even if work keeps posting more.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace tunestead
