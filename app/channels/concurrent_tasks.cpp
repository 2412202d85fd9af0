/*
 * Starts a list of operations together and finishes once each has ended, discarding whatever they
 * throw.
 */
#include "app/channels/concurrent_tasks.h"

#include "kit/async/ready_latch.h"

#include <memory>

namespace tunestead {

namespace {

struct Together
{
    qsizetype running = 0;
    ReadyLatch allDone;
};

QCoro::Task<void> runOne(std::function<QCoro::Task<void>()> operation, std::shared_ptr<Together> together)
{
    try {
        co_await operation();
    } catch (...) {
    }
    if (--together->running == 0)
        together->allDone.open();
}

} // namespace

QCoro::Task<void> runConcurrently(QList<std::function<QCoro::Task<void>()>> operations)
{
    if (operations.isEmpty())
        co_return;
    auto together = std::make_shared<Together>();
    // Counted in full before any starts: of three operations, one that finishes immediately leaves
    // 2, so the latch stays shut.
    together->running = operations.size();
    for (std::function<QCoro::Task<void>()> &operation : operations)
        (void)runOne(std::move(operation), together);
    co_await together->allDone.wait();
}

} // namespace tunestead
