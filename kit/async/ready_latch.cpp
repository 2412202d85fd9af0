/*
 * Lets coroutines wait for one event that, once it has happened, stays so. Each waiter queues a
 * suspension under the mutex, and whichever of open() and cancellation fires it first decides the
 * result.
 */
#include "kit/async/ready_latch.h"

#include "kit/async/suspension.h"

namespace tunestead {

struct ReadyLatch::State
{
    std::mutex mutex;
    bool open = false;
    std::deque<std::shared_ptr<detail::Suspension>> waiters;
};

ReadyLatch::ReadyLatch()
    : m_state(std::make_shared<State>())
{
}

ReadyLatch::~ReadyLatch() = default;

void ReadyLatch::open()
{
    std::deque<std::shared_ptr<detail::Suspension>> waiters;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->open)
            return;
        m_state->open = true;
        waiters.swap(m_state->waiters);
    }
    for (auto &waiter : waiters)
        waiter->fire(true);
}

bool ReadyLatch::isOpen() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->open;
}

QCoro::Task<bool> ReadyLatch::wait(CancellationToken token)
{
    // The coroutine holds its own reference, so the state outlives the latch if that is destroyed
    // during the suspension.
    auto state = m_state;
    auto suspension = detail::Suspension::create();
    {
        std::lock_guard lock(state->mutex);
        if (state->open)
            co_return true;
        state->waiters.push_back(suspension);
    }
    auto subscription = token.onCancel([suspension] { suspension->fire(false); });
    const bool opened = co_await detail::Suspension::wait(suspension);
    if (!opened) {
        std::lock_guard lock(state->mutex);
        // Only cancelled waiters remove themselves; if open() already took the list, this finds
        // nothing.
        std::erase(state->waiters, suspension);
    }
    co_return opened;
}

} // namespace tunestead
