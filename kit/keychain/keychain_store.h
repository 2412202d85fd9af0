#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/ready_latch.h"
#include "kit/keychain/keychain_error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

/// Whether a keychain item store can be used.
enum class KeychainStatus
{
    /// The first load has not ended yet; reads find nothing so far.
    Loading,
    /// The items are loaded and writes reach the keyring.
    Available,
    /// Writes reach the keyring and some items are served, but a keyring of several stayed locked,
    /// or has not let this program read what it holds: `unavailableError()` names it, and the
    /// items it holds are missing until it opens.
    Partial,
    /// The last load failed, or found the keyring that takes new items locked;
    /// `unavailableError()` says why. Reads answer from what is cached.
    Unavailable,
};

/// The generic keychain item store: items addressed by a service and an account, each holding
/// bytes (text entries are UTF-8). Reads are synchronous and never block: they answer from an
/// in-memory copy of the keyring. Writes are asynchronous, reach the keyring first and update
/// that copy only once the keyring has taken them. Reads may come from any thread; loads and
/// writes are started from the GUI thread.
class KeychainStore
{
public:
    virtual ~KeychainStore() = default;

    /// Loads (or reloads) every item into the in-memory copy. Throws KeychainError when the
    /// keyring cannot be read; the store is then Unavailable until a later load succeeds.
    virtual QCoro::Task<void> load(CancellationToken token = {}) = 0;
    /// Asks the keyring to unlock through its own prompt, because the user asked for it (a button,
    /// a save, a sign-in), then reads it again. A prompt the user dismissed is their answer: only
    /// this call, never a read the program starts by itself, asks again. Throws KeychainError when
    /// the keyring stays locked or cannot be reached.
    virtual QCoro::Task<void> unlock(CancellationToken token = {}) { return load(std::move(token)); }
    /// Whether something the user asked for may be showing the keyring's own prompt now: an
    /// unlock, or a write that waits on one (a save, a sign-in, a removal). GUI thread only.
    virtual bool mayShowPrompt() const { return false; }
    /// Waits until the first load has ended, successfully or not. False when `token` fired first.
    virtual QCoro::Task<bool> ready(CancellationToken token = {}) = 0;
    virtual KeychainStatus status() const = 0;
    bool isAvailable() const { return status() == KeychainStatus::Available; }
    /// Whether writes reach the keyring: Available, or Partial.
    static bool takesWrites(KeychainStatus status)
    {
        return status == KeychainStatus::Available || status == KeychainStatus::Partial;
    }
    /// Why the store is Unavailable, or Partial (a keyring of several stayed locked: a missing
    /// item then fails with this error, not ItemNotFound). None otherwise.
    virtual std::optional<KeychainError> unavailableError() const = 0;
    /// Waits until what the store can read has changed: a load ended otherwise than the one
    /// before (the keyring came, went, was unlocked or locked). False when `token` fired first.
    /// GUI thread only.
    QCoro::Task<bool> changed(CancellationToken token = {});
    /// How many changes have been announced so far: noted before the store is read, it tells a
    /// waiter that starts after that read of a change it would otherwise miss. GUI thread only.
    quint64 changeCount() const { return m_changes; }

    /// The item's bytes; none when no item is stored (or loaded) under that service and account.
    virtual std::optional<QByteArray> data(const QString &service, const QString &account) const = 0;
    /// The item's text; none when the item is missing or is not valid UTF-8.
    std::optional<QString> string(const QString &service, const QString &account) const;
    /// The item's text, or the reason there is none: KeychainError ItemNotFound, DecodeFailed,
    /// or the store's unavailable error when nothing could be loaded.
    QString readString(const QString &service, const QString &account) const;
    /// The accounts stored under `service`, sorted.
    virtual QStringList accounts(const QString &service) const = 0;

    /// Stores `value` as UTF-8 under service and account, replacing an earlier item.
    virtual QCoro::Task<void> set(const QString &service, const QString &account, const QString &value) = 0;
    /// Deletes one item; throws ItemNotFound when there is none.
    virtual QCoro::Task<void> remove(const QString &service, const QString &account) = 0;
    /// Deletes every item of `service`; a service without items is no failure.
    virtual QCoro::Task<void> removeAll(const QString &service) = 0;

    /// Strict UTF-8 decoding: none for bytes that are not valid UTF-8.
    static std::optional<QString> decodeText(const QByteArray &bytes);

protected:
    /// Wakes every `changed()` waiter. GUI thread only.
    void announceChange();

private:
    std::shared_ptr<ReadyLatch> m_changeLatch = std::make_shared<ReadyLatch>();
    quint64 m_changes = 0;
};

} // namespace tunestead
