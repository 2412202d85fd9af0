/*
 * Passes a single lock from holder to holder in the order of asking. `acquire` takes it at once
 * when it is free, and otherwise queues a suspension that either `release` or the cancellation
 * token fires. The lock and its holders share the state, so a holder can still release after the
 * lock object is gone.
 */
#include "app/channels/files/export_file_lock.h"

#include "kit/async/suspension.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace tunestead {

struct ExportFileLock::Holder::State
{
    std::mutex mutex;
    bool held = false;
    std::deque<std::shared_ptr<detail::Suspension>> waiters;

    void release()
    {
        std::unique_lock lock(mutex);
        while (!waiters.empty()) {
            std::shared_ptr<detail::Suspension> next = std::move(waiters.front());
            waiters.pop_front();
            // The lock passes straight on; a waiter whose token fired first has given up.
            if (next->fire(true))
                return;
        }
        // Reached only when no waiter took the lock; on a handover `held` stays true, so a
        // newcomer can't slip in ahead of the new holder.
        held = false;
    }
};

ExportFileLock::Holder::Holder(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

ExportFileLock::Holder::Holder(Holder &&other) noexcept
    : m_state(std::move(other.m_state))
{
}

ExportFileLock::Holder &ExportFileLock::Holder::operator=(Holder &&other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void ExportFileLock::Holder::reset()
{
    // Emptying m_state first makes a second reset, or the destructor after one, do nothing.
    if (const std::shared_ptr<State> state = std::exchange(m_state, nullptr))
        state->release();
}

ExportFileLock::ExportFileLock()
    : m_state(std::make_shared<Holder::State>())
{
}

QCoro::Task<ExportFileLock::Holder> ExportFileLock::acquire(CancellationToken token)
{
    const std::shared_ptr<Holder::State> state = m_state;
    token.throwIfCancelled();
    const std::shared_ptr<detail::Suspension> turn = detail::Suspension::create();
    {
        std::lock_guard lock(state->mutex);
        if (!state->held) {
            state->held = true;
            co_return Holder(state);
        }
        // Queued under the same mutex as the check of `held`; a release in between would otherwise
        // miss this waiter and leave it suspended.
        state->waiters.push_back(turn);
    }
    const CancellationSubscription subscription = token.onCancel([turn] { turn->fire(false); });
    const bool granted = co_await detail::Suspension::wait(turn);
    if (!granted) {
        std::lock_guard lock(state->mutex);
        // A release may have taken this entry off already; erase then removes nothing.
        std::erase(state->waiters, turn);
        throw CancelledError();
    }
    co_return Holder(state);
}

bool ExportFileLock::isHeld() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->held;
}

ExportFileLock &ExportFileLock::shared()
{
    static ExportFileLock lock;
    return lock;
}

} // namespace tunestead
