#pragma once

#include <functional>
#include <utility>

namespace tunestead {

/// A two-way connection to a value kept elsewhere: views read it and write changes back.
template<typename T> class Binding
{
public:
    Binding(std::function<T()> get, std::function<void(const T &)> set)
        : m_get(std::move(get))
        , m_set(std::move(set))
    {
    }

    /// Always reads `value`; writes are ignored.
    static Binding constant(T value)
    {
        return Binding([value] { return value; }, [](const T &) {});
    }

    T value() const { return m_get(); }
    void setValue(const T &value) const { m_set(value); }

private:
    std::function<T()> m_get;
    std::function<void(const T &)> m_set;
};

} // namespace tunestead
