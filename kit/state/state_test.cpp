/*
 * Checks how the store and the test store run a feature's reducer and the effects it returns. A
 * small counter feature covers running, sending, cancelling, merging and concatenating; a throwing
 * feature and a parent that embeds the counter cover unhandled errors and mapping. Time comes from
 * a test clock: a test sends an action, advances the clock and looks at what came back. In the
 * test store, actions from effects wait until the test receives them; in the plain store they are
 * reduced as they arrive. The clock is declared before the store because effects hold a bare
 * pointer to it.
 */
#include "kit/async/clock.h"
#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "kit/state/store.h"
#include "kit/state/test_store.h"
#include "testing/test_registry.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <stdexcept>

using namespace tunestead;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Answers a fact about a number.
struct FactClient
{
    std::function<QCoro::Task<QString>(int)> fetch;

    static constexpr const char *dependencyName = "factClient";
    // Live and test values are both unimplemented, so a test that reaches fetch without setting
    // its own client gets a reported issue and a thrown error.
    static FactClient liveValue() { return testValue(); }
    static FactClient testValue() { return {unimplemented<QCoro::Task<QString>(int)>(u"FactClient.fetch"_s)}; }
};

struct CounterFeature
{
    struct State
    {
        int count = 0;
        bool timerRunning = false;
        QString fact;
        bool operator==(const State &) const = default;
    };

    struct Increment
    {
        bool operator==(const Increment &) const = default;
    };
    struct Decrement
    {
        bool operator==(const Decrement &) const = default;
    };
    struct StartTimer
    {
        bool operator==(const StartTimer &) const = default;
    };
    struct StopTimer
    {
        bool operator==(const StopTimer &) const = default;
    };
    // Comes back from the timer effect, once for each second that elapses on the clock.
    struct TimerTicked
    {
        bool operator==(const TimerTicked &) const = default;
    };
    // Adds one after `delay`; several may wait at once, all cancelled by CancelID::delayed.
    struct IncrementLater
    {
        int delaySeconds = 1;
        bool operator==(const IncrementLater &) const = default;
    };
    struct CancelLater
    {
        bool operator==(const CancelLater &) const = default;
    };
    struct FactRequested
    {
        bool operator==(const FactRequested &) const = default;
    };
    struct FactReceived
    {
        QString fact;
        bool operator==(const FactReceived &) const = default;
    };
    // Asks for the steps first, later and last, where later waits one second; the flag picks
    // chained or merged.
    struct Sequence
    {
        bool concatenated = true;
        bool operator==(const Sequence &) const = default;
    };
    // Changes no state, so a test can watch the order of arrival without asserting a new state.
    struct Step
    {
        QString name;
        bool operator==(const Step &) const = default;
    };
    using Action = std::variant<Increment, Decrement, StartTimer, StopTimer, TimerTicked, IncrementLater, CancelLater,
                                FactRequested, FactReceived, Sequence, Step>;

    // Separate ids keep the effects apart: stopping the timer leaves waiting increments and a
    // running fetch alone.
    enum class CancelID { timer, delayed, fact };

    // Not owned. It must be set before StartTimer, IncrementLater or Sequence is reduced and must
    // outlive their effects.
    Clock *clock = nullptr;

