/*
 * Walks an effect's tree of nodes with coroutines and hands the actions they send back to one
 * store. A top-level effect gets a serial and a spawned task; nested nodes run with the token they
 * inherit, and a cancellable node derives its own source from that token. Senders check the token
 * and hold the runtime weakly, and delivery happens on the thread that constructed the runtime.
 * The mutex guards the serial counter, the active and skipped sets and the map of cancellables; it
 * is released before sources are cancelled or operations run.
 */
#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/issue_reporting.h"
#include "kit/state/effect.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace tunestead::detail {

/// Runs the effects of one store: each top-level effect is a spawned task; cancellable ones
/// are registered by id. Shared with its running tasks, so it outlives the store that owns
/// it until they end; `shutdown()` cancels them and stops their actions from arriving.
template<typename Action>
class EffectRuntime : public std::enable_shared_from_this<EffectRuntime<Action>>
{
public:
    using Deliver = std::function<void(Action)>;

    // Must be called on the store's thread, because the current thread becomes the one actions are
    // delivered on.
    EffectRuntime(Deliver deliver, DependencyValues dependencies, QString name)
        : m_deliver(std::move(deliver))
        , m_dependencies(std::move(dependencies))
        , m_name(std::move(name))
        , m_thread(QThread::currentThread())
    {
    }

    /// The values the reducer and each effect operation see while they run.
    const DependencyValues &dependencies() const { return m_dependencies; }
    DependencyValues &dependencies() { return m_dependencies; }
    const QString &name() const { return m_name; }

    void start(const Effect<Action> &effect)
    {
        if (effect.isNone())
            return;
        quint64 serial;
        {
            // Registered before the coroutine is called: its body starts at once and may finish
            // before spawn() returns, and its cleanup erases this serial. The lock must be gone by
            // then too, as the cleanup takes it again.
            std::lock_guard lock(m_mutex);
            serial = m_nextSerial++;
            m_active.insert(serial);
        }
        spawn(runTopLevel(this->shared_from_this(), effect, m_root.token(), serial), m_name);
    }

    void cancel(const EffectID &id)
    {
        std::map<quint64, CancellationSource> sources;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_cancellables.find(id);
            if (found == m_cancellables.end())
                return;
            // The id's whole entry leaves the map under the lock, and the sources are cancelled
            // after it: a task that resumed at once would reach unregisterCancellable(), which
            // locks the same mutex.
            sources = std::move(found->second);
            m_cancellables.erase(found);
        }
        for (auto &[serial, source] : sources)
            source.cancel();
    }

    /// Cancels every effect; actions they send from now on are dropped.
    void shutdown()
    {
        // Cleared before the cancellation, so an operation woken by it has nowhere to send.
        // m_deliver has no lock, so this belongs on the store's thread.
        m_deliver = nullptr;
        m_root.cancel();
    }

    int runningCount() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_active.size());
    }

    /// Running effects that were not skipped.
    int unskippedRunningCount() const
    {
        std::lock_guard lock(m_mutex);
        int count = 0;
        for (quint64 serial : m_active)
            count += m_skipped.contains(serial) ? 0 : 1;
        return count;
    }

    /// Stops counting the effects running now as unfinished.
    void skipRunning()
    {
        std::lock_guard lock(m_mutex);
        // Copies the serials active at this moment; an effect started later still counts as
        // unfinished.
        m_skipped.insert(m_active.begin(), m_active.end());
    }

