/*
 * Builds text reads and change waits on top of the virtual `data()` and `unavailableError()`. Both
 * text reads fetch an item's bytes and pass them through `decodeText()`; one answers none where
 * the other throws the reason. Waiters share the current latch until `announceChange()` takes it
 * out of the store and opens it.
 */
#include "kit/keychain/keychain_store.h"

#include <QStringDecoder>

#include <utility>

namespace tunestead {

namespace {

// Holds its own reference to the latch, which keeps it alive after `announceChange()` has replaced
// it.
QCoro::Task<bool> waitForLatch(std::shared_ptr<ReadyLatch> latch, CancellationToken token)
{
    const bool opened = co_await latch->wait(std::move(token));
    co_return opened;
}

} // namespace

QCoro::Task<bool> KeychainStore::changed(CancellationToken token)
{
    return waitForLatch(m_changeLatch, std::move(token));
}

void KeychainStore::announceChange()
{
    ++m_changes;
    // The fresh latch goes in before the old one opens, so a waiter that calls `changed()` again
    // on waking waits for the next change.
    const std::shared_ptr<ReadyLatch> opened = std::exchange(m_changeLatch, std::make_shared<ReadyLatch>());
    opened->open();
}

std::optional<QString> KeychainStore::decodeText(const QByteArray &bytes)
{
    // Keep a leading byte-order mark: the stored text comes back exactly as written.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> KeychainStore::string(const QString &service, const QString &account) const
{
    const std::optional<QByteArray> bytes = data(service, account);
    if (!bytes)
        return std::nullopt;
    return decodeText(*bytes);
}

QString KeychainStore::readString(const QString &service, const QString &account) const
{
    const std::optional<QByteArray> bytes = data(service, account);
    if (!bytes) {
        // Asked first, because an item may be missing only because its keyring could not be read.
        if (std::optional<KeychainError> error = unavailableError())
            throw *error;
        throw KeychainError::itemNotFound(service, account);
    }
    std::optional<QString> text = decodeText(*bytes);
    if (!text)
        throw KeychainError::decodeFailed(service, account);
    return *text;
}

} // namespace tunestead
