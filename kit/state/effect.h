#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/error_description.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace tunestead {

/// Names a cancellable effect: a text, or a case of a feature's own enumeration
/// (`enum class CancelID { polling };`), which never collides with another type's cases.
class EffectID
{
public:
    EffectID(QString name) : m_key(std::move(name)) {}
    EffectID(const char16_t *name) : m_key(QString::fromUtf16(name)) {}
    template<typename E>
        requires std::is_enum_v<E>
    EffectID(E value)
        : m_key(QString::fromLatin1(typeid(E).name()) + u'#' + QString::number(qint64(value)))
    {
    }

    const QString &key() const { return m_key; }
    friend bool operator==(const EffectID &, const EffectID &) = default;
    friend auto operator<=>(const EffectID &a, const EffectID &b) { return a.m_key.compare(b.m_key) <=> 0; }

private:
    QString m_key;
};

/// Hands an action back to the store, on the store's thread. After the effect was cancelled
/// it does nothing.
template<typename Action>
using Send = std::function<void(Action)>;

/// What a failed effect leaves in the logs: "🔴 " + message + error.
struct EffectFailure
{
    QString category; ///< the feature's name ("ChannelsTabFeature")
    QString message; ///< "Failed to add instance: "
    QString error; ///< the error's description
};

/// Receives every logged effect failure; the application routes them to its diagnostics log
/// and the system log. Without one they go to the warning log. Answers the one it replaces.
using EffectFailureLogger = std::function<void(const EffectFailure &)>;
EffectFailureLogger setEffectFailureLogger(EffectFailureLogger logger);
void logEffectFailure(const EffectFailure &failure);

/// Work a reducer asks for. Effects are values: a reducer returns one and the store runs it.
///
///     return Effect<Action>::run([client](Send<Action> send, CancellationToken token) -> QCoro::Task<void> {
///                const QList<Track> tracks = co_await client.fetch(token);
///                send(TracksLoaded{tracks});
///            }).cancellable(CancelID::load, true);
///
/// An operation runs from the store's thread; it reads the dependencies it needs before its
/// first co_await (or captures them, as above). It is a lambda stored in the effect, so it
/// may capture by value; the store keeps it alive while the task runs.
template<typename Action>
class Effect
{
public:
    using Operation = std::function<QCoro::Task<void>(Send<Action>, CancellationToken)>;
    /// Handles an error the operation threw (other than a cancellation); may send actions.
    using FailureHandler = std::function<void(std::exception_ptr, const Send<Action> &)>;

    struct Run
    {
        Operation operation;
        FailureHandler onFailure;
    };
    struct SendAction
    {
        Action action;
    };
    struct Cancel
    {
        EffectID id;
    };
    struct Merge
    {
        std::vector<Effect> effects;
    };
    struct Concatenate
    {
        std::vector<Effect> effects;
    };
    struct Cancellable; // below: it holds an Effect
    using Node = std::variant<std::monostate, Run, SendAction, Cancel, Merge, Concatenate, Cancellable>;

    /// No effect.
    Effect() = default;
    static Effect none() { return {}; }

    /// Runs `operation` as a task. An error it throws goes to `onFailure`; without one it is
    /// a runtime issue (it fails a test) and is logged.
    static Effect run(Operation operation, FailureHandler onFailure = {})
    {
        return Effect(Node(Run{std::move(operation), std::move(onFailure)}));
    }

    /// A failure handler that logs "🔴 " + message + the error under the feature's category.
    static FailureHandler logFailure(QString category, QString message)
    {
        return [category = std::move(category), message = std::move(message)](std::exception_ptr error,
                                                                               const Send<Action> &) {
            logEffectFailure({category, message, describe(error)});
        };
    }

    /// Sends `action` back to the store at once.
    static Effect send(Action action) { return Effect(Node(SendAction{std::move(action)})); }

    /// Cancels every running effect with this id.
    static Effect cancel(EffectID id) { return Effect(Node(Cancel{std::move(id)})); }

    /// Runs all at once; ends when all have ended.
    static Effect merge(std::vector<Effect> effects) { return Effect(Node(Merge{std::move(effects)})); }
    template<typename... Effects>
    static Effect merge(Effect first, Effects... rest)
    {
        return merge(std::vector<Effect>{std::move(first), std::move(rest)...});
    }

    /// Runs one after the other; a cancellation stops the rest.
    static Effect concatenate(std::vector<Effect> effects) { return Effect(Node(Concatenate{std::move(effects)})); }
    template<typename... Effects>
    static Effect concatenate(Effect first, Effects... rest)
    {
        return concatenate(std::vector<Effect>{std::move(first), std::move(rest)...});
    }

    /// Makes this effect cancellable by `id`. With `cancelInFlight`, effects already running
    /// with that id are cancelled before this one starts.
    Effect cancellable(EffectID id, bool cancelInFlight = false) const
    {
        if (isNone())
            return {};
        return Effect(Node(Cancellable{std::move(id), cancelInFlight, *this}));
    }

    /// The same effect for a parent feature whose action embeds this one's.
    template<typename ParentAction, typename Embed>
    Effect<ParentAction> map(Embed embed) const;

    bool isNone() const { return !m_node || std::holds_alternative<std::monostate>(*m_node); }
    const Node &node() const
    {
        static const Node empty;
        return m_node ? *m_node : empty;
    }

private:
    template<typename>
    friend class Effect;
    explicit Effect(Node node) : m_node(std::make_shared<const Node>(std::move(node))) {}

    // Shared and immutable: copying an effect is cheap, and a running task keeps its node.
    std::shared_ptr<const Node> m_node;
};

template<typename Action>
struct Effect<Action>::Cancellable
{
    EffectID id;
    bool cancelInFlight;
    Effect effect;
};

template<typename Action>
template<typename ParentAction, typename Embed>
Effect<ParentAction> Effect<Action>::map(Embed embed) const
{
    using Parent = Effect<ParentAction>;
    const auto mapSend = [embed](Send<ParentAction> send) -> Send<Action> {
        return [embed, send = std::move(send)](Action action) { send(embed(std::move(action))); };
    };
    const auto mapAll = [embed](const std::vector<Effect> &effects) {
        std::vector<Parent> mapped;
        for (const Effect &effect : effects)
            mapped.push_back(effect.template map<ParentAction>(embed));
        return mapped;
    };
    return std::visit(
        [&](const auto &node) -> Parent {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, Run>) {
                typename Parent::FailureHandler onFailure;
                if (node.onFailure)
                    onFailure = [handler = node.onFailure, mapSend](std::exception_ptr error,
                                                                     const Send<ParentAction> &send) {
                        handler(error, mapSend(send));
                    };
                // Not a coroutine: the child operation, held in this closure, stays alive as
                // long as the parent effect's node does.
                return Parent::run(
                    [operation = node.operation, mapSend](Send<ParentAction> send, CancellationToken token) {
                        return operation(mapSend(std::move(send)), std::move(token));
                    },
                    std::move(onFailure));
            } else if constexpr (std::is_same_v<T, SendAction>) {
                return Parent::send(embed(node.action));
            } else if constexpr (std::is_same_v<T, Cancel>) {
                return Parent::cancel(node.id);
            } else if constexpr (std::is_same_v<T, Merge>) {
                return Parent::merge(mapAll(node.effects));
            } else if constexpr (std::is_same_v<T, Concatenate>) {
                return Parent::concatenate(mapAll(node.effects));
            } else {
                return node.effect.template map<ParentAction>(embed).cancellable(node.id, node.cancelInFlight);
            }
        },
        node());
}

} // namespace tunestead
