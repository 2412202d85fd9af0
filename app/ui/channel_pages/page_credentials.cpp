/*
 * Coroutines that write and delete the keychain entries of one channel instance. store keeps each
 * key's earlier value before overwriting it and hands that record to putBack when a write throws.
 * The two removals work on the underlying store directly, throw when there is none, and undo
 * nothing.
 */
#include "app/ui/channel_pages/page_credentials.h"

#include "kit/keychain/keychain_error.h"

#include <exception>
#include <optional>

namespace tunestead::PageCredentials {

namespace {

struct Written
{
    QString key;
    // Empty when the key had no value before the write; putBack then removes the entry.
    std::optional<QString> previous;
};

QCoro::Task<void> putBack(const ChannelKeychain &keychain, QList<Written> written)
{
    // Newest first, so a key listed twice ends at its oldest value: after "old" was overwritten by
    // "a" and then "b", it gets "a" back, then "old".
    for (auto it = written.crbegin(); it != written.crend(); ++it) {
        if (it->previous) {
            try {
                co_await keychain.set(*it->previous, it->key);
            } catch (...) {
                // The keychain refused the first write already; nothing better is left to do.
            }
        } else {
            co_await keychain.removeEntry(it->key);
        }
    }
}

} // namespace

QCoro::Task<void> store(ChannelKeychain keychain, QList<Entry> entries)
{
    QList<Written> written;
    std::exception_ptr failure;
    for (const Entry &entry : entries) {
        const std::optional<QString> previous = keychain.string(entry.first);
        try {
            co_await keychain.set(entry.second, entry.first);
        } catch (...) {
            // C++ forbids co_await inside a catch block, so the exception is kept here and the
            // undo runs after the loop.
            failure = std::current_exception();
            break;
        }
        written.append({ entry.first, previous });
    }
    if (!failure)
        co_return;
    QCoro::Task<void> restoring = putBack(keychain, written);
    co_await std::move(restoring);
    std::rethrow_exception(failure);
}

QCoro::Task<void> removeAll(ChannelKeychain keychain)
{
    const std::shared_ptr<KeychainStore> store = keychain.store();
    if (!store)
        throw KeychainError::unavailable(QStringLiteral("no keychain store"));
    co_await store->removeAll(keychain.service());
}

QCoro::Task<void> remove(ChannelKeychain keychain, QStringList keys)
{
    const std::shared_ptr<KeychainStore> store = keychain.store();
    if (!store)
        throw KeychainError::unavailable(QStringLiteral("no keychain store"));
    for (const QString &key : keys) {
        try {
            co_await store->remove(keychain.service(), key);
        } catch (const KeychainError &error) {
            // A missing entry lets the loop go on; after any other error the remaining keys stay
            // untouched.
            if (error.code() != KeychainError::Code::ItemNotFound)
                throw;
        }
    }
}

} // namespace tunestead::PageCredentials
