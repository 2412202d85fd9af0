#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/spawn.h"
#include "kit/keychain/keychain_error.h"

#include <QTest>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tunestead::testing {

/// How an awaited keychain write ended.
struct WriteOutcome
{
    bool succeeded = false;
    bool cancelled = false;
    /// It had not ended when the test stopped waiting.
    bool timedOut = false;
    std::optional<KeychainError> error;
};

/// What a failed check prints about the outcome.
inline QString describe(const WriteOutcome &outcome)
{
    if (outcome.timedOut)
        return QStringLiteral("it did not end within the test's bound");
    if (outcome.error)
        return outcome.error->description();
    return outcome.cancelled ? QStringLiteral("cancelled") : QStringLiteral("succeeded");
}

/// QCoro::waitFor loses a task's exception; this keeps it as a value.
inline QCoro::Task<WriteOutcome> settle(QCoro::Task<void> task)
{
    WriteOutcome outcome;
    try {
        co_await std::move(task);
        outcome.succeeded = true;
    } catch (const KeychainError &error) {
        outcome.error = error;
    } catch (const CancelledError &) {
        outcome.cancelled = true;
    }
    co_return outcome;
}

/// How long a keychain test waits for one step against a local store before it fails, so that a
/// fault (a prompt nobody answers, a call the store holds) ends the test in seconds, saying so.
constexpr std::chrono::milliseconds kStepBound = std::chrono::seconds(10);

/// The task's value, or none when it has not ended within `bound`. A task left running ends when
/// what it waits on is closed (the store cancels its requests on destruction).
template<typename T> std::optional<T> waitAtMost(QCoro::Task<T> task, std::chrono::milliseconds bound = kStepBound)
{
    auto result = std::make_shared<std::optional<T>>();
    auto keep = [](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<void> {
        into->emplace(co_await std::move(running));
    };
    spawn(keep(std::move(task), result), QStringLiteral("keychain test wait"));
    if (!QTest::qWaitFor([&] { return result->has_value(); }, int(bound.count())))
        return std::nullopt;
    return *result;
}

/// A settled task's outcome, within the bound.
inline WriteOutcome finish(QCoro::Task<WriteOutcome> task)
{
    std::optional<WriteOutcome> outcome = waitAtMost(std::move(task));
    if (outcome)
        return *outcome;
    WriteOutcome unfinished;
    unfinished.timedOut = true;
    return unfinished;
}

inline WriteOutcome waitForWrite(QCoro::Task<void> task)
{
    return finish(settle(std::move(task)));
}

/// Whether a wait on a latch or a `ready()` ended true within the bound.
inline bool waitForTrue(QCoro::Task<bool> task)
{
    return waitAtMost(std::move(task)).value_or(false);
}

/// A service name no other test run uses, so runs against one keyring never collide.
inline QString uniqueService(const QString &name)
{
    return QStringLiteral("org.tunestead.Tunestead.test.") + name + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace tunestead::testing