private:
    using Node = typename Effect<Action>::Node;
    using Run = typename Effect<Action>::Run;
    using SendAction = typename Effect<Action>::SendAction;
    using Cancel = typename Effect<Action>::Cancel;
    using Merge = typename Effect<Action>::Merge;
    using Concatenate = typename Effect<Action>::Concatenate;
    using Cancellable = typename Effect<Action>::Cancellable;

    // Static, with `self` passed by value: the coroutine frame then owns a share of the runtime
    // across suspensions, even when the store has let go of it.
    static QCoro::Task<void> runTopLevel(std::shared_ptr<EffectRuntime> self, Effect<Action> effect,
                                         CancellationToken token, quint64 serial)
    {
        try {
            co_await runNode(self, effect, token);
        } catch (...) {
            // Only a reducer that throws while reducing an effect's action gets here.
            reportIssue(self->m_name + u": an action sent by an effect failed: " +
                        describe(std::current_exception()));
        }
        std::lock_guard lock(self->m_mutex);
        self->m_active.erase(serial);
        self->m_skipped.erase(serial);
    }

    // Runs one node to its end, calling itself for nested effects.
    static QCoro::Task<void> runNode(std::shared_ptr<EffectRuntime> self, Effect<Action> effect,
                                     CancellationToken token)
    {
        // This reference survives the co_awaits because `effect` is a copy in the frame and shares
        // ownership of the node.
        const Node &node = effect.node();
        if (const Run *run = std::get_if<Run>(&node)) {
            const Send<Action> send = self->makeSend(token);
            std::exception_ptr failure;
            try {
                // Both steps sit inside the try: an operation that is a plain function can throw
                // from the call itself, while a coroutine's error surfaces at the co_await.
                QCoro::Task<void> task = self->invoke(*run, send, token);
                co_await std::move(task);
            } catch (const CancelledError &) {
                // How a cancelled operation may end: not a failure.
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                self->handleFailure(*run, failure, send);
        } else if (const SendAction *sendAction = std::get_if<SendAction>(&node)) {
            // Goes through a sender for its token check, so a send under a cancelled token
            // delivers nothing.
            self->makeSend(token)(sendAction->action);
        } else if (const Cancel *cancel = std::get_if<Cancel>(&node)) {
            self->cancel(cancel->id);
        } else if (const Merge *merge = std::get_if<Merge>(&node)) {
            // Tasks start eagerly: all children run at once; then await each to its end.
            std::vector<QCoro::Task<void>> children;
            // Each call runs its child up to the first suspension, in list order: a send listed
            // after a waiting child still goes out before that wait ends.
            for (const Effect<Action> &child : merge->effects)
                children.push_back(runNode(self, child, token));
            for (QCoro::Task<void> &child : children)
                co_await std::move(child);
        } else if (const Concatenate *concatenate = std::get_if<Concatenate>(&node)) {
            for (const Effect<Action> &child : concatenate->effects) {
                // An operation that ends because of a cancellation returns here like a finished
                // one, so the token has to be asked before the next child starts.
                if (token.isCancelled())
                    break;
                co_await runNode(self, child, token);
            }
        } else if (const Cancellable *cancellable = std::get_if<Cancellable>(&node)) {
            // Comes before this effect registers itself; in the other order it would cancel itself
            // along with the earlier ones.
            if (cancellable->cancelInFlight)
                self->cancel(cancellable->id);
            // Derived from the inherited token, so cancelling an outer level or the root ends this
            // effect as well as cancelling its id does.
            CancellationSource source(token);
            const quint64 serial = self->registerCancellable(cancellable->id, source);
            const CancellationToken cancellableToken = source.token();
            co_await runNode(self, cancellable->effect, cancellableToken);
            self->unregisterCancellable(cancellable->id, serial);
        }
    }

    // Not a coroutine: the scope covers the operation up to its first suspension, which is
    // where it reads its dependencies.
    QCoro::Task<void> invoke(const Run &run, const Send<Action> &send, const CancellationToken &token)
    {
        DependencyScope scope(m_dependencies);
        return run.operation(send, token);
    }

    void handleFailure(const Run &run, const std::exception_ptr &failure, const Send<Action> &send)
    {
        // What the handler throws is reported and goes no further. Without a handler the error is
        // both logged and reported as an issue.
        if (run.onFailure) {
            try {
                run.onFailure(failure, send);
            } catch (...) {
                reportIssue(m_name + u": an effect's failure handler threw: " +
                            describe(std::current_exception()));
            }
            return;
        }
        const QString description = describe(failure);
        logEffectFailure({m_name, QStringLiteral("Unhandled error in an effect: "), description});
        reportIssue(m_name + u": an effect threw an error it does not handle: " + description);
    }

    Send<Action> makeSend(const CancellationToken &token)
    {
        // Weak, so a sender kept somewhere after its operation ended does not hold the runtime.
        std::weak_ptr<EffectRuntime> weak = this->shared_from_this();
        return [weak, token](Action action) {
            if (token.isCancelled())
                return;
            if (auto self = weak.lock())
                self->deliver(std::move(action));
        };
    }

    void deliver(Action action)
    {
        if (QThread::currentThread() == m_thread) {
            if (m_deliver)
                m_deliver(std::move(action));
            return;
        }
        // Actions are reduced on the store's thread.
        std::weak_ptr<EffectRuntime> weak = this->shared_from_this();
        // Queued on the store's thread through its event dispatcher; when that thread has none,
        // the action is dropped.
        if (auto *dispatcher = QAbstractEventDispatcher::instance(m_thread)) {
            QMetaObject::invokeMethod(
                dispatcher,
                [weak, action = std::move(action)]() mutable {
                    // m_deliver is looked at when the call runs, so a shutdown() after the
                    // queueing still drops the action.
                    if (auto self = weak.lock(); self && self->m_deliver)
                        self->m_deliver(std::move(action));
                },
                Qt::QueuedConnection);
        }
    }

    quint64 registerCancellable(const EffectID &id, const CancellationSource &source)
    {
        std::lock_guard lock(m_mutex);
        const quint64 serial = m_nextSerial++;
        m_cancellables[id].emplace(serial, source);
        return serial;
    }

    void unregisterCancellable(const EffectID &id, quint64 serial)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_cancellables.find(id);
        if (found == m_cancellables.end())
            return;
        // Erases this effect's serial alone. After a restart the entry belongs to the newer
        // effect: if timer 2 was replaced by timer 4, the late cleanup of 2 leaves 4 registered.
        found->second.erase(serial);
        if (found->second.empty())
            m_cancellables.erase(found);
    }

    // Empty after shutdown(); read and cleared without the mutex.
    Deliver m_deliver;
    DependencyValues m_dependencies;
    QString m_name;
    QThread *m_thread;
    CancellationSource m_root;

    mutable std::mutex m_mutex;
    // Shared by top-level effects and cancellables, so a serial is not used twice.
    quint64 m_nextSerial = 1;
    std::set<quint64> m_active;
    // A subset of m_active: filled from it, and runTopLevel() erases an ended serial from both.
    std::set<quint64> m_skipped;
    // Several running effects may share an id, told apart by serial. An id whose last effect ended
    // is removed.
    std::map<EffectID, std::map<quint64, CancellationSource>> m_cancellables;
};

} // namespace tunestead::detail
