#pragma once

#include "kit/async/cancellation.h"
#include "kit/keychain/keychain_error.h"

#include <QUuid>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tunestead::testing {

/// How an awaited keychain write ended.
struct WriteOutcome
{
    bool succeeded = false;
    bool cancelled = false;
    std::optional<KeychainError> error;
};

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

inline WriteOutcome waitForWrite(QCoro::Task<void> task)
{
    return QCoro::waitFor(settle(std::move(task)));
}

/// A service name no other test run uses, so runs against one keyring never collide.
inline QString uniqueService(const QString &name)
{
    return QStringLiteral("org.tunestead.Tunestead.test.") + name + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace tunestead::testing
