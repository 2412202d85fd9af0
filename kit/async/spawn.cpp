/*
 * Runs detached tasks and tracks how many are still going. spawn() counts a task and hands it to a
 * wrapper coroutine that absorbs whatever it throws, then counts it down again. The registry's
 * mutex guards the count, the error handler and the latch that waitUntilIdle() awaits.
 */
#include "kit/async/spawn.h"

#include "kit/async/cancellation.h"
#include "kit/async/ready_latch.h"

#include <QLoggingCategory>

#include <atomic>
#include <memory>
#include <mutex>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcSpawn, TUNESTEAD_BUNDLE_ID ".Spawn")

struct SpawnRegistry
{
    std::mutex mutex;
    int running = 0;
    std::shared_ptr<ReadyLatch> idle = std::make_shared<ReadyLatch>();
    std::function<void(const QString &, const QString &)> errorHandler;
};

SpawnRegistry &registry()
{
    static SpawnRegistry instance;
    return instance;
}

void reportEscaped(const QString &name, const QString &message)
{
    qCWarning(lcSpawn).noquote() << "spawned task" << (name.isEmpty() ? QStringLiteral("(unnamed)") : name)
                                 << "ended with an error:" << message;
    // The handler is copied under the lock and called outside it, so it may itself call spawn() or
    // setSpawnErrorHandler() without deadlocking on this non-recursive mutex.
    std::function<void(const QString &, const QString &)> handler;
    {
        std::lock_guard lock(registry().mutex);
        handler = registry().errorHandler;
    }
    if (handler)
        handler(name, message);
}

QCoro::Task<void> runSpawned(QCoro::Task<void> task, QString name)
{
    try {
        co_await std::move(task);
    } catch (const CancelledError &) {
        // Cancellation is how detached work is stopped: not an error.
    } catch (const std::exception &error) {
        reportEscaped(name, QString::fromUtf8(error.what()));
    } catch (...) {
        reportEscaped(name, QStringLiteral("unknown error"));
    }
    std::shared_ptr<ReadyLatch> idle;
    {
        std::lock_guard lock(registry().mutex);
        // A latch cannot close again, so the last task takes the current one and leaves a fresh
        // one for the next busy period. With two tasks the count goes 2, 1, 0, and only the second
        // ending opens it.
        if (--registry().running == 0) {
            idle = registry().idle;
            registry().idle = std::make_shared<ReadyLatch>();
        }
    }
    if (idle)
        idle->open();
}
} // namespace

void spawn(QCoro::Task<void> task, const QString &name)
{
    {
        std::lock_guard lock(registry().mutex);
        // Counted before the start, because the task may finish inside the runSpawned() call,
        // whose countdown needs this lock released.
        ++registry().running;
    }
    // Dropping the wrapper's handle detaches it; QCoro frees the frame when it finishes.
    (void)runSpawned(std::move(task), name);
}

QCoro::Task<void> waitUntilIdle()
{
    std::shared_ptr<ReadyLatch> idle;
    {
        std::lock_guard lock(registry().mutex);
        if (registry().running == 0)
            co_return;
        idle = registry().idle;
    }
    co_await idle->wait();
}

int spawnedTaskCount()
{
    std::lock_guard lock(registry().mutex);
    return registry().running;
}

void setSpawnErrorHandler(std::function<void(const QString &, const QString &)> handler)
{
    std::lock_guard lock(registry().mutex);
    registry().errorHandler = std::move(handler);
}

} // namespace tunestead
