#pragma once

#include <QAbstractEventDispatcher>
#include <QThread>

#include <coroutine>
#include <memory>
#include <mutex>

namespace tunestead::detail {

/// One-shot resumption point for one awaiting coroutine. `fire()` may come before or after the
/// coroutine suspends and from any thread. The coroutine always resumes from its own thread's
/// event loop, never inline: `fire()` is often called from inside another coroutine (a race
/// cancelling its loser, a timer cancelling a wait), and resuming there would let frames end
/// while a caller up the stack still runs in them.
class Suspension
{
public:
    static std::shared_ptr<Suspension> create() { return std::make_shared<Suspension>(); }

    /// Resumes the waiter with `value`; false when it was already fired.
    bool fire(bool value)
    {
        std::coroutine_handle<> handle;
        QThread *thread = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_fired)
                return false;
            m_fired = true;
            m_value = value;
            handle = m_handle;
            thread = m_thread;
            m_handle = {};
        }
        if (!handle)
            return true;
        if (auto *dispatcher = QAbstractEventDispatcher::instance(thread))
            QMetaObject::invokeMethod(dispatcher, [handle] { handle.resume(); }, Qt::QueuedConnection);
        return true;
    }

    bool isFired() const
    {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

    struct Awaiter
    {
        std::shared_ptr<Suspension> self;
        bool await_ready() const noexcept { return self->isFired(); }
        bool await_suspend(std::coroutine_handle<> handle) noexcept
        {
            std::lock_guard lock(self->m_mutex);
            if (self->m_fired)
                return false;
            self->m_handle = handle;
            self->m_thread = QThread::currentThread();
            return true;
        }
        bool await_resume() const noexcept
        {
            std::lock_guard lock(self->m_mutex);
            return self->m_value;
        }
    };

    /// Awaitable that yields the fired value.
    static Awaiter wait(std::shared_ptr<Suspension> suspension) { return Awaiter{std::move(suspension)}; }

private:
    mutable std::mutex m_mutex;
    bool m_fired = false;
    bool m_value = false;
    std::coroutine_handle<> m_handle;
    QThread *m_thread = nullptr;
};

} // namespace tunestead::detail
