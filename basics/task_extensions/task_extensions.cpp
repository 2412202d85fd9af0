#include "basics/task_extensions/task_extensions.h"

namespace tunestead {

QCoro::Task<void> wait(Clock &clock, Duration duration, CancellationToken token)
{
    if (duration <= Duration::zero())
        co_return;
    // A cancelled sleep answers false; the wait simply ends early.
    co_await clock.sleep(duration, token);
}

} // namespace tunestead
