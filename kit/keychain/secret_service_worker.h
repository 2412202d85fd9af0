#pragma once

#include "kit/async/ready_latch.h"
#include "kit/keychain/keychain_error.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace tunestead {

/// One item read from the Secret Service.
struct SecretItemData
{
    QString service;
    QString account;
    QByteArray value;
};

/// One request to the Secret Service, shared by the worker thread that runs it and the
/// coroutine that awaits it. The worker writes the outcome fields before it opens `done`.
class SecretRequest
{
public:
    SecretRequest();
    ~SecretRequest();
    SecretRequest(const SecretRequest &) = delete;
    SecretRequest &operator=(const SecretRequest &) = delete;

    /// Opened when the worker takes the request up (earlier ones run first).
    ReadyLatch started;
    /// Opened once the Secret Service is reached (or the request has ended without it).
    ReadyLatch reached;
    /// Opened when the request has ended.
    ReadyLatch done;

    std::optional<KeychainError> error;
    QList<SecretItemData> items;
    /// Items of ours the search found but could not read: their keyring stayed locked.
    int lockedItems = 0;
    /// Items of ours an open keyring listed but answered without their secret: kwalletd5 does so
    /// for a moment after its wallet opened (and any store for an item removed meanwhile).
    int unservedItems = 0;
    /// The label (or, without one, the name) of a keyring that stayed locked and holds, or may
    /// hold, items of ours: the default one, one holding locked items, any other locked one.
    std::optional<QString> lockedKeyring;
    /// Whether the default keyring, where new items go, stayed locked.
    bool defaultLocked = false;
    /// Whether a locked keyring was asked to unlock and stayed locked: the user dismissed its
    /// prompt.
    bool unlockRefused = false;
    /// Whether items of ours stayed locked in a keyring that is open: the store has not granted
    /// this program their secrets (KeePassXC asks for each client). `lockedKeyring` then names
    /// that keyring.
    bool accessDenied = false;
    /// Whether this program asked for those items and the store's Access Request was refused.
    bool accessRefused = false;
    /// Whether a prompt of the store's neither completed nor was dismissed before the request's
    /// time was up (`expire()`).
    bool promptUnanswered = false;
    /// The label of the keyring whose prompt got no answer in time.
    std::optional<QString> unansweredKeyring;
    bool removedAny = false;
    /// Whether the request ran on a session opened for it: the first one, or one after the store
    /// was restarted, which knows nothing of what this program was answered before.
    bool newSession = false;
    /// The path of the keyring `lockedKeyring` names.
    QString lockedKeyringPath;
    /// The keyrings there are, and those of them that are locked after the request, by path.
    QSet<QString> keyringPaths;
    QSet<QString> lockedPaths;
    /// The open keyrings holding items of ours this program was not granted, by path.
    QSet<QString> ungrantedKeyrings;
    /// The keyrings whose Access Request this request showed, and those of them whose request got
    /// no answer in time.
    QSet<QString> accessAskedIn;
    QSet<QString> accessUnanswered;
    /// The keyrings whose Access Request was refused at once, no window shown: the store keeps
    /// a refusal the user told it to remember.
    QSet<QString> refusedUnseen;

    /// Aborts the request's calls; safe from any thread.
    void cancel();
    /// The request's time is up: a prompt it shows is dismissed, and none follows; safe from any
    /// thread. What it read is still answered.
    void expire();

private:
    friend struct SecretRequestAccess;
    struct Private;
    std::unique_ptr<Private> d;
};

/// Runs every libsecret call on one dedicated thread, one request after another, so the GUI
/// thread never blocks on D-Bus or on a keyring prompt. Its Secret Service session is opened
/// on the first request, and again after a request failed or the service's bus name changed
/// hands, so a keyring that was restarted is found again; a request that failed on a session
/// it had kept is tried once more on a new one.
class SecretServiceWorker
{
public:
    /// What a search may ask the store for through its prompts, which wait for the user.
    enum class Asking
    {
        /// Nothing: a read the program makes by itself.
        nothing,
        /// Only the items an open keyring holds but has not granted (KeePassXC's Access Request).
        access,
        /// Every locked keyring, one at a time, then what those hold ungranted.
        keyrings,
        /// The access, then the keyrings.
        everything,
    };

    /// A prompt dismissed sooner than this after it was shown was dismissed by the store itself,
    /// with no window: no one answers a dialog that fast (KeePassXC answers a refusal it keeps in
    /// well under a millisecond).
    static constexpr std::chrono::milliseconds kUnseenAnswer { 100 };

    SecretServiceWorker();
    ~SecretServiceWorker();
    SecretServiceWorker(const SecretServiceWorker &) = delete;
    SecretServiceWorker &operator=(const SecretServiceWorker &) = delete;

    /// Every item of the schema the store lets this program read. A keyring's state is taken from
    /// its Locked property: while one is locked only the open ones are searched, each on its own
    /// (KeePassXC answers a search of the whole service with its unlock dialog and holds the call
    /// until it ends). What stays locked is asked for as `asking` allows, through the store's own
    /// prompts, one keyring per prompt (KeePassXC shows one dialog for several and never completes
    /// that prompt), each bounded: first the items open keyrings hold but have not granted
    /// (KeePassXC's "Access Request"), then each locked keyring, the default first (KeePassXC shows
    /// nothing of a locked one, so any may hold ours), then what those turn out to hold ungranted.
    /// A KWallet wallet open in kwalletd5 reads locked until a client asks to unlock it, which
    /// then needs no window, so it is asked. Prompts wait until the request's `expire()`: KeePassXC
    /// sends no Completed for a prompt whose dialog it closed without asking for everything. The
    /// access of the keyrings in `answered` (paths) is not asked again. `granted` is called, on the
    /// worker's thread, each time a keyring granted access while the request goes on: what it
    /// holds can be read meanwhile.
    std::shared_ptr<SecretRequest> searchAll(
        Asking asking, const QSet<QString> &answered = {}, std::function<void()> granted = {});
    /// Creates or replaces the item of `service` and `account`. A name holding a NUL is refused:
    /// the keyring would take it cut short, as another item's name.
    std::shared_ptr<SecretRequest> store(
        const QString &service, const QString &account, const QString &label, const QByteArray &value);
    /// Deletes the item of `service` and `account`, or every item of `service` when `account` is
    /// none. Fails with Locked when a locked keyring may still hold one of them, without searching
    /// it. A name holding a NUL names no item a keyring can hold: nothing is removed.
    std::shared_ptr<SecretRequest> clear(const QString &service, const std::optional<QString> &account);

    /// Aborts the running request, fails the queued ones, closes the session and joins the
    /// thread. Every later request fails at once. Also done on destruction.
    void stop();

    /// The schema every item is stored under: the bundle identifier and ".Item".
    static QString schemaName();

    /// The worker-thread state, defined with the worker.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThread> m_thread;
};

} // namespace tunestead
