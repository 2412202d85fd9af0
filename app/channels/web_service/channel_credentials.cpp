/*
 * Reads, replaces and deletes the keyring entries of a channel instance. The readers differ in how
 * they treat trouble: some let a keyring failure through, others turn it into an answer. Replacing
 * several entries starts with a snapshot of their present values, which is played back if a write
 * fails.
 */
#include "app/channels/web_service/channel_credentials.h"

#include "kit/keychain/keychain_error.h"

namespace tunestead {

namespace ChannelCredentials {

std::optional<QString> required(const std::optional<ChannelKeychain> &keychain, const QString &key)
{
    if (!keychain)
        return std::nullopt;
    try {
        return keychain->requiredString(key);
    } catch (const KeychainError &error) {
        // These two codes are about the entry itself. Any other is thrown on, so the caller can
        // tell a failing keyring from missing credentials.
        if (error.code() == KeychainError::Code::ItemNotFound || error.code() == KeychainError::Code::DecodeFailed)
            return std::nullopt;
        throw;
    }
}

std::optional<QString> optional(const std::optional<ChannelKeychain> &keychain, const QString &key)
{
    if (!keychain)
        return std::nullopt;
    return keychain->string(key);
}

bool isPresent(const std::optional<ChannelKeychain> &keychain, const QString &key)
{
    return optional(keychain, key).has_value();
}

bool isKnownMissing(const std::optional<ChannelKeychain> &keychain, const QString &key)
{
    try {
        // Without a keychain `required` answers none and throws nothing, so the entry counts as
        // missing.
        return !required(keychain, key).has_value();
    } catch (const KeychainError &) {
        return false;
    }
}

QCoro::Task<void> clear(std::optional<ChannelKeychain> keychain)
{
    if (keychain)
        co_await keychain->removeAllEntries();
}

QCoro::Task<void> removeAll(ChannelKeychain keychain)
{
    co_await keychain.store()->removeAll(keychain.service());
}

Entries snapshot(const ChannelKeychain &keychain, const QStringList &keys)
{
    Entries entries;
    for (const QString &key : keys)
        entries.append({ key, keychain.string(key) });
    return entries;
}

namespace {

QCoro::Task<void> write(const ChannelKeychain &keychain, const QString &key, const std::optional<QString> &value)
{
    if (value) {
        // A removal is asked for only when a value reads back, so an absent entry causes no store
        // call.
        co_await keychain.set(*value, key);
    } else if (keychain.string(key)) {
        co_await keychain.store()->remove(keychain.service(), key);
    }
}

} // namespace

QCoro::Task<void> restore(ChannelKeychain keychain, Entries entries)
{
    for (const auto &[key, value] : entries) {
        if (keychain.string(key) == value)
            continue;
        // Each entry has its own try, so one refused write does not keep the later entries from
        // being put back.
        try {
            co_await write(keychain, key, value);
        } catch (...) {
        }
    }
}

QCoro::Task<void> storeAll(ChannelKeychain keychain, Entries entries)
{
    QStringList keys;
    for (const auto &entry : entries)
        keys.append(entry.first);
    const Entries before = snapshot(keychain, keys);
    std::exception_ptr failure;
    try {
        for (const auto &[key, value] : entries)
            co_await write(keychain, key, value);
    } catch (...) {
        // A handler cannot contain `co_await`, so the failure is kept and the restore runs after
        // the block.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    co_await restore(keychain, before);
    std::rethrow_exception(failure);
}

} // namespace ChannelCredentials

} // namespace tunestead
