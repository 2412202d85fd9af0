#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/async/ready_latch.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tunestead {

/// How long a race waits for its cancelled loser before leaving it to finish on its own.
struct LoserBound
{
    Clock *clock = nullptr;
    Duration limit{};
};

namespace detail {

template<typename T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template<typename T>
struct RaceState
{
    // The operations live here, not in a racer's frame: a lambda coroutine refers to its
    // closure, which must outlive the racer even when the race has long returned.
    std::function<QCoro::Task<T>(CancellationToken)> operations[2];
    CancellationSource sources[2];
    bool done[2] = {false, false};
    int winner = -1;
    std::optional<RaceValue<T>> value;
    std::exception_ptr error;
    ReadyLatch firstDone;
    ReadyLatch loserDone;

    explicit RaceState(const CancellationToken &parent)
        : sources{CancellationSource(parent), CancellationSource(parent)}
    {
    }
};

template<typename T>
QCoro::Task<void> runRacer(std::shared_ptr<RaceState<T>> state, int index)
{
    std::optional<RaceValue<T>> value;
    std::exception_ptr error;
    try {
        // Plain locals: GCC 12 miscompiles a co_await nested in a condition or a call (docs/coroutines.md).
        const CancellationToken token = state->sources[index].token();
        QCoro::Task<T> task = state->operations[index](token);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value.emplace();
        } else {
            T result = co_await std::move(task);
            value.emplace(std::move(result));
        }
    } catch (...) {
        error = std::current_exception();
    }
    state->done[index] = true;
    if (state->winner < 0) {
        state->winner = index;
        state->value = std::move(value);
        state->error = error;
        state->sources[1 - index].cancel();
        state->firstDone.open();
    } else {
        state->loserDone.open();
    }
}

inline QCoro::Task<void> cancelAfter(Clock *clock, Duration limit, CancellationToken stop, CancellationSource target)
{
    const bool elapsed = co_await clock->sleep(limit, stop);
    if (elapsed)
        target.cancel();
}

} // namespace detail

/// Runs two operations at once. The first to finish, with a value or an error, wins; the
/// other's token is cancelled and it is awaited, at most for `bound` when one is given.
/// Cancelling `parent` cancels both.
template<typename T>
QCoro::Task<T> race(std::function<QCoro::Task<T>(CancellationToken)> first,
                    std::function<QCoro::Task<T>(CancellationToken)> second, CancellationToken parent = {},
                    std::optional<LoserBound> bound = std::nullopt)
{
    auto state = std::make_shared<detail::RaceState<T>>(parent);
    state->operations[0] = std::move(first);
    state->operations[1] = std::move(second);
    auto a = detail::runRacer<T>(state, 0);
    auto b = detail::runRacer<T>(state, 1);

    co_await state->firstDone.wait();
    if (!state->done[1 - state->winner]) {
        if (bound && bound->clock) {
            CancellationSource giveUp;
            CancellationSource stopTimer;
            auto timer = detail::cancelAfter(bound->clock, bound->limit, stopTimer.token(), giveUp);
            const CancellationToken givenUp = giveUp.token();
            co_await state->loserDone.wait(givenUp);
            stopTimer.cancel();
            co_await std::move(timer);
        } else {
            co_await state->loserDone.wait();
        }
    }
    // An abandoned loser keeps its frame (QCoro detaches it) and ends on its own later.
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

} // namespace tunestead
