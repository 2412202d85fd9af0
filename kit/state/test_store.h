#pragma once

#include "kit/async/clock.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/issue_reporting.h"
#include "kit/deps/source_location.h"
#include "kit/state/effect.h"
#include "kit/state/effect_runtime.h"
#include "kit/state/feature.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <variant>

namespace tunestead {

/// Whether a `TestStore` insists on every detail.
enum class Exhaustivity {
    /// Every state change must be asserted exactly, every action effects send must be
    /// received, and no effect may still run at the end.
    on,
    /// The assertions check only what they say: a state update is applied to the actual new
    /// state, `receive` skips (and reduces) the actions before the one it looks for, and
    /// whatever is left at the end is cancelled without complaint.
    off,
};

namespace detail {

template<typename T>
concept Debuggable = requires(QDebug debug, const T &value) { debug << value; };

template<typename T>
QString describeValue(const T &value)
{
    if constexpr (Debuggable<T>) {
        QString text;
        QDebug(&text).nospace().noquote() << value;
        return text;
    } else {
        return readableTypeName(typeid(T));
    }
}

template<typename T>
QString describeAction(const T &action)
{
    if constexpr (Debuggable<T>) {
        return describeValue(action);
    } else if constexpr (requires { std::variant_size<T>::value; }) {
        return std::visit([](const auto &value) { return describeValue(value); }, action);
    } else {
        return readableTypeName(typeid(T));
    }
}

} // namespace detail

/// Drives a feature in a test, step by step:
///
///     TestStore<CounterFeature> store({.count = 0}, CounterFeature{&clock});
///     store.send(Increment{}, [](State &state) { state.count = 1; });
///     store.send(StartTimer{});
///     clock.advance(1s);
///     store.receive(Tick{}, [](State &state) { state.count = 2; });
///     store.send(StopTimer{});
///     store.finish();
///
/// `send` reduces an action and asserts the exact state change: the update turns the state
/// before into the expected one, which must equal (==) the state after. Actions the effects
/// send are held until `receive` takes them, in order, and reduces each with the same
/// assertion. `finish()` (or the destructor) fails when actions were left unreceived or an
/// effect still runs. Effects that sleep on a `TestClock` move on with `clock.advance()`.
///
/// Failures are runtime issues: they fail the running test (see the test main), and an
/// `IssueCapture` can take them to test the store itself. Dependency values in force where
/// the store is made are kept for its reducer and effects; `dependencies()` can add more.
template<Feature F>
class TestStore
{
public:
    using State = typename F::State;
    using Action = typename F::Action;
    using Update = std::function<void(State &)>;

    static_assert(std::equality_comparable<State>, "a TestStore compares states with ==");
    static_assert(std::equality_comparable<Action>, "a TestStore compares actions with ==");

    explicit TestStore(State initialState, F feature = F{},
                       SourceLocation location = SourceLocation::current())
        : m_feature(std::move(feature))
        , m_state(std::move(initialState))
        , m_runtime(std::make_shared<detail::EffectRuntime<Action>>(
              [this](Action action) { m_received.push_back(std::move(action)); }, DependencyScope::current(),
              featureName<F>()))
        , m_location(location)
    {
    }

    ~TestStore() { finish(m_location); }
    TestStore(const TestStore &) = delete;
    TestStore &operator=(const TestStore &) = delete;

    const State &state() const { return m_state; }
    F &feature() { return m_feature; }

    /// What the reducer and effects see, on top of the container's own values.
    DependencyValues &dependencies() { return m_runtime->dependencies(); }

    void setExhaustivity(Exhaustivity exhaustivity) { m_exhaustivity = exhaustivity; }

    /// How long `receive` and `finish` also wait on the real clock for actions and effects
    /// that depend on real I/O (a local fake server). Zero by default: only posted work is
    /// drained.
    void setIOTimeout(std::chrono::milliseconds timeout) { m_ioTimeout = timeout; }

    /// Reduces `action`; `update` turns the state before into the expected state.
    void send(Action action, Update update = {}, SourceLocation location = SourceLocation::current())
    {
        if (m_exhaustivity == Exhaustivity::on && !m_received.empty()) {
            fail(QStringLiteral("Must handle %1 received action(s) before sending an action: %2")
                     .arg(m_received.size())
                     .arg(receivedDescriptions()),
                 location);
        }
        reduceAndAssert(action, update, location);
    }

    /// Takes the next action an effect sent, which must equal `expected`, and reduces it.
    void receive(Action expected, Update update = {}, SourceLocation location = SourceLocation::current())
    {
        receiveMatching([expected](const Action &action) { return action == expected; },
                        detail::describeAction(expected), update, location);
    }

    /// Takes the next action an effect sent, which must satisfy `matches`, and reduces it.
    void receive(std::function<bool(const Action &)> matches, Update update = {},
                 SourceLocation location = SourceLocation::current())
    {
        receiveMatching(matches, QStringLiteral("an action matching the predicate"), update, location);
    }

