#pragma once

#include "kit/async/clock.h"
#include "kit/keychain/keychain_store.h"

#include <chrono>
#include <memory>

namespace tunestead {

struct LibsecretKeychainOptions
{
    /// Times the wait for the Secret Service's answer; null means a live clock.
    Clock *clock = nullptr;
    /// How long the Secret Service may take to answer before it counts as unavailable. Only
    /// reaching the service is bounded: an unlock prompt waits for the user.
    Duration connectTimeout = std::chrono::seconds(10);
    /// How long the keyring's prompts of one unlock, all of them, are waited for before the one
    /// shown is closed and no more are shown: a prompt that never completes must not hold every
    /// later request, nor three ignored keyrings keep the user waiting three times as long.
    Duration promptBound = std::chrono::minutes(3);
};

/// The keychain item store over the Secret Service API (GNOME Keyring, KWallet, KeePassXC).
/// Every item is stored under one schema with the attributes "service" and "account". The
/// store loads every item of that schema into memory as soon as it is built, so reads never
/// block; all libsecret calls run on a worker thread and are awaited. Without a Secret Service
/// it stays Unavailable and writes fail with a clear error: there is no plaintext fallback.
///
/// A locked keyring is not an empty one: only what the user does (`unlock()`, a save, a removal)
/// asks it to unlock through the keyring's own prompt; the reads the program makes by itself
/// (the first one, and every one after a change) never prompt, and a dismissed prompt is not
/// shown again until the user acts. While a keyring stays locked the store is Unavailable with a
/// Locked error (or, when only some items stayed locked, Partial with that error for the
/// missing ones), and keeps what it read before. The store follows the Secret Service on the
/// session bus and reads it again, without a prompt, when it comes, goes, restarts, or sends any
/// change signal (also while an unlock waits on a prompt); `changed()` then wakes whoever waits.
class LibsecretKeychainStore : public KeychainStore
{
public:
    explicit LibsecretKeychainStore(LibsecretKeychainOptions options = {});
    /// Aborts requests still running; their awaiters end with CancelledError.
    ~LibsecretKeychainStore() override;
    LibsecretKeychainStore(const LibsecretKeychainStore &) = delete;
    LibsecretKeychainStore &operator=(const LibsecretKeychainStore &) = delete;

    /// Joins the load in progress or starts a new one; never shows an unlock prompt.
    QCoro::Task<void> load(CancellationToken token = {}) override;
    /// Joins or starts a load that unlocks what stayed locked through the store's prompt: every
    /// locked keyring, then the items it has not granted (KeePassXC's "Access Request").
    QCoro::Task<void> unlock(CancellationToken token = {}) override;
    /// While an unlock runs, or a write (which may unlock first, or prompt itself: gnome-keyring
    /// asks for a first keyring's password).
    bool mayShowPrompt() const override;
    QCoro::Task<bool> ready(CancellationToken token = {}) override;
    KeychainStatus status() const override;
    std::optional<KeychainError> unavailableError() const override;

    std::optional<QByteArray> data(const QString &service, const QString &account) const override;
    QStringList accounts(const QString &service) const override;

    /// Loads first when the store is not Available yet, so a keyring that appeared late is used;
    /// that load may show the keyring's unlock prompt. A service or account holding a NUL is
    /// refused (no keyring can hold it); removing one removes nothing.
    QCoro::Task<void> set(const QString &service, const QString &account, const QString &value) override;
    QCoro::Task<void> remove(const QString &service, const QString &account) override;
    QCoro::Task<void> removeAll(const QString &service) override;

    /// The libsecret schema name: the bundle identifier and ".Item".
    static QString schemaName();
    /// The label an item shows in keyring managers.
    static QString itemLabel(const QString &service, const QString &account);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tunestead