    Effect<Action> reduce(State &state, const Action &action)
    {
        return std::visit(
            Overloaded{
                [&](const Increment &) -> Effect<Action> {
                    ++state.count;
                    return {};
                },
                [&](const Decrement &) -> Effect<Action> {
                    --state.count;
                    return {};
                },
                [&](const StartTimer &) {
                    state.timerRunning = true;
                    // Captures the clock pointer by value rather than `this` or `state`, since the
                    // operation goes on long after reduce() has returned.
                    return Effect<Action>::run([c = clock](Send<Action> send,
                                                           CancellationToken token) -> QCoro::Task<void> {
                               // The loop has no end of its own: it stops when sleep() reports
                               // that the second did not elapse, which is how cancelling
                               // CancelID::timer ends it.
                               while (true) {
                                   const bool elapsed = co_await c->sleep(1s, token);
                                   if (!elapsed)
                                       co_return;
                                   send(TimerTicked{});
                               }
                           })
                        .cancellable(CancelID::timer, true);
                },
                [&](const StopTimer &) {
                    state.timerRunning = false;
                    // Cancelling is an effect too: the reducer returns it, and the timer is
                    // stopped when the store runs it.
                    return Effect<Action>::cancel(CancelID::timer);
                },
                [&](const TimerTicked &) -> Effect<Action> {
                    ++state.count;
                    return {};
                },
                [&](const IncrementLater &later) {
                    // The delay is copied out of the action because the operation must not depend
                    // on the action still existing when it resumes.
                    return Effect<Action>::run([c = clock, seconds = later.delaySeconds](
                                                   Send<Action> send, CancellationToken token) -> QCoro::Task<void> {
                               const bool elapsed = co_await c->sleep(std::chrono::seconds(seconds), token);
                               if (elapsed)
                                   send(Increment{});
                           })
                        .cancellable(CancelID::delayed);
                },
                [&](const CancelLater &) { return Effect<Action>::cancel(CancelID::delayed); },
                [&](const FactRequested &) {
                    // With a fact that is already empty the state stays equal, which is why the
                    // tests send FactRequested without an expected change.
                    state.fact.clear();
                    return Effect<Action>::run(
                               [n = state.count](Send<Action> send, CancellationToken) -> QCoro::Task<void> {
                                   // Read before the first co_await, while the store's dependencies are in force.
                                   const FactClient client = dependency<FactClient>();
                                   // `client` is a copy in this coroutine's frame, so the fetch
                                   // function and what it captured stay alive while its task is
                                   // awaited.
                                   const QString fact = co_await client.fetch(n);
                                   send(FactReceived{fact});
                               },
                               [](std::exception_ptr error, const Send<Action> &send) {
                                   // Turns the error into an ordinary action, so a failure shows
                                   // up in the state as "failed: " plus its description and is not
                                   // reported as an issue.
                                   send(FactReceived{u"failed: "_s + describe(error)});
                               })
                        .cancellable(CancelID::fact, true);
                },
                [&](const FactReceived &received) -> Effect<Action> {
                    state.fact = received.fact;
                    return {};
                },
                [&](const Sequence &sequence) {
                    auto later = Effect<Action>::run(
                        [c = clock](Send<Action> send, CancellationToken token) -> QCoro::Task<void> {
                            const bool elapsed = co_await c->sleep(1s, token);
                            if (elapsed)
                                send(Step{u"later"_s});
                        });
                    auto first = Effect<Action>::send(Step{u"first"_s});
                    auto last = Effect<Action>::send(Step{u"last"_s});
                    // Chained, last waits for later to end: first, one second, later, last.
                    // Merged, first and last arrive at once and later follows after the second.
                    if (sequence.concatenated)
                        return Effect<Action>::concatenate(first, later, last);
                    return Effect<Action>::merge(first, later, last);
                },
                [&](const Step &) -> Effect<Action> { return {}; },
            },
            action);
    }
};

using State = CounterFeature::State;
using Increment = CounterFeature::Increment;
using Decrement = CounterFeature::Decrement;
using StartTimer = CounterFeature::StartTimer;
using StopTimer = CounterFeature::StopTimer;
using TimerTicked = CounterFeature::TimerTicked;
using IncrementLater = CounterFeature::IncrementLater;
using CancelLater = CounterFeature::CancelLater;
using FactRequested = CounterFeature::FactRequested;
using FactReceived = CounterFeature::FactReceived;
using Sequence = CounterFeature::Sequence;
using Step = CounterFeature::Step;

// unmetExpectationsFailTheTest_data() expects this text word for word, so a change here must be
// made there too. The fact is left out: two states that differ in it alone print the same.
QDebug operator<<(QDebug debug, const State &state)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "State(count: " << state.count << ", timerRunning: " << state.timerRunning << ")";
    return debug;
}

// Its effect fails and handles nothing.
struct Throwing
{
    struct State
    {
        bool operator==(const State &) const = default;
    };
    using Action = std::variant<std::monostate>;
    // Replaces the type's name, so the log category and the issue text below start with
    // "ThrowingFeature".
    static constexpr const char *featureName = "ThrowingFeature";
    Effect<Action> reduce(State &, const Action &)
    {
        return Effect<Action>::run([](Send<Action>, CancellationToken) -> QCoro::Task<void> {
            throw std::runtime_error("disk full");
            // Not reached, but it makes the lambda a coroutine: the error is then stored in the
            // task and surfaces when the runtime awaits it.
            co_return;
        });
    }
};

