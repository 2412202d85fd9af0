/*
 * Keeps secrets in a map of service to account to UTF-8 bytes, behind one mutex that also guards
 * the failure switches. Reads consult the read switch before the map, while set, remove and
 * removeAll first pass through throwIfWritesFail, so a refused write leaves the map untouched. The
 * ready latch is opened on construction, so nothing has to be loaded first.
 */
#include "kit/keychain/memory_keychain_store.h"

namespace tunestead {

MemoryKeychainStore::MemoryKeychainStore()
{
    m_ready.open();
}

MemoryKeychainStore::~MemoryKeychainStore() = default;

void MemoryKeychainStore::setFailsWrites(bool fails, KeychainError error)
{
    std::lock_guard lock(m_mutex);
    if (fails)
        m_writeFailure = std::move(error);
    else
        m_writeFailure.reset();
}

void MemoryKeychainStore::failAfter(int writes, KeychainError error)
{
    std::lock_guard lock(m_mutex);
    m_writesBeforeFailure = writes;
    m_countedFailure = std::move(error);
}

void MemoryKeychainStore::setFailsReads(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_failsReads = fails;
}

QCoro::Task<void> MemoryKeychainStore::load(CancellationToken token)
{
    token.throwIfCancelled();
    co_return;
}

QCoro::Task<bool> MemoryKeychainStore::ready(CancellationToken token)
{
    return m_ready.wait(token);
}

KeychainStatus MemoryKeychainStore::status() const
{
    return KeychainStatus::Available;
}

std::optional<KeychainError> MemoryKeychainStore::unavailableError() const
{
    return std::nullopt;
}

std::optional<QByteArray> MemoryKeychainStore::data(const QString &service, const QString &account) const
{
    std::lock_guard lock(m_mutex);
    if (m_failsReads)
        return std::nullopt;
    const auto serviceItems = m_items.constFind(service);
    if (serviceItems == m_items.constEnd())
        return std::nullopt;
    const auto item = serviceItems->constFind(account);
    if (item == serviceItems->constEnd())
        return std::nullopt;
    return *item;
}

QStringList MemoryKeychainStore::accounts(const QString &service) const
{
    std::lock_guard lock(m_mutex);
    if (m_failsReads)
        return {};
    // An unknown service yields an empty map and so an empty list; QMap returns the accounts in
    // ascending order.
    return m_items.value(service).keys();
}

void MemoryKeychainStore::throwIfWritesFail()
{
    std::lock_guard lock(m_mutex);
    if (m_writeFailure)
        throw *m_writeFailure;
    // With failAfter(2), two writes lower the count to 1 and 0, and the third throws and leaves it
    // at -1, which disarms it. Writes refused by the check above don't count.
    if (m_writesBeforeFailure >= 0 && m_writesBeforeFailure-- == 0)
        throw *m_countedFailure;
}

QCoro::Task<void> MemoryKeychainStore::set(const QString &service, const QString &account, const QString &value)
{
    // Must come before the lock: the check takes the same non-recursive mutex itself.
    throwIfWritesFail();
    std::lock_guard lock(m_mutex);
    m_items[service].insert(account, value.toUtf8());
    co_return;
}

QCoro::Task<void> MemoryKeychainStore::remove(const QString &service, const QString &account)
{
    throwIfWritesFail();
    std::lock_guard lock(m_mutex);
    auto serviceItems = m_items.find(service);
    // A removal that finds nothing has still used up one write of the failAfter count.
    if (serviceItems == m_items.end() || serviceItems->remove(account) == 0)
        throw KeychainError::itemNotFound(service, account);
    if (serviceItems->isEmpty())
        m_items.erase(serviceItems);
    co_return;
}

QCoro::Task<void> MemoryKeychainStore::removeAll(const QString &service)
{
    throwIfWritesFail();
    std::lock_guard lock(m_mutex);
    m_items.remove(service);
    co_return;
}

} // namespace tunestead
