#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/clock.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// The clock a settings page's connection test pauses on.
struct ConnectionTestClock
{
    using Value = std::shared_ptr<Clock>;
    static constexpr const char *dependencyName = "connectionTestClock";
    /// The monotonic clock.
    static Value liveValue();
    /// A test clock that moves only when a test advances it.
    static Value testValue();
};

/// The shortest a connection test takes, so a quick answer still reads as a test that ran.
constexpr Duration connectionTestMinimum = std::chrono::milliseconds(1500);

/// Runs `check` beside a pause of `minimum` on `clock`. A check that fails ends the test at once
/// with its error (the pause is cancelled); a check that succeeds is answered only once the pause
/// is over. A pause that ends early (`cancellation` fired) fails with CancelledError.
template<typename T>
QCoro::Task<T> checkTakingAtLeast(std::shared_ptr<Clock> clock, std::function<QCoro::Task<T>(CancellationToken)> check,
    CancellationToken cancellation = {}, Duration minimum = connectionTestMinimum)
{
    CancellationSource pauseSource(cancellation);
    QCoro::Task<bool> pause = clock->sleep(minimum, pauseSource.token());
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        QCoro::Task<T> running = check(cancellation);
        T answer = co_await std::move(running);
        value.emplace(std::move(answer));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        pauseSource.cancel();
        co_await std::move(pause);
        std::rethrow_exception(failure);
    }
    const bool paused = co_await std::move(pause);
    if (!paused)
        throw CancelledError();
    T result = std::move(*value);
    co_return result;
}

} // namespace tunestead
