#pragma once

#include "kit/async/ready_latch.h"
#include "kit/keychain/keychain_store.h"

#include <QHash>
#include <QMap>

#include <mutex>

namespace tunestead {

/// An in-memory keychain for tests and previews: always Available, ready at once.
/// Failure injection: `setFailsWrites` makes set, remove and removeAll throw without changing
/// anything; `failAfter` refuses one write only, to leave a change half made; `setFailsReads`
/// makes every read find nothing.
class MemoryKeychainStore : public KeychainStore
{
public:
    MemoryKeychainStore();
    ~MemoryKeychainStore() override;

    void setFailsWrites(bool fails, KeychainError error = KeychainError::interactionNotAllowed());
    /// Refuses the write after `writes` more writes from now on (removals count) and takes every
    /// other; a negative count turns it off.
    void failAfter(int writes, KeychainError error = KeychainError::interactionNotAllowed());
    void setFailsReads(bool fails);

    QCoro::Task<void> load(CancellationToken token = {}) override;
    QCoro::Task<bool> ready(CancellationToken token = {}) override;
    KeychainStatus status() const override;
    std::optional<KeychainError> unavailableError() const override;

    std::optional<QByteArray> data(const QString &service, const QString &account) const override;
    QStringList accounts(const QString &service) const override;

    QCoro::Task<void> set(const QString &service, const QString &account, const QString &value) override;
    QCoro::Task<void> remove(const QString &service, const QString &account) override;
    QCoro::Task<void> removeAll(const QString &service) override;

private:
    void throwIfWritesFail();

    mutable std::mutex m_mutex;
    QHash<QString, QMap<QString, QByteArray>> m_items;
    std::optional<KeychainError> m_writeFailure;
    int m_writesBeforeFailure = -1;
    std::optional<KeychainError> m_countedFailure;
    bool m_failsReads = false;
    ReadyLatch m_ready;
};

} // namespace tunestead
