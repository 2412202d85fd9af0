#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tunestead::testing {

namespace settling {

template<typename T> using Settled = std::conditional_t<std::is_void_v<T>, bool, T>;

template<typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<Settled<T>> &result, std::exception_ptr &error)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result.emplace(true);
        } else {
            auto value = co_await task;
            result.emplace(std::move(value));
        }
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace settling

/// QCoro::waitFor for tests, except that an exception the task throws is rethrown here
/// (QCoro::waitFor would lose it and never return).
template<typename T> T waitForTask(QCoro::Task<T> task)
{
    std::optional<settling::Settled<T>> result;
    std::exception_ptr error;
    QCoro::waitFor(settling::settle(std::move(task), result, error));
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace tunestead::testing
