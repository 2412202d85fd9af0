#pragma once

#include <mutex>
#include <utility>

namespace tunestead {

/// A value shared between threads, only reached under its lock.
template<typename T>
class LockedValue
{
public:
    LockedValue() = default;
    explicit LockedValue(T value) : m_value(std::move(value)) {}

    /// Runs `f` with exclusive access and returns its result.
    template<typename F>
    auto withValue(F &&f) -> decltype(f(std::declval<T &>()))
    {
        std::lock_guard lock(m_mutex);
        return f(m_value);
    }

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

} // namespace tunestead
