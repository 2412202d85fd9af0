#pragma once

#include "kit/async/cancellation.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>
#include <mutex>

namespace tunestead {

namespace detail {
class Suspension;
}

/// A one-way gate: waiters suspend until `open()`, then resume in the order they came.
/// Once open, `wait()` returns at once.
class ReadyLatch
{
public:
    ReadyLatch();
    ~ReadyLatch();
    ReadyLatch(const ReadyLatch &) = delete;
    ReadyLatch &operator=(const ReadyLatch &) = delete;

    void open();
    bool isOpen() const;

    /// True once the latch is open; false when `token` was cancelled first.
    QCoro::Task<bool> wait(CancellationToken token = {});

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace tunestead
