/*
 * Checks delayed execution, cancellable waits and calls onto the main thread. The timing tests use
 * a TestClock that moves only through advance(), so they can stop one millisecond short of a
 * deadline without real waiting. Errors are looked for by waiting on the finished task, since that
 * is where a coroutine's exception surfaces. The cross-thread tests start a real worker and must
 * keep the main event loop running until it is done.
 */
#include "basics/task_extensions/task_extensions.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

#include <stdexcept>
#include <thread>

using namespace tunestead;
using namespace std::chrono_literals;

namespace {

class OperationFailed : public std::runtime_error
{
public:
    OperationFailed()
        : std::runtime_error("operation failed")
    {
    }
};

} // namespace

class TaskExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function, so work still posted by one does not run during
    // the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void delayedRunsTheOperationOnceTheDelayHasPassed()
    {
        TestClock clock;
        int runs = 0;
        auto task = delayed(clock, 500ms, [&runs]() -> QCoro::Task<int> {
            ++runs;
            co_return 7;
        });
        QVERIFY(!task.isReady());
        // 499 ms plus 1 ms makes exactly the 500 ms delay, which pins the deadline as inclusive.
        clock.advance(499ms);
        QCOMPARE(runs, 0);
        clock.advance(1ms);
        QCOMPARE(runs, 1);
        QCOMPARE(testing::waitForTask(std::move(task)), 7);
    }

    void delayedWithoutWaiting_data()
    {
        QTest::addColumn<qint64>("delayMilliseconds");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-250);
    }

    void delayedWithoutWaiting()
    {
        QFETCH(qint64, delayMilliseconds);
        TestClock clock;
        bool ran = false;
        auto task = delayed(clock, Duration(delayMilliseconds), [&ran] { ran = true; });
        QVERIFY(ran);
        // No sleeper shows that the clock was bypassed, not merely asked for a sleep of zero
        // length.
        QCOMPARE(clock.sleeperCount(), 0);
        testing::waitForTask(std::move(task));
    }

    void delayedCancelledDuringTheDelayNeverRuns()
    {
        TestClock clock;
        CancellationSource source;
        bool ran = false;
        auto task = delayed(
            clock, 3s, [&ran] { ran = true; }, source.token());
        clock.advance(1s);
        source.cancel();
        // Moves the time to 6 s, past the original 3 s deadline, so a sleep that had survived the
        // cancellation would run the operation here.
        clock.advance(5s);
        QVERIFY(!ran);
        QVERIFY_THROWS_EXCEPTION(CancelledError, testing::waitForTask(std::move(task)));
    }

    void delayedAfterCancellationWithoutDelayNeverRuns()
    {
        TestClock clock;
        CancellationSource source;
        source.cancel();
        bool ran = false;
        // With no delay the sleep is skipped, which leaves the token check just before the
        // operation as the one that must stop it.
        auto task = delayed(
            clock, 0ms, [&ran] { ran = true; }, source.token());
        QVERIFY(!ran);
        QVERIFY_THROWS_EXCEPTION(CancelledError, testing::waitForTask(std::move(task)));
    }

    void delayedPassesTheOperationsErrorOn()
    {
        TestClock clock;
        auto task = delayed(clock, 100ms, []() -> QCoro::Task<void> {
            throw OperationFailed();
            // Never reached, but a co_return makes the lambda a coroutine, so the exception is
            // stored in its task instead of leaving the call directly.
            co_return;
        });
        clock.advance(100ms);
        QVERIFY_THROWS_EXCEPTION(OperationFailed, testing::waitForTask(std::move(task)));
    }

    void waitReturnsAtOnceForNoDuration_data()
    {
        QTest::addColumn<qint64>("durationMilliseconds");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-1000);
    }

    void waitReturnsAtOnceForNoDuration()
    {
        QFETCH(qint64, durationMilliseconds);
        TestClock clock;
        auto task = tunestead::wait(clock, Duration(durationMilliseconds));
        QVERIFY(task.isReady());
        QCOMPARE(clock.sleeperCount(), 0);
    }

    void waitCancelledEndsEarlyWithoutError()
    {
        TestClock clock;
        CancellationSource source;
        // A value the clock cannot show here, so a waiter that never resumed is told apart from
        // one that resumed at time zero.
        Duration resumedAt { -1 };
        // The coroutine reaches its captures through this closure object, so the closure has to
        // stay alive until the task has finished.
        auto waiter = [&]() -> QCoro::Task<void> {
            const CancellationToken token = source.token();
            co_await tunestead::wait(clock, 1s, token);
            resumedAt = clock.now();
        };
        auto task = waiter();
        clock.advance(100ms);
        source.cancel();
        TestClock::drainPostedWork();
        QCOMPARE(resumedAt, Duration(100ms));
        testing::waitForTask(std::move(task));
    }

    void waitRunsTheWholeDuration()
    {
        TestClock clock;
        auto task = tunestead::wait(clock, 2s);
        clock.advance(1999ms);
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        QVERIFY(task.isReady());
    }

    void executeOnMainThreadRunsInPlaceOnTheMainThread()
    {
        // A queued call posted first must still be waiting when the closure runs: nothing went
        // through the event loop.
        bool queuedRan = false;
        QMetaObject::invokeMethod(
            this, [&queuedRan] { queuedRan = true; }, Qt::QueuedConnection);
        const bool queuedRanBefore = executeOnMainThread([&queuedRan] { return queuedRan; });
        QVERIFY(!queuedRanBefore);
        QCoreApplication::processEvents();
        QVERIFY(queuedRan);
    }

    void executeOnMainThreadFromAnotherThreadWaitsForTheMainThread()
    {
        QThread *mainThread = QThread::currentThread();
        QThread *ranOn = nullptr;
        int value = 0;
        std::atomic_bool done = false;
        std::thread worker([&] {
            value = executeOnMainThread([&] {
                ranOn = QThread::currentThread();
                return 42;
            });
            done = true;
        });
        // Spins the event loop while waiting, which lets the worker's blocking call run on this
        // thread. Joining first would deadlock, with each thread waiting for the other.
        QTRY_VERIFY(done.load());
        // The join also makes the worker's plain writes to ranOn and value visible here before
        // they are compared.
        worker.join();
        QCOMPARE(ranOn, mainThread);
        QCOMPARE(value, 42);
    }

    void executeOnMainThreadRethrowsOnTheCallingThread()
    {
        std::atomic_bool threw = false;
        std::atomic_bool done = false;
        std::thread worker([&] {
            // The exception must be caught inside the worker, because one that leaves a
            // std::thread's function ends the program.
            try {
                executeOnMainThread([] { throw OperationFailed(); });
            } catch (const OperationFailed &) {
                threw = true;
            }
            done = true;
        });
        QTRY_VERIFY(done.load());
        worker.join();
        QVERIFY(threw.load());
    }
};

TUNESTEAD_TEST(TaskExtensionsTest)
#include "task_extensions_test.moc"
