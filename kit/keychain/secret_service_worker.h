#pragma once

#include "kit/async/ready_latch.h"
#include "kit/keychain/keychain_error.h"

#include <QByteArray>
#include <QList>
#include <QString>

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
    int lockedItems = 0;
    bool removedAny = false;

    /// Aborts the request's calls; safe from any thread.
    void cancel();

private:
    friend struct SecretRequestAccess;
    struct Private;
    std::unique_ptr<Private> d;
};

/// Runs every libsecret call on one dedicated thread, one request after another, so the GUI
/// thread never blocks on D-Bus or on a keyring prompt. Its Secret Service session is opened
/// on the first request and again after a request failed, so a keyring that was restarted is
/// found again.
class SecretServiceWorker
{
public:
    SecretServiceWorker();
    ~SecretServiceWorker();
    SecretServiceWorker(const SecretServiceWorker &) = delete;
    SecretServiceWorker &operator=(const SecretServiceWorker &) = delete;

    /// Every item of the schema, unlocking locked items (which may prompt the user).
    std::shared_ptr<SecretRequest> searchAll();
    /// Creates or replaces the item of `service` and `account`.
    std::shared_ptr<SecretRequest> store(
        const QString &service, const QString &account, const QString &label, const QByteArray &value);
    /// Deletes the item of `service` and `account`, or every item of `service` when `account` is none.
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