    /// Takes the next action an effect sent, which must be of the case `Case`, and reduces it.
    template<typename Case>
    void receive(Update update = {}, SourceLocation location = SourceLocation::current())
    {
        receiveMatching([](const Action &action) { return std::holds_alternative<Case>(action); },
                        detail::readableTypeName(typeid(Case)), update, location);
    }

    /// Drops the actions received so far without asserting them.
    void skipReceivedActions()
    {
        drain();
        m_received.clear();
    }

    /// Stops expecting the effects running now to end before `finish()`, which cancels them.
    void skipInFlightEffects()
    {
        drain();
        m_runtime->skipRunning();
    }

    int receivedActionCount() const { return int(m_received.size()); }
    int runningEffectCount() const { return m_runtime->runningCount(); }

    /// Asserts that nothing is left: no unreceived action, no running effect. Then cancels
    /// what still runs. Called by the destructor when a test did not.
    void finish(SourceLocation location = SourceLocation::current())
    {
        if (m_finished)
            return;
        m_finished = true;
        drain([this] { return m_runtime->unskippedRunningCount() == 0; });
        if (m_exhaustivity == Exhaustivity::on) {
            if (!m_received.empty()) {
                fail(QStringLiteral("The store received %1 unexpected action(s): %2")
                         .arg(m_received.size())
                         .arg(receivedDescriptions()),
                     location);
            }
            const int running = m_runtime->unskippedRunningCount();
            if (running > 0) {
                fail(QStringLiteral("%1 effect(s) still running at the end of the test; each must end, be "
                                    "cancelled, or be skipped")
                         .arg(running),
                     location);
            }
        }
        m_received.clear();
        m_runtime->shutdown();
        TestClock::drainPostedWork();
    }

private:
    void receiveMatching(const std::function<bool(const Action &)> &matches, const QString &expectation,
                         const Update &update, SourceLocation location)
    {
        drain([this] { return !m_received.empty(); });
        if (m_exhaustivity == Exhaustivity::off) {
            while (!m_received.empty() && !matches(m_received.front())) {
                Action skipped = std::move(m_received.front());
                m_received.pop_front();
                reduce(skipped);
            }
        }
        if (m_received.empty()) {
            fail(QStringLiteral("Expected to receive %1, but received none").arg(expectation), location);
            return;
        }
        Action next = std::move(m_received.front());
        m_received.pop_front();
        if (!matches(next)) {
            fail(QStringLiteral("Received an unexpected action: %1, expected %2")
                     .arg(detail::describeAction(next), expectation),
                 location);
        }
        reduceAndAssert(next, update, location);
    }

    void reduceAndAssert(const Action &action, const Update &update, SourceLocation location)
    {
        State expected = m_state;
        const Effect<Action> effect = reduceOnly(action);
        if (m_exhaustivity == Exhaustivity::off)
            expected = m_state;
        if (update)
            update(expected);
        if (!(expected == m_state)) {
            QString message = QStringLiteral("State after %1 differs from the expected state")
                                  .arg(detail::describeAction(action));
            if constexpr (detail::Debuggable<State>) {
                message += u"\n   expected: " + detail::describeValue(expected) + u"\n     actual: " +
                           detail::describeValue(m_state);
            }
            fail(message, location);
        }
        m_runtime->start(effect);
    }

    void reduce(const Action &action) { m_runtime->start(reduceOnly(action)); }

    Effect<Action> reduceOnly(const Action &action)
    {
        DependencyScope scope(m_runtime->dependencies());
        return m_feature.reduce(m_state, action);
    }

    // Lets posted work run; with an I/O time-out, waits up to that long for `done`.
    void drain(const std::function<bool()> &done = {})
    {
        TestClock::drainPostedWork();
        if (!done || m_ioTimeout <= std::chrono::milliseconds::zero())
            return;
        QDeadlineTimer deadline(m_ioTimeout);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        TestClock::drainPostedWork();
    }

    QString receivedDescriptions() const
    {
        QStringList descriptions;
        for (const Action &action : m_received)
            descriptions << detail::describeAction(action);
        return descriptions.join(u", ");
    }

    void fail(const QString &message, SourceLocation location) const
    {
        reportIssue(Issue{Issue::Kind::general, featureName<F>() + u": " + message,
                          QByteArray(location.file_name()), int(location.line())});
    }

    F m_feature;
    State m_state;
    std::shared_ptr<detail::EffectRuntime<Action>> m_runtime;
    std::deque<Action> m_received;
    Exhaustivity m_exhaustivity = Exhaustivity::on;
    std::chrono::milliseconds m_ioTimeout{0};
    SourceLocation m_location;
    bool m_finished = false;
};

} // namespace tunestead
