/*
 * Tests the coroutine helpers: clocks, cancellation, races, task groups, spawned work, latches and
 * generators. Most tests start a coroutine, which runs at once up to its first suspension, then
 * move a TestClock by hand and check what has happened at that moment. Results reach the test
 * through locals captured or passed by reference, so the coroutines must end before those locals
 * do. Where a resumption is posted to the event loop, the test drains posted work before checking.
 */
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/async/generators.h"
#include "kit/async/race.h"
#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/async/task_group.h"
#include "testing/test_registry.h"

#include <QTest>
#include <QTimer>

using namespace tunestead;
using namespace std::chrono_literals;

namespace {

// Each entry reads name:milliseconds:outcome, with the time taken from the clock on waking, so
// "b:100:done" means b slept its full time and woke at 100 ms. The clock and log are references
// and must outlive the task; the name is a copy kept in the coroutine frame.
QCoro::Task<void> sleepAndRecord(TestClock &clock, Duration d, QStringList &log, QString name,
                                 CancellationToken token = {})
{
    const bool completed = co_await clock.sleep(d, token);
    log << QStringLiteral("%1:%2:%3").arg(name).arg(clock.now().count()).arg(completed ? u"done" : u"cancelled");
}

} // namespace

// Qt Test runs each private slot as a test, except cleanup(), which runs after each test, and the
// _data slots, which supply rows to the test they are named after.
class AsyncTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Work a test cancelled resumes from the event loop: let it end before the test's locals go.
    void cleanup() { TestClock::drainPostedWork(); }

    // Sleeps b and d share a deadline, which checks that ties wake in the order the sleeps began.
    void testClockResumesSleepersInDeadlineOrder()
    {
        TestClock clock;
        QStringList log;
        auto a = sleepAndRecord(clock, 300ms, log, QStringLiteral("a"));
        auto b = sleepAndRecord(clock, 100ms, log, QStringLiteral("b"));
        auto c = sleepAndRecord(clock, 200ms, log, QStringLiteral("c"));
        auto d = sleepAndRecord(clock, 100ms, log, QStringLiteral("d"));
        QCOMPARE(clock.sleeperCount(), 4);

        // The entries must say 100, not 150: the clock stops at each deadline on its way and only
        // then settles on the target.
        clock.advance(150ms);
        QCOMPARE(log, (QStringList{QStringLiteral("b:100:done"), QStringLiteral("d:100:done")}));
        QCOMPARE(clock.now(), 150ms);

        // Brings the clock to 1,150 ms, past both remaining deadlines. The mid(2) below skips the
        // two entries already checked.
        clock.advance(1s);
        QCOMPARE(log.mid(2), (QStringList{QStringLiteral("c:200:done"), QStringLiteral("a:300:done")}));
        QCOMPARE(clock.sleeperCount(), 0);
    }

    // A sleep begun by a coroutine that has just woken must count from that wake-up time.
    // Advancing 25 s wakes the loop at 10 s and 20 s and leaves the third sleep due at 30 s, which
    // the last 5 s reach. A clock that jumped straight to its target would record 25000 first.
    void testClockRunsChainedSleepsWithinOneAdvance()
    {
        TestClock clock;
        QList<qint64> wakes;
        const auto body = [](TestClock &c, QList<qint64> &out) -> QCoro::Task<void> {
            for (int i = 0; i < 3; ++i) {
                co_await c.sleep(10s);
                out << c.now().count();
            }
        };
        auto loop = body(clock, wakes);
        clock.advance(25s);
        QCOMPARE(wakes, (QList<qint64>{10000, 20000}));
        clock.advance(5s);
        QCOMPARE(wakes, (QList<qint64>{10000, 20000, 30000}));
    }

    void cancelledSleepEndsWithoutError_data()
    {
        QTest::addColumn<bool>("cancelBefore");
        QTest::newRow("cancelled while sleeping") << false;
        QTest::newRow("cancelled before sleeping") << true;
    }

    // Both rows expect the same entry, at time 0, because the clock is never advanced.
    void cancelledSleepEndsWithoutError()
    {
        QFETCH(bool, cancelBefore);
        TestClock clock;
        CancellationSource source;
        if (cancelBefore)
            source.cancel();
        QStringList log;
        auto task = sleepAndRecord(clock, 60s, log, QStringLiteral("s"), source.token());
        // In the row that cancelled beforehand this is a second cancel, which must add no further
        // entry.
        source.cancel();
        TestClock::drainPostedWork();
        QCOMPARE(log, QStringList{QStringLiteral("s:0:cancelled")});
        QCOMPARE(clock.sleeperCount(), 0);
    }

    // Runs on real time. The waitFor call spins the event loop, which lets the 10 ms timer fire
    // and cancel the sleep. The 5 s limit leaves room for a slow machine yet stays well under the
    // full 10 s.
    void liveClockSleepIsCancelledPromptly()
    {
        LiveClock clock;
        CancellationSource source;
        QTimer::singleShot(10, [&] { source.cancel(); });
        const auto started = clock.now();
        const bool completed = QCoro::waitFor(clock.sleep(10s, source.token()));
        QVERIFY(!completed);
        QVERIFY(clock.now() - started < 5s);
    }

    // The winner returns at 1 s, which cancels the loser's 5 s sleep. The loser then needs another
    // 100 ms, so the race may deliver its result only at 1.1 s.
    void raceReturnsTheFirstAndAwaitsTheCancelledLoser()
    {
        TestClock clock;
        bool loserSawCancel = false;
        bool loserFinished = false;
        std::optional<int> result;
        const std::function<QCoro::Task<int>(CancellationToken)> winner = [&](CancellationToken t) -> QCoro::Task<int> {
            co_await clock.sleep(1s, t);
            co_return 1;
        };
        const std::function<QCoro::Task<int>(CancellationToken)> loser = [&](CancellationToken t) -> QCoro::Task<int> {
            const bool completed = co_await clock.sleep(5s, t);
            loserSawCancel = !completed;
            // The loser takes a little while to wind down; the race waits for it.
            co_await clock.sleep(100ms);
            loserFinished = true;
            co_return 2;
        };
        // The closure needs a name that outlives the task: a coroutine lambda reaches its captures
        // through the closure object, not through its own frame.
        auto taskBody = [&]() -> QCoro::Task<void> { result = co_await race<int>(winner, loser); };
        auto task = taskBody();
        clock.advance(1s);
        QVERIFY(loserSawCancel);
        QVERIFY(!result.has_value());
        clock.advance(100ms);
        QVERIFY(loserFinished);
        QCOMPARE(result, std::optional<int>(1));
    }

    // An exception from the first task to end must come out of the race's co_await.
    void raceRethrowsTheWinnersError()
    {
        TestClock clock;
        QString error;
        const std::function<QCoro::Task<void>(CancellationToken)> thrower = [&](CancellationToken) -> QCoro::Task<void> {
            throw std::runtime_error("boom");
            // Never reached, but its presence makes the lambda a coroutine, so the exception is
            // stored in the task instead of leaving the call directly.
            co_return;
        };
        const std::function<QCoro::Task<void>(CancellationToken)> sleeper
            = [&](CancellationToken t) -> QCoro::Task<void> { co_await clock.sleep(1h, t); };
        auto taskBody = [&]() -> QCoro::Task<void> {
            try {
                co_await race<void>(thrower, sleeper);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
        };
        auto task = taskBody();
        // Checked with no advance or drain, so the error must arrive before taskBody() returns,
        // without waiting out the hour.
        QCOMPARE(error, QStringLiteral("boom"));
    }

    // The winner returns 7 at once, but the race still gives the loser 5 s on the test clock: no
    // result at 4 s, then 7 at 5 s.
    void raceStopsWaitingForALoserThatIgnoresCancellationAfterTheBound()
    {
        TestClock clock;
        std::optional<int> result;
        const std::function<QCoro::Task<int>(CancellationToken)> winner
            = [&](CancellationToken) -> QCoro::Task<int> { co_return 7; };
        const std::function<QCoro::Task<int>(CancellationToken)> loser = [&](CancellationToken) -> QCoro::Task<int> {
            co_await clock.sleep(1h); // ignores its token
            co_return 8;
        };
        const CancellationToken noParent;
        const std::optional<LoserBound> bound = LoserBound { &clock, 5s };
        auto taskBody = [&]() -> QCoro::Task<void> { result = co_await race<int>(winner, loser, noParent, bound); };
        auto task = taskBody();
        clock.advance(4s);
        QVERIFY(!result.has_value());
        clock.advance(1s);
        QCOMPARE(result, std::optional<int>(7));
        // The clock reaches 1 h 5 s, past the loser's deadline, while the clock and closures it
        // uses still exist.
        clock.advance(1h); // let the abandoned loser end
    }

    void groupCancelsItsChildren_data()
    {
        QTest::addColumn<bool>("viaParent");
        QTest::newRow("group cancelled") << false;
        QTest::newRow("parent cancelled") << true;
    }

    // Cancelling the group itself and cancelling its parent token must have the same effect on the
    // children.
    void groupCancelsItsChildren()
    {
        QFETCH(bool, viaParent);
        TestClock clock;
        CancellationSource parent;
        TaskGroup group(parent.token());
        QStringList log;
        for (int i = 0; i < 3; ++i) {
            // The index is captured by value because each child needs its own, and the loop
            // variable changes.
            group.add([&, i](CancellationToken t) -> QCoro::Task<void> {
                const QString name = QString::number(i);
                co_await sleepAndRecord(clock, 1h, log, name, t);
            });
        }
        bool waited = false;
        auto waiterBody = [&]() -> QCoro::Task<void> {
            co_await group.waitAll();
            waited = true;
        };
        // Starts waiting before the cancellation, so the test also shows that a suspended waiter
        // is released.
        auto waiter = waiterBody();
        QVERIFY(!waited);
        if (viaParent)
            parent.cancel();
        else
            group.cancelAll();
        TestClock::drainPostedWork();
        QCOMPARE(log.size(), 3);
        // Counts outcomes without fixing the order in which the children end. A cancelled sleep is
        // not an error, so waitAll() returns normally.
        QVERIFY(log.join(u',').count(QStringLiteral("cancelled")) == 3);
        QVERIFY(waited);
    }

    // The second child fails at 1 s, which must cancel the first child's hour-long sleep and then
    // surface from waitAll().
    void groupFirstErrorCancelsSiblingsAndIsRethrown()
    {
        TestClock clock;
        TaskGroup group;
        bool siblingCancelled = false;
        // This closure is a temporary whose captures are used after the sleep, so the group has to
        // keep it alive until the child ends.
        group.add([&](CancellationToken t) -> QCoro::Task<void> {
            const bool completed = co_await clock.sleep(1h, t);
            siblingCancelled = !completed;
        });
        group.add([&](CancellationToken) -> QCoro::Task<void> {
            co_await clock.sleep(1s);
            throw std::runtime_error("child failed");
        });
        QString error;
        auto waiterBody = [&]() -> QCoro::Task<void> {
            try {
                co_await group.waitAll();
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
        };
        auto waiter = waiterBody();
        clock.advance(1s);
        QVERIFY(siblingCancelled);
        QCOMPARE(error, QStringLiteral("child failed"));
    }

    // The first child ends inside add(), leaving the group with nothing running before the second
    // arrives. That must not count as the whole group being finished.
    void groupWaitsForChildrenAddedAfterOneEndedAtOnce()
    {
        TestClock clock;
        TaskGroup group;
        bool slowDone = false;
        group.add([](CancellationToken) -> QCoro::Task<void> { co_return; });
        group.add([&](CancellationToken t) -> QCoro::Task<void> {
            co_await clock.sleep(1s, t);
            slowDone = true;
        });
        bool waited = false;
        auto waiterBody = [&]() -> QCoro::Task<void> {
            co_await group.waitAll();
            waited = true;
        };
        auto waiter = waiterBody();
        // Gives a wrongly early release the chance to show before the check that follows.
        TestClock::drainPostedWork();
        QVERIFY(!waited);
        clock.advance(1s);
        QVERIFY(slowDone);
        QVERIFY(waited);
    }

    // The thrower fails at 1 s and the sleeper ends at 2 s. The failure must reach the handler
    // without stopping the sleeper, and idleness comes only once both have ended.
    void spawnedWorkCanBeAwaitedToIdleAndEscapedErrorsAreReported()
    {
        TestClock clock;
        QStringList escaped;
        setSpawnErrorHandler([&](const QString &name, const QString &message) { escaped << name + u": " + message; });
        const auto sleeper = [](TestClock &c) -> QCoro::Task<void> { co_await c.sleep(2s); };
        spawn(sleeper(clock), QStringLiteral("sleeper"));
        const auto thrower = [](TestClock &c) -> QCoro::Task<void> {
            co_await c.sleep(1s);
            throw std::runtime_error("lost");
        };
        spawn(thrower(clock), QStringLiteral("thrower"));
        // This is a total, so it holds only if no earlier spawned work is still running.
        QCOMPARE(spawnedTaskCount(), 2);

        bool idle = false;
        auto waiterBody = [&]() -> QCoro::Task<void> {
            co_await waitUntilIdle();
            idle = true;
        };
        auto waiter = waiterBody();
        clock.advance(1s);
        QVERIFY(!idle);
        QCOMPARE(escaped, QStringList{QStringLiteral("thrower: lost")});
        clock.advance(1s);
        QVERIFY(idle);
        QCOMPARE(spawnedTaskCount(), 0);
        // The installed handler refers to the local list, so it is replaced with an empty one
        // before that list goes.
        setSpawnErrorHandler({});
    }

    void latchResumesWaitersInOrder()
    {
        ReadyLatch latch;
        QStringList order;
        // Takes the name by value because the coroutine uses it after resuming, when the caller's
        // argument is gone.
        auto waitFor = [&](QString name) -> QCoro::Task<void> {
            co_await latch.wait();
            order << name;
        };
        auto a = waitFor(QStringLiteral("a"));
        auto b = waitFor(QStringLiteral("b"));
        auto c = waitFor(QStringLiteral("c"));
        QVERIFY(order.isEmpty());
        latch.open();
        TestClock::drainPostedWork();
        QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // The latch is already open, so this wait must finish without suspending; the check
        // follows with no drain.
        auto late = waitFor(QStringLiteral("late"));
        QCOMPARE(order.last(), QStringLiteral("late"));
    }

    void latchWaitEndsOnCancel()
    {
        ReadyLatch latch;
        CancellationSource source;
        // Stays empty until the wait returns, which tells a wait still pending from one that ended
        // with false, the answer when the latch never opened.
        std::optional<bool> opened;
        const CancellationToken token = source.token();
        auto taskBody = [&]() -> QCoro::Task<void> { opened = co_await latch.wait(token); };
        auto task = taskBody();
        source.cancel();
        TestClock::drainPostedWork();
        QCOMPARE(opened, std::optional<bool>(false));
    }

    void generatorsAreInjectable()
    {
        auto uuids = UUIDGenerator::incrementing();
        QCOMPARE(uuidString(uuids()), QStringLiteral("00000000-0000-0000-0000-000000000000"));
        QCOMPARE(uuidString(uuids()), QStringLiteral("00000000-0000-0000-0000-000000000001"));
        // The two counted identifiers hold only digits, so this one with letters is needed to show
        // that uuidString() gives upper case, without the braces QUuid adds by default.
        const QUuid mixed = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
        QCOMPARE(uuidString(mixed), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
        const QDateTime fixed = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        QCOMPARE(DateGenerator::constant(fixed)(), fixed);
    }
};

// The moc include that follows supplies the meta-object code that Q_OBJECT needs for a class
// defined in a .cpp file.
TUNESTEAD_TEST(AsyncTest)
#include "async_test.moc"
