#pragma once

#include <QString>

#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <utility>

namespace tunestead {

/// Which of a dependency's three values a lookup answers.
enum class DependencyContext {
    live, ///< the application
    preview, ///< previews and demos: no real outside effects where a client says so
    test, ///< tests: every operation a test did not override reports an unimplemented call
};

/// A dependency key names a dependency and supplies its three values. The usual key is the
/// client struct itself:
///
///     struct OpenURLClient
///     {
///         std::function<QCoro::Task<bool>(QUrl)> open;
///
///         static constexpr const char *dependencyName = "openURLClient";
///         static OpenURLClient liveValue();
///         static OpenURLClient previewValue(); // optional: the live value when absent
///         static OpenURLClient testValue();
///     };
///
/// A key may also be a separate type whose `using Value = ...;` names the value type (a
/// shared service: `using Value = std::shared_ptr<TrackDatabase>;`). Each value is built once
/// per context, on first use, and kept until `resetDependencies()`.
template<typename Key>
struct DependencyKeyTraits
{
private:
    static auto valueType()
    {
        if constexpr (requires { typename Key::Value; })
            return std::type_identity<typename Key::Value>{};
        else
            return std::type_identity<Key>{};
    }

public:
    using Value = typename decltype(valueType())::type;

    static_assert(requires { Key::dependencyName; }, "a dependency key needs `static constexpr const char *dependencyName`");
    static_assert(requires {
        { Key::liveValue() } -> std::convertible_to<Value>;
    }, "a dependency key needs `static Value liveValue()`");
    static_assert(requires {
        { Key::testValue() } -> std::convertible_to<Value>;
    }, "a dependency key needs `static Value testValue()`");

    static QString name() { return QString::fromUtf8(Key::dependencyName); }

    static Value value(DependencyContext context)
    {
        switch (context) {
        case DependencyContext::test:
            return Key::testValue();
        case DependencyContext::preview:
            if constexpr (requires { Key::previewValue(); })
                return Key::previewValue();
            else
                return Key::liveValue();
        case DependencyContext::live:
            break;
        }
        return Key::liveValue();
    }
};

template<typename Key>
using DependencyValue = typename DependencyKeyTraits<Key>::Value;

/// A set of dependency values keyed by key type, and optionally a context. Scopes hold one
/// (their overrides); a store keeps a snapshot of the values in force when it was made.
class DependencyValues
{
public:
    template<typename Key>
    DependencyValues &set(DependencyValue<Key> value)
    {
        m_values[std::type_index(typeid(Key))] = std::make_shared<const DependencyValue<Key>>(std::move(value));
        return *this;
    }

    /// The value set for `Key`, or null.
    template<typename Key>
    const DependencyValue<Key> *get() const
    {
        auto found = m_values.find(std::type_index(typeid(Key)));
        if (found == m_values.end())
            return nullptr;
        return static_cast<const DependencyValue<Key> *>(found->second.get());
    }

    template<typename Key>
    bool contains() const
    {
        return m_values.contains(std::type_index(typeid(Key)));
    }

    template<typename Key>
    void remove()
    {
        m_values.erase(std::type_index(typeid(Key)));
    }

    DependencyValues &setContext(DependencyContext context)
    {
        m_context = context;
        return *this;
    }
    std::optional<DependencyContext> context() const { return m_context; }

    bool isEmpty() const { return m_values.empty() && !m_context; }

    /// Takes every value (and the context) of `other`, replacing its own for the same keys.
    void merge(const DependencyValues &other);

    /// Type-erased access for the container itself.
    std::shared_ptr<const void> find(std::type_index key) const;
    void insert(std::type_index key, std::shared_ptr<const void> value);

private:
    std::map<std::type_index, std::shared_ptr<const void>> m_values;
    std::optional<DependencyContext> m_context;
};

} // namespace tunestead