// A parent feature that embeds the counter.
struct ParentFeature
{
    struct State
    {
        CounterFeature::State counter;
        // Counts the child actions that pass through this reducer, both those a test sends and
        // those the child's effects send back.
        int childActions = 0;
        bool operator==(const State &) const = default;
    };
    struct Counter
    {
        CounterFeature::Action action;
        bool operator==(const Counter &) const = default;
    };
    using Action = std::variant<Counter>;

    CounterFeature counter;

    Effect<Action> reduce(State &state, const Action &action)
    {
        const auto &child = std::get<Counter>(action);
        ++state.childActions;
        // The child reducer works on its part of the state. Its effect is mapped so that what it
        // sends later returns wrapped in Counter and goes through this reducer again.
        return counter.reduce(state.counter, child.action).map<Action>([](CounterFeature::Action a) {
            return Action{Counter{std::move(a)}};
        });
    }
};

QString faultyFetchMessage()
{
    return u"no network"_s;
}

using Scenario = std::function<void(TestStore<CounterFeature> &, TestClock &)>;

} // namespace

// Lets a scenario be stored as a column of the test data and fetched again.
Q_DECLARE_METATYPE(Scenario)

class TestStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function and data row, so work still queued by one does not run during
    // the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void sendAssertsTheStateChange()
    {
        TestClock clock;
        TestStore<CounterFeature> store({}, CounterFeature{&clock});
        // The function receives the state from before the action and has to turn it into the state
        // expected after it.
        store.send(Increment{}, [](State &state) { state.count = 1; });
        store.send(Increment{}, [](State &state) { state.count = 2; });
        store.send(Decrement{}, [](State &state) { state.count = 1; });
        QCOMPARE(store.state().count, 1);
    }

    void timerTicksOnTheTestClockUntilCancelled()
    {
        TestClock clock;
        TestStore<CounterFeature> store({}, CounterFeature{&clock});
        store.send(StartTimer{}, [](State &state) { state.timerRunning = true; });
        QCOMPARE(store.runningEffectCount(), 1);

        clock.advance(1s);
        store.receive(TimerTicked{}, [](State &state) { state.count = 1; });
        // Two seconds give two ticks: the loop goes back to sleep after the one at 2 s and wakes
        // again at 3 s. Both wait in the store until they are received.
        clock.advance(2s);
        store.receive(TimerTicked{}, [](State &state) { state.count = 2; });
        // Received by type alone, without comparing the action's value.
        store.receive<TimerTicked>([](State &state) { state.count = 3; });

        store.send(StopTimer{}, [](State &state) { state.timerRunning = false; });
        // Five seconds would bring five more ticks if the timer had survived the stop.
        clock.advance(5s);
        QCOMPARE(store.receivedActionCount(), 0);
        QCOMPARE(store.runningEffectCount(), 0);
        store.finish();
    }

    void startingAgainCancelsTheTimerInFlight()
    {
        TestClock clock;
        TestStore<CounterFeature> store({}, CounterFeature{&clock});
        store.send(StartTimer{}, [](State &state) { state.timerRunning = true; });
        clock.advance(500ms);
        // No expected change is given because timerRunning is already true.
        store.send(StartTimer{});
        // Lets the cancelled timer run to its end, so that the counts below see the new one alone.
        TestClock::drainPostedWork();
        QCOMPARE(store.runningEffectCount(), 1);
        QCOMPARE(clock.sleeperCount(), 1);

        // The replaced timer would have ticked at 1 s; the new one ticks at 1.5 s.
        clock.advance(600ms);
        // The clock stands at 1.1 s, past the deadline of the replaced timer; the next step takes
        // it to 1.5 s.
        QCOMPARE(store.receivedActionCount(), 0);
        clock.advance(400ms);
        store.receive(TimerTicked{}, [](State &state) { state.count = 1; });
        // Needed for a clean end: a timer still running when the store goes away is reported as an
        // issue.
        store.send(StopTimer{}, [](State &state) { state.timerRunning = false; });
    }

    void cancellingAnIdCancelsEveryEffectWithIt()
    {
        TestClock clock;
        TestStore<CounterFeature> store({}, CounterFeature{&clock});
        store.send(IncrementLater{1});
        store.send(IncrementLater{2});
        store.send(IncrementLater{3});
        clock.advance(1s);
        store.receive(Increment{}, [](State &state) { state.count = 1; });
        // The one second increment has ended; those due at 2 s and 3 s still wait under the same
        // id.
        QCOMPARE(store.runningEffectCount(), 2);

        store.send(CancelLater{});
        // Moves the clock to 6 s, past both remaining deadlines, so an increment that escaped the
        // cancellation would arrive.
        clock.advance(5s);
        QCOMPARE(store.receivedActionCount(), 0);
        QCOMPARE(store.runningEffectCount(), 0);
    }

    void concatenateRunsInOrderAndMergeAtOnce_data()
    {
        QTest::addColumn<bool>("concatenated");
        QTest::addColumn<QStringList>("beforeTheWait");
        QTest::addColumn<QStringList>("afterTheWait");
        // In the chained row last has to wait behind later; in the merged row it overtakes it.
        QTest::newRow("concatenate") << true << QStringList{u"first"_s} << QStringList{u"later"_s, u"last"_s};
        QTest::newRow("merge") << false << QStringList{u"first"_s, u"last"_s} << QStringList{u"later"_s};
    }

    void concatenateRunsInOrderAndMergeAtOnce()
    {
        QFETCH(bool, concatenated);
        QFETCH(QStringList, beforeTheWait);
        QFETCH(QStringList, afterTheWait);
        TestClock clock;
        TestStore<CounterFeature> store({}, CounterFeature{&clock});
        store.send(Sequence{concatenated});
        // Received before the clock moves, so these steps must have been sent without any wait.
        for (const QString &name : beforeTheWait)
            store.receive(Step{name});
        // Proves that the remaining steps really depend on the clock and were not sent early.
        QCOMPARE(store.receivedActionCount(), 0);
        clock.advance(1s);
        for (const QString &name : afterTheWait)
            store.receive(Step{name});
    }

    void effectUsesTheDependenciesOfTheStoresScope()
    {
        TestClock clock;
        // Optional, so the store can be built inside the scope below and used after that scope has
        // ended.
        std::optional<TestStore<CounterFeature>> store;
        QList<int> asked;
        {
            DependencyScope scope;
            scope.set<FactClient>({[&asked](int n) -> QCoro::Task<QString> {
                asked << n;
                co_return QStringLiteral("%1 is a number").arg(n);
            }});
            // The store takes its dependencies while it is constructed. The effect runs after the
            // scope is gone and must still find this client.
            store.emplace(State{.count = 7, .timerRunning = false, .fact = {}}, CounterFeature{&clock});
        }
        store->send(FactRequested{});
        store->receive(FactReceived{u"7 is a number"_s}, [](State &state) { state.fact = u"7 is a number"_s; });
        // The count of 7 was copied into the operation when the action was reduced, and fetch was
        // asked exactly once.
        QCOMPARE(asked, QList<int>{7});
    }

    void failingEffectGoesToItsFailureHandler()
    {
        TestClock clock;
        DependencyScope scope;
        scope.set<FactClient>({[](int) -> QCoro::Task<QString> {
            // The co_return after it is not reached but makes this a coroutine, so the error
            // arrives through the awaited task.
            throw std::runtime_error(faultyFetchMessage().toStdString());
            co_return QString();
        }});
        TestStore<CounterFeature> store({}, CounterFeature{&clock});
        store.send(FactRequested{});
        store.receive(FactReceived{u"failed: no network"_s}, [](State &state) { state.fact = u"failed: no network"_s; });
    }

    void unimplementedDependencyInAnEffectIsReported()
    {
        TestClock clock;
        IssueCapture capture;
        {
            // The block ends the store while the capture is active, so issues from its final
            // checks would be caught as well.
            TestStore<CounterFeature> store({}, CounterFeature{&clock});
            store.send(FactRequested{});
            store.receive<FactReceived>([](State &state) { state.fact = u"failed: Unimplemented: 'FactClient.fetch'"_s; });
        }
        // One issue, from the call itself: the error it threw was handled, so the runtime does not
        // report it a second time.
        QCOMPARE(capture.descriptions(), QStringList{u"FactClient.fetch"_s});
    }

    void unmetExpectationsFailTheTest_data()
    {
        // Each row makes one mistake; its issue column holds the beginning of the text expected
        // for it.
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QString>("issue");

        QTest::newRow("wrong state change") << Scenario([](TestStore<CounterFeature> &store, TestClock &) {
            // Incrementing 0 gives 1, so the expected 2 is wrong and both states are printed.
            store.send(Increment{}, [](State &state) { state.count = 2; });
        }) << u"State after Increment differs from the expected state\n   expected: State(count: 2, timerRunning: false)\n     actual: State(count: 1, timerRunning: false)"_s;
        QTest::newRow("state change not asserted") << Scenario([](TestStore<CounterFeature> &store, TestClock &) {
            // A change that is not described counts as a mismatch, just like a wrong one.
            store.send(Increment{});
        }) << u"State after Increment differs from the expected state"_s;
        QTest::newRow("action left unreceived") << Scenario([](TestStore<CounterFeature> &store, TestClock &clock) {
            store.send(IncrementLater{1});
            // The increment arrives but is not received, so the issue comes when the store ends.
            clock.advance(1s);
        }) << u"The store received 1 unexpected action(s): Increment"_s;
        QTest::newRow("effect still running") << Scenario([](TestStore<CounterFeature> &store, TestClock &) {
            store.send(StartTimer{}, [](State &state) { state.timerRunning = true; });
        }) << u"1 effect(s) still running at the end of the test"_s;
        QTest::newRow("nothing to receive") << Scenario([](TestStore<CounterFeature> &store, TestClock &) {
            store.receive(TimerTicked{});
        }) << u"Expected to receive TimerTicked, but received none"_s;
        QTest::newRow("another action received") << Scenario([](TestStore<CounterFeature> &store, TestClock &clock) {
            store.send(IncrementLater{1});
            clock.advance(1s);
            // The Increment that really arrives also makes the count 1, so the state expectation
            // fits and the action is the one thing wrong.
            store.receive(TimerTicked{}, [](State &state) { state.count = 1; });
        }) << u"Received an unexpected action: Increment, expected TimerTicked"_s;
        QTest::newRow("sent before receiving") << Scenario([](TestStore<CounterFeature> &store, TestClock &clock) {
            store.send(IncrementLater{1});
            clock.advance(1s);
            // Expects -1 because the received Increment has not been reduced yet: the decrement
            // starts from 0.
            store.send(Decrement{}, [](State &state) { state.count = -1; });
            // Drops the waiting Increment, which would otherwise be reported again at the end and
            // make two issues.
            store.skipReceivedActions();
        }) << u"Must handle 1 received action(s) before sending an action: Increment"_s;
    }

    void unmetExpectationsFailTheTest()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QString, issue);
        TestClock clock;
        IssueCapture capture;
        {
            // Some rows fail when the store is destroyed, so its block has to close before the
            // issues are read.
            TestStore<CounterFeature> store({}, CounterFeature{&clock});
            scenario(store, clock);
        }
        const QStringList issues = capture.descriptions();
        // Exactly one, so that a single mistake does not cause follow-up issues.
        QCOMPARE(issues.size(), 1);
        // Compared as a prefix because some rows leave out the details after the first line.
        QVERIFY2(issues.first().startsWith(u"CounterFeature: " + issue), qPrintable(issues.first()));
        // The issue must point at the test that made the mistake; the ending is compared so that
        // the build directory does not matter.
        QVERIFY(capture.issues().first().file.endsWith("state_test.cpp"));
    }

    void skippingOptsOutOfExhaustivity()
    {
        TestClock clock;
        IssueCapture capture;
        {
            TestStore<CounterFeature> store({}, CounterFeature{&clock});
            store.send(StartTimer{}, [](State &state) { state.timerRunning = true; });
            clock.advance(2s);
            // Two ticks are waiting and the timer is still running. Either would be an issue at
            // the end, so both kinds are skipped.
            store.skipReceivedActions();
            store.skipInFlightEffects();
        }
        QCOMPARE(capture.count(), 0);
        QCOMPARE(clock.sleeperCount(), 0); // finish cancelled the skipped timer
    }

    void nonExhaustiveStoreChecksOnlyWhatItIsTold()
    {
        TestClock clock;
        IssueCapture capture;
        {
            TestStore<CounterFeature> store({}, CounterFeature{&clock});
            store.setExhaustivity(Exhaustivity::off);
            store.send(IncrementLater{1});
            store.send(StartTimer{}); // the state change goes unasserted
            // Both effects fire at this second: the increment makes the count 1 and the tick makes
            // it 2.
            clock.advance(1s);
            // The Increment before it is reduced on the way.
            store.receive(TimerTicked{}, [](State &state) { state.count = 2; });
            store.send(Increment{}, [](State &state) { state.count = 3; });
            // Leaves another tick unreceived, which must not be reported while exhaustivity is
            // off.
            clock.advance(1s);
            // A wrong expectation still fails.
            IssueCapture inner;
            // The decrement cannot lead from 3 to 7. The inner capture takes this issue, so the
            // outer one still counts none; being declared after the store, it is gone before the
            // store's final checks.
            store.send(Decrement{}, [](State &state) { state.count = 7; });
            QCOMPARE(inner.count(), 1);
        }
        QCOMPARE(capture.count(), 0);
        QCOMPARE(clock.sleeperCount(), 0);
    }

    void unhandledEffectErrorIsReportedAndLogged()
    {
        QList<EffectFailure> logged;
        // The logger is process-wide, so the previous one is kept and put back.
        const EffectFailureLogger previous = setEffectFailureLogger([&](const EffectFailure &f) { logged << f; });
        IssueCapture capture;
        {
            TestStore<Throwing> store({});
            // The effect throws without waiting, so no clock is needed here.
            store.send(std::monostate{});
        }
        // Restored before the checks: a failing QCOMPARE returns at once and would leave a logger
        // that refers to the dead `logged`.
        setEffectFailureLogger(previous);
        // The same error takes two ways: it is reported as an issue, which fails a test, and
        // passed to the failure logger.
        QCOMPARE(capture.descriptions(),
                 QStringList{u"ThrowingFeature: an effect threw an error it does not handle: disk full"_s});
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().category, u"ThrowingFeature");
        QCOMPARE(logged.first().error, u"disk full");
    }

    void logFailureWritesTheMessageAndTheError()
    {
        QList<EffectFailure> logged;
        const EffectFailureLogger previous = setEffectFailureLogger([&](const EffectFailure &f) { logged << f; });
        const auto handler = Effect<CounterFeature::Action>::logFailure(u"ChannelsTabFeature"_s,
                                                                        u"Failed to add instance: "_s);
        // Called directly, without a store. The sender does nothing, as this handler logs and
        // sends no action.
        handler(std::make_exception_ptr(std::runtime_error("locked")), [](CounterFeature::Action) {});
        setEffectFailureLogger(previous);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().category, u"ChannelsTabFeature");
        QCOMPARE(logged.first().message + logged.first().error, u"Failed to add instance: locked");
    }

    void childEffectsMapIntoTheParent()
    {
        TestClock clock;
        TestStore<ParentFeature> store({}, ParentFeature{CounterFeature{&clock}});
        using Counter = ParentFeature::Counter;
        store.send(Counter{StartTimer{}}, [](ParentFeature::State &state) {
            state.counter.timerRunning = true;
            state.childActions = 1;
        });
        clock.advance(1s);
        // The tick was sent by the child's effect, yet childActions rises to 2: it came back
        // wrapped and passed through the parent's reducer.
        store.receive(Counter{TimerTicked{}}, [](ParentFeature::State &state) {
            state.counter.count = 1;
            state.childActions = 2;
        });
        // Mapping keeps the cancel id, so a stop sent through the parent finds the timer that was
        // started through it.
        store.send(Counter{StopTimer{}}, [](ParentFeature::State &state) {
            state.counter.timerRunning = false;
            state.childActions = 3;
        });
    }
};

