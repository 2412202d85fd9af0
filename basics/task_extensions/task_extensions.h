#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace tunestead {

namespace detail {

template<typename T> struct OperationOutcome
{
    using Value = T;
    static constexpr bool isTask = false;
};

template<typename T> struct OperationOutcome<QCoro::Task<T>>
{
    using Value = T;
    static constexpr bool isTask = true;
};

} // namespace detail

/// What an operation of `delayed` produces: the value of the task it returns, or its plain result.
template<typename Operation>
using DelayedValue = typename detail::OperationOutcome<std::invoke_result_t<Operation &>>::Value;

/// Runs `operation` once `delay` has passed on `clock`. The task is returned at once (before the
/// delay has passed) and runs on the calling thread's event loop. When `token` is cancelled
/// before the operation starts, the operation never runs and the task ends with CancelledError;
/// otherwise the operation's value or error becomes the task's. A delay of zero or less runs the
/// operation without waiting. `operation` may return a `QCoro::Task` or a plain value; it is
/// kept alive until it has finished. `clock` must outlive the task.
template<typename Operation>
QCoro::Task<DelayedValue<Operation>> delayed(
    Clock &clock, Duration delay, Operation operation, CancellationToken token = {})
{
    using Outcome = detail::OperationOutcome<std::invoke_result_t<Operation &>>;
    using Value = typename Outcome::Value;
    if (delay > Duration::zero()) {
        const bool slept = co_await clock.sleep(delay, token);
        if (!slept)
            throw CancelledError();
    }
    token.throwIfCancelled();
    if constexpr (Outcome::isTask) {
        auto task = operation();
        if constexpr (std::is_void_v<Value>) {
            co_await task;
        } else {
            Value value = co_await task;
            co_return value;
        }
    } else if constexpr (std::is_void_v<Value>) {
        operation();
    } else {
        co_return operation();
    }
}

/// Suspends for `duration` on `clock`. Zero or less returns at once; a cancellation of `token`
/// ends the wait early, and the caller resumes normally.
QCoro::Task<void> wait(Clock &clock, Duration duration, CancellationToken token = {});

/// Calls `function` on the main (GUI) thread and returns its value, rethrowing what it throws.
/// On the main thread it runs in place, without passing through the event loop, so it never
/// blocks there. Elsewhere the calling thread blocks until the main thread has run it: never call
/// it from a thread the main thread may be waiting for (the database thread above all).
template<typename Function> std::invoke_result_t<Function &> executeOnMainThread(Function &&function)
{
    using Value = std::invoke_result_t<Function &>;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread())
        return function();

    std::exception_ptr failure;
    if constexpr (std::is_void_v<Value>) {
        QMetaObject::invokeMethod(
            application,
            [&] {
                try {
                    function();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<Value> value;
        QMetaObject::invokeMethod(
            application,
            [&] {
                try {
                    value.emplace(function());
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }
}

} // namespace tunestead
