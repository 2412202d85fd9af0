/*
 * Resolves dependency lookups from two places: a per-thread stack of scopes, and a process-wide
 * registry of provided and built values. A lookup first walks the scopes from the innermost
 * outwards, then works out the context and asks the registry, which builds a missing value and
 * keeps it. The registry is guarded by one recursive mutex, while the scope stack needs no lock
 * because it is thread-local.
 */
#include "kit/deps/dependency_scope.h"

#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcDependencies, TUNESTEAD_BUNDLE_ID ".Dependencies")

struct Registry
{
    // Recursive: building one value may look up others.
    std::recursive_mutex mutex;
    std::optional<DependencyContext> context;
    bool environmentRead = false;
    std::optional<DependencyContext> environmentContext;
    // One slot per context, indexed by the enum's value: live 0, preview 1, test 2. A new context
    // needs larger arrays here and a higher bound in resetDependencies().
    DependencyValues provided[3];
    DependencyValues built[3];
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

// Innermost last.
thread_local std::vector<const DependencyValues *> t_scopes;
// Keys whose value this thread is building, to turn a cycle into a clear error.
thread_local std::set<std::type_index> t_building;

int indexOf(DependencyContext context)
{
    return static_cast<int>(context);
}
} // namespace

std::optional<DependencyContext> dependencyContextFromString(const QString &text)
{
    const QString lowered = text.trimmed().toLower();
    if (lowered == u"live")
        return DependencyContext::live;
    if (lowered == u"preview")
        return DependencyContext::preview;
    if (lowered == u"test")
        return DependencyContext::test;
    return std::nullopt;
}

DependencyContext currentDependencyContext()
{
    // A scope without a context is passed over, so an outer scope's choice still holds.
    for (auto it = t_scopes.rbegin(); it != t_scopes.rend(); ++it) {
        if (auto context = (*it)->context())
            return *context;
    }
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    if (r.context)
        return *r.context;
    if (!r.environmentRead) {
        // Set before parsing, so the variable is read once per process and a bad value is warned
        // about once; a bad value then falls through to the test mode check.
        r.environmentRead = true;
        const QString text = qEnvironmentVariable("TUNESTEAD_DEPENDENCY_CONTEXT");
        if (!text.isEmpty()) {
            r.environmentContext = dependencyContextFromString(text);
            if (!r.environmentContext)
                qCWarning(lcDependencies).noquote()
                    << "TUNESTEAD_DEPENDENCY_CONTEXT must be live, preview or test; ignoring" << text;
        }
    }
    if (r.environmentContext)
        return *r.environmentContext;
    return QStandardPaths::isTestModeEnabled() ? DependencyContext::test : DependencyContext::live;
}

void setDependencyContext(DependencyContext context)
{
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    r.context = context;
}

void resetDependencies()
{
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    // Only values are forgotten: the chosen context, the environment's context and live scopes
    // stay in force.
    for (int i = 0; i < 3; ++i) {
        r.provided[i] = {};
        r.built[i] = {};
    }
}

DependencyScope::DependencyScope()
{
    t_scopes.push_back(&m_values);
}

DependencyScope::DependencyScope(DependencyValues values)
    : m_values(std::move(values))
{
    t_scopes.push_back(&m_values);
}

DependencyScope::~DependencyScope()
{
    // Normally the innermost; removing this one wherever it sits keeps the others intact
    // even when a scope was misused across a suspension.
    auto found = std::find(t_scopes.rbegin(), t_scopes.rend(), &m_values);
    // A reverse iterator's base() lies one past its element, hence the extra step. With scopes a,
    // b, c and found at b, next(found) is at a, and its base() is b.
    if (found != t_scopes.rend())
        t_scopes.erase(std::next(found).base());
}

DependencyValues DependencyScope::current()
{
    DependencyValues merged;
    // Merged outermost first, so inner values overwrite outer ones.
    for (const DependencyValues *values : t_scopes)
        merged.merge(*values);
    return merged;
}

namespace detail {

std::shared_ptr<const void> findScopedDependency(std::type_index key)
{
    for (auto it = t_scopes.rbegin(); it != t_scopes.rend(); ++it) {
        if (auto value = (*it)->find(key))
            return value;
    }
    return nullptr;
}

std::shared_ptr<const void> resolveDependency(std::type_index key, DependencyContext context, const QString &name,
                                              const std::function<std::shared_ptr<const void>()> &build)
{
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    const int index = indexOf(context);
    if (auto value = r.provided[index].find(key))
        return value;
    if (auto value = r.built[index].find(key))
        return value;
    // Tracked by key alone, so needing the same key in another context counts as a cycle too,
    // unless that value already exists.
    if (t_building.contains(key))
        throw std::logic_error("dependency cycle: building " + name.toStdString() + " needs itself");
    t_building.insert(key);
    std::shared_ptr<const void> value;
    try {
        value = build();
    } catch (...) {
        // Without this, a failed build would make the next lookup on this thread report a cycle.
        t_building.erase(key);
        throw;
    }
    t_building.erase(key);
    r.built[index].insert(key, value);
    return value;
}

void provideDependency(std::type_index key, DependencyContext context, std::shared_ptr<const void> value)
{
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    r.provided[indexOf(context)].insert(key, std::move(value));
}

} // namespace detail

} // namespace tunestead