// Tests the plain store, where actions sent by effects change the state at once and there is
// nothing to receive.
class StoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { TestClock::drainPostedWork(); }

    void changedIsEmittedWhenTheStateChanges()
    {
        TestClock clock;
        Store<CounterFeature> store({}, CounterFeature{&clock});
        QSignalSpy changed(&store, &StoreBase::changed);
        store.send(Increment{});
        QCOMPARE(store.state().count, 1);
        // The signal follows a difference in state, not the mere handling of an action.
        QCOMPARE(changed.count(), 1);
        store.send(CancelLater{}); // no state change
        QCOMPARE(changed.count(), 1);
        store.send(Sequence{false}); // three Step actions, no change
        QCOMPARE(changed.count(), 1);
    }

    void effectActionsAreReducedOnTheStoresThread()
    {
        TestClock clock;
        Store<CounterFeature> store({}, CounterFeature{&clock});
        QSignalSpy changed(&store, &StoreBase::changed);
        store.send(StartTimer{});
        QCOMPARE(changed.count(), 1);
        clock.advance(3s);
        QCOMPARE(store.state().count, 3);
        // One emission for timerRunning and one for each of the three ticks.
        QCOMPARE(changed.count(), 4);

        // Cancels by id without an action, so the reducer does not run and timerRunning stays
        // true.
        store.cancel(CounterFeature::CancelID::timer);
        clock.advance(3s);
        QCOMPARE(store.state().count, 3);
        QCOMPARE(store.runningEffectCount(), 0);
    }

    void sendFromAnotherThreadIsQueued()
    {
        TestClock clock;
        Store<CounterFeature> store({}, CounterFeature{&clock});
        std::unique_ptr<QThread> thread(QThread::create([&store] { store.send(Increment{}); }));
        thread->start();
        thread->wait();
        // wait() blocks without running this thread's event loop, so the action sent from the
        // other thread is still queued here.
        QCOMPARE(store.state().count, 0);
        TestClock::drainPostedWork();
        QCOMPARE(store.state().count, 1);
    }

    void destroyingTheStoreCancelsItsEffects()
    {
        TestClock clock;
        {
            Store<CounterFeature> store({}, CounterFeature{&clock});
            store.send(StartTimer{});
            store.send(IncrementLater{5});
            // The timer and the delayed increment each hold one sleep on the clock.
            QCOMPARE(clock.sleeperCount(), 2);
        }
        // Lets the cancelled sleeps end before they are counted.
        TestClock::drainPostedWork();
        QCOMPARE(clock.sleeperCount(), 0);
        clock.advance(10s); // nothing left to resume into the gone store
    }

    void effectOutlivingItsStoreSendsNowhere()
    {
        TestClock clock;
        ReadyLatch answered;
        DependencyScope scope;
        // Ignores cancellation: it ends only when the latch opens, after the store is gone.
        scope.set<FactClient>({[&answered](int) -> QCoro::Task<QString> {
            co_await answered.wait();
            co_return QStringLiteral("late");
        }});
        {
            Store<CounterFeature> store({}, CounterFeature{&clock});
            store.send(FactRequested{});
            // The fetch is still waiting on the latch when the store is destroyed at the end of
            // this block.
            QCOMPARE(store.runningEffectCount(), 1);
        }
        // The operation now resumes and sends its fact with a cancelled token and no store to
        // receive it.
        answered.open();
        TestClock::drainPostedWork();
        // The task must have ended by itself; a count above zero would mean it is still waiting.
        QCOMPARE(spawnedTaskCount(), 0);
    }

    void scopeReadsAndSendsChildParts()
    {
        TestClock clock;
        Store<ParentFeature> store({}, ParentFeature{CounterFeature{&clock}});
        // The member pointer selects the part of the state the child view reads, and the function
        // wraps its actions for the parent.
        auto counter = store.scope<CounterFeature::Action>(
            &ParentFeature::State::counter,
            [](CounterFeature::Action action) { return ParentFeature::Action{ParentFeature::Counter{action}}; });
        QSignalSpy changed(counter.store(), &StoreBase::changed);
        counter.send(Increment{});
        counter.send(Increment{});
        QCOMPARE(counter.state().count, 2);
        // Both sends went through the parent's reducer rather than straight to the child's.
        QCOMPARE(store.state().childActions, 2);
        QCOMPARE(changed.count(), 2);
    }
};

TUNESTEAD_TEST(TestStoreTest)
TUNESTEAD_TEST(StoreTest)

#include "state_test.moc"
