#pragma once

#include "kit/deps/dependency_values.h"

#include <functional>

namespace tunestead {

/// The dependency container.
///
/// `dependency<Key>()` answers, in this order: the innermost `DependencyScope` on this thread
/// that sets `Key`; a value the composition root provided with `provideDependency`; the key's
/// own value for the current context, built once on first use.
///
/// The context is test when the process runs in Qt's test mode
/// (`QStandardPaths::setTestModeEnabled(true)`, as the test main does), otherwise live; the
/// environment variable TUNESTEAD_DEPENDENCY_CONTEXT (live, preview or test),
/// `setDependencyContext()` and a scope's `setContext()` choose one explicitly.
///
/// Scopes live on one thread's stack, and coroutines interleave on that thread. So a service
/// or an effect resolves its dependencies when it is constructed or started, capturing the
/// clients it needs, and never looks one up after a co_await: by then the scope that was in
/// force may be gone, or another task's scope may be.
///
/// Values are built under the container's lock (one at a time, so each is built once): a
/// key's `liveValue()` may look up other keys but must not wait for another thread's lookup.
template<typename Key>
DependencyValue<Key> dependency();

/// The name a key is known by ("recognitionPersistence").
template<typename Key>
QString dependencyName()
{
    return DependencyKeyTraits<Key>::name();
}

/// The context lookups on this thread answer for now.
DependencyContext currentDependencyContext();

/// Chooses the context for the whole process; scopes may still override it.
void setDependencyContext(DependencyContext context);

/// Parses "live", "preview" or "test".
std::optional<DependencyContext> dependencyContextFromString(const QString &text);

/// Installs the value the container answers for `Key` in `context` when no scope overrides
/// it, in place of the key's own value: how the composition root hands out the single shared
/// instances it creates.
template<typename Key>
void provideDependency(DependencyValue<Key> value, DependencyContext context = DependencyContext::live);

/// Forgets every built and provided value, so the next lookups build them afresh. For tests.
void resetDependencies();

/// Overrides dependency values for the lookups made on this thread while it lives. Scopes
/// nest: the innermost one that sets a key wins, and a scope's destruction restores what was
/// in force before. A scope cannot be copied or moved; keep it on the stack, never in a
/// coroutine frame across a co_await.
///
///     DependencyScope scope;
///     scope.set<OpenURLClient>({.open = [&](QUrl url) { ... }});
class DependencyScope
{
public:
    DependencyScope();
    /// Installs a snapshot (see `DependencyScope::current()`) or prepared values.
    explicit DependencyScope(DependencyValues values);
    ~DependencyScope();
    DependencyScope(const DependencyScope &) = delete;
    DependencyScope &operator=(const DependencyScope &) = delete;

    template<typename Key>
    DependencyScope &set(DependencyValue<Key> value)
    {
        m_values.set<Key>(std::move(value));
        return *this;
    }

    DependencyScope &setContext(DependencyContext context)
    {
        m_values.setContext(context);
        return *this;
    }

    /// Every override in force on this thread, innermost winning: what a store keeps so its
    /// reducer and effects see the dependencies of the place that made it.
    static DependencyValues current();

private:
    DependencyValues m_values;
};

namespace detail {
std::shared_ptr<const void> findScopedDependency(std::type_index key);
std::shared_ptr<const void> resolveDependency(std::type_index key, DependencyContext context, const QString &name,
                                              const std::function<std::shared_ptr<const void>()> &build);
void provideDependency(std::type_index key, DependencyContext context, std::shared_ptr<const void> value);
} // namespace detail

template<typename Key>
DependencyValue<Key> dependency()
{
    using Traits = DependencyKeyTraits<Key>;
    using Value = typename Traits::Value;
    const std::type_index key(typeid(Key));
    if (auto scoped = detail::findScopedDependency(key))
        return *static_cast<const Value *>(scoped.get());
    const DependencyContext context = currentDependencyContext();
    auto value = detail::resolveDependency(key, context, Traits::name(), [context]() -> std::shared_ptr<const void> {
        return std::make_shared<const Value>(Traits::value(context));
    });
    return *static_cast<const Value *>(value.get());
}

template<typename Key>
void provideDependency(DependencyValue<Key> value, DependencyContext context)
{
    detail::provideDependency(std::type_index(typeid(Key)), context,
                              std::make_shared<const DependencyValue<Key>>(std::move(value)));
}

} // namespace tunestead
