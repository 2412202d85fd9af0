#pragma once

#include "kit/deps/dependency_scope.h"
#include "kit/state/effect.h"
#include "kit/state/effect_runtime.h"
#include "kit/state/feature.h"
#include "kit/state/store_base.h"

#include <QMetaObject>
#include <QThread>

#include <concepts>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>

namespace tunestead {

/// A part of a store's state and actions, for a child view. Valid while its store lives.
template<typename ChildState, typename ChildAction>
class ScopedStore
{
public:
    ScopedStore(StoreBase *store, std::function<const ChildState &()> state, std::function<void(ChildAction)> send)
        : m_store(store)
        , m_state(std::move(state))
        , m_send(std::move(send))
    {
    }

    const ChildState &state() const { return m_state(); }
    void send(ChildAction action) const { m_send(std::move(action)); }
    /// Emits `changed()` when the whole store's state changed.
    StoreBase *store() const { return m_store; }

private:
    StoreBase *m_store;
    std::function<const ChildState &()> m_state;
    std::function<void(ChildAction)> m_send;
};

/// Holds a feature's state on the GUI thread, reduces the actions sent to it and runs the
/// effects the reducer returns, each as a spawned task. Actions that effects send come back
/// here and are reduced on this store's thread. Destroying the store cancels its effects.
///
/// The reducer and the start of each effect see the dependency values in force where the
/// store was made (`DependencyScope`s then alive), so a store made inside a scope keeps it.
template<Feature F>
class Store : public StoreBase
{
public:
    using State = typename F::State;
    using Action = typename F::Action;

    explicit Store(State initialState, F feature = F{}, QObject *parent = nullptr)
        : StoreBase(parent)
        , m_feature(std::move(feature))
        , m_state(std::move(initialState))
        , m_runtime(std::make_shared<detail::EffectRuntime<Action>>(
              [this](Action &&action) { send(std::move(action)); }, DependencyScope::current(), featureName<F>()))
    {
    }

    ~Store() override { m_runtime->shutdown(); }

    const State &state() const { return m_state; }
    const F &feature() const { return m_feature; }

    /// Reduces `action` and starts its effects. From another thread, the action is queued to
    /// the store's thread.
    void send(Action action)
    {
        if (QThread::currentThread() != thread()) {
            QMetaObject::invokeMethod(
                this, [this, action = std::move(action)]() mutable { send(std::move(action)); }, Qt::QueuedConnection);
            return;
        }
        m_queue.push_back(std::move(action));
        if (m_reducing)
            return; // the loop below takes it
        m_reducing = true;
        bool stateChanged = false;
        try {
            while (!m_queue.empty()) {
                Action next = std::move(m_queue.front());
                m_queue.pop_front();
                stateChanged = reduce(next) || stateChanged;
            }
        } catch (...) {
            m_queue.clear();
            m_reducing = false;
            throw;
        }
        m_reducing = false;
        if (stateChanged)
            Q_EMIT changed();
    }

    /// Cancels the running effects with this id.
    void cancel(const EffectID &id) { m_runtime->cancel(id); }

    int runningEffectCount() const { return m_runtime->runningCount(); }

    /// A child view's part: `toState` picks the child state (a member pointer or a function
    /// returning a reference into the state), `embed` wraps a child action into an action.
    ///
    ///     auto player = store.scope<PlayerFeature::Action>(&State::player,
    ///                                                      [](PlayerFeature::Action a) { return Action{Player{a}}; });
    template<typename ChildAction, typename ToState, typename Embed>
    auto scope(ToState toState, Embed embed)
    {
        using Result = std::invoke_result_t<ToState &, const State &>;
        static_assert(std::is_lvalue_reference_v<Result>, "toState must return a reference into the state");
        using ChildState = std::remove_cvref_t<Result>;
        return ScopedStore<ChildState, ChildAction>(
            this, [this, toState]() -> const ChildState & { return std::invoke(toState, m_state); },
            [this, embed](ChildAction action) { send(embed(std::move(action))); });
    }

private:
    // True when the state changed (always true for a state without ==).
    bool reduce(const Action &action)
    {
        Effect<Action> effect;
        bool stateChanged = true;
        {
            DependencyScope scope(m_runtime->dependencies());
            if constexpr (std::equality_comparable<State>) {
                const State before = m_state;
                effect = m_feature.reduce(m_state, action);
                stateChanged = !(before == m_state);
            } else {
                effect = m_feature.reduce(m_state, action);
            }
        }
        m_runtime->start(effect);
        return stateChanged;
    }

    F m_feature;
    State m_state;
    std::shared_ptr<detail::EffectRuntime<Action>> m_runtime;
    std::deque<Action> m_queue;
    bool m_reducing = false;
};

} // namespace tunestead
