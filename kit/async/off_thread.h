#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace tunestead {

/// Runs blocking `work` on the global thread pool and resumes the caller with its result, or
/// with the exception it threw, on the caller's thread. Its users link Qt6::Concurrent.
template<typename Work> QCoro::Task<std::invoke_result_t<Work &>> runOffThread(Work work)
{
    using Result = std::invoke_result_t<Work &>;
    struct Outcome
    {
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> running = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome.value = true;
            } else {
                outcome.value = work();
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await running;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}

} // namespace tunestead
