/*
 * Carries a cancel request from a source to the callbacks registered through its tokens. Sources
 * and tokens share one state, while a subscription holds it weakly together with the id of its
 * callback. Cancelling sets the flag and takes out the callbacks in one locked step, then runs
 * them unlocked. A source built from a parent token registers its own cancel as a callback on the
 * parent.
 */
#include "kit/async/cancellation.h"

#include <QtGlobal>

#include <map>
#include <mutex>
#include <vector>

namespace tunestead {

namespace detail {
struct CancellationState
{
    std::mutex mutex;
    bool cancelled = false;
    // Ids start at 1 because a subscription uses 0 for "nothing registered".
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> callbacks;
    CancellationSubscription parentLink;

    void cancel()
    {
        std::map<quint64, std::function<void()>> toRun;
        {
            std::lock_guard lock(mutex);
            if (cancelled)
                return;
            cancelled = true;
            toRun.swap(callbacks);
        }
        // Run outside the lock: a callback may resume a coroutine that registers
        // or drops subscriptions on this very state.
        for (auto &[id, callback] : toRun)
            callback();
    }
};
} // namespace detail

CancellationSubscription::CancellationSubscription(std::weak_ptr<detail::CancellationState> state, quint64 id)
    : m_state(std::move(state))
    , m_id(id)
{
}

CancellationSubscription::CancellationSubscription(CancellationSubscription &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(other.m_id)
{
    other.m_id = 0;
}

CancellationSubscription &CancellationSubscription::operator=(CancellationSubscription &&other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

CancellationSubscription::~CancellationSubscription()
{
    reset();
}

void CancellationSubscription::reset()
{
    if (m_id == 0)
        return;
    if (auto state = m_state.lock()) {
        std::lock_guard lock(state->mutex);
        // After a cancel the map has been emptied, and erasing an absent id does nothing.
        state->callbacks.erase(m_id);
    }
    m_state.reset();
    m_id = 0;
}

bool CancellationToken::isCancelled() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

CancellationSubscription CancellationToken::onCancel(std::function<void()> callback) const
{
    if (!m_state)
        return {};
    {
        std::lock_guard lock(m_state->mutex);
        // Checked under the lock that `cancel()` takes, so a callback is either stored before the
        // swap or run below; it can't fall between the two.
        if (!m_state->cancelled) {
            const quint64 id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(callback));
            return CancellationSubscription(m_state, id);
        }
    }
    callback();
    return {};
}

CancellationSource::CancellationSource()
    : m_state(std::make_shared<detail::CancellationState>())
{
}

CancellationSource::CancellationSource(const CancellationToken &parent)
    : CancellationSource()
{
    // The parent's map stores this lambda, so a strong pointer would keep the child state alive
    // after its source and tokens are gone.
    std::weak_ptr<detail::CancellationState> weak = m_state;
    auto link = parent.onCancel([weak] {
        if (auto state = weak.lock())
            state->cancel();
    });
    // Locked only after `onCancel` returns: with a parent already cancelled, the lambda runs at
    // once and takes this same non-recursive mutex.
    std::lock_guard lock(m_state->mutex);
    m_state->parentLink = std::move(link);
}

CancellationToken CancellationSource::token() const
{
    return CancellationToken(m_state);
}

void CancellationSource::cancel() const
{
    m_state->cancel();
}

bool CancellationSource::isCancelled() const
{
    return token().isCancelled();
}

} // namespace tunestead
