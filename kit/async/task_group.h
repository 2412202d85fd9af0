#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/ready_latch.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

namespace tunestead {

/// Structured concurrency for a set of child tasks: `waitAll()` awaits every child. Cancelling
/// the group (or its parent token) cancels every child; with `failFast`, the first child error
/// cancels the others and is rethrown once all have ended.
class TaskGroup
{
public:
    explicit TaskGroup(CancellationToken parent = {}, bool failFast = true)
        : m_state(std::make_shared<State>(parent, failFast))
    {
    }

    /// Starts a child at once with the group's token.
    void add(std::function<QCoro::Task<void>(CancellationToken)> operation)
    {
        // A child that ended inside an earlier add() opened the latch; a new child needs a
        // closed one, or waitAll() would return while it still runs.
        if (m_state->running++ == 0 && m_state->allDone->isOpen())
            m_state->allDone = std::make_shared<ReadyLatch>();
        (void)runChild(std::move(operation), m_state);
    }

    void cancelAll() { m_state->source.cancel(); }
    CancellationToken token() const { return m_state->source.token(); }
    bool isCancelled() const { return m_state->source.isCancelled(); }

    QCoro::Task<void> waitAll()
    {
        auto state = m_state;
        if (state->running > 0) {
            auto allDone = state->allDone;
            co_await allDone->wait();
        }
        if (auto error = std::exchange(state->firstError, nullptr))
            std::rethrow_exception(error);
    }

private:
    struct State
    {
        State(const CancellationToken &parent, bool fail)
            : source(parent)
            , failFast(fail)
        {
        }
        CancellationSource source;
        bool failFast;
        int running = 0;
        std::exception_ptr firstError;
        std::shared_ptr<ReadyLatch> allDone = std::make_shared<ReadyLatch>();
    };

    static QCoro::Task<void> runChild(std::function<QCoro::Task<void>(CancellationToken)> operation,
                                      std::shared_ptr<State> state)
    {
        try {
            const CancellationToken groupToken = state->source.token();
            co_await operation(groupToken);
        } catch (const CancelledError &) {
        } catch (...) {
            if (!state->firstError)
                state->firstError = std::current_exception();
            if (state->failFast)
                state->source.cancel();
        }
        if (--state->running == 0)
            state->allDone->open();
    }

    std::shared_ptr<State> m_state;
};

} // namespace tunestead
