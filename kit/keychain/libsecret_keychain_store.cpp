#include "kit/keychain/libsecret_keychain_store.h"

#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/keychain/secret_service_worker.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMap>

#include <mutex>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcKeychain, TUNESTEAD_BUNDLE_ID ".LibsecretKeychainStore")

using Items = QHash<QString, QMap<QString, QByteArray>>;
} // namespace

struct LibsecretKeychainStore::State
{
    struct LoadAttempt
    {
        ReadyLatch done;
        std::optional<KeychainError> error;
    };

    explicit State(const LibsecretKeychainOptions &options)
        : ownClock(options.clock ? nullptr : std::make_unique<LiveClock>())
        , clock(options.clock ? options.clock : ownClock.get())
        , connectTimeout(options.connectTimeout)
    {
    }

    std::unique_ptr<LiveClock> ownClock;
    Clock *clock;
    Duration connectTimeout;
    SecretServiceWorker worker;
    CancellationSource closing;

    // Reads may come from any thread.
    mutable std::mutex mutex;
    Items items;
    KeychainStatus status = KeychainStatus::Loading;
    std::optional<KeychainError> error;

    // GUI thread only.
    ReadyLatch firstLoadEnded;
    std::shared_ptr<LoadAttempt> loading;

    KeychainStatus currentStatus() const
    {
        std::lock_guard lock(mutex);
        return status;
    }
};

namespace {

using State = LibsecretKeychainStore::State;

QCoro::Task<void> cancelAfter(Clock *clock, Duration limit, CancellationToken stop, CancellationSource target)
{
    const bool elapsed = co_await clock->sleep(limit, stop);
    if (elapsed)
        target.cancel();
}

/// Awaits a worker request. Only the wait for the Secret Service to answer is bounded: past it
/// a request may be showing an unlock prompt, which rightly waits for the user.
QCoro::Task<void> awaitRequest(std::shared_ptr<State> state, std::shared_ptr<SecretRequest> request)
{
    const CancellationToken closing = state->closing.token();
    const CancellationSubscription abort = closing.onCancel([request] { request->cancel(); });
    const bool started = co_await request->started.wait(closing);
    if (!started)
        throw CancelledError();

    CancellationSource bound(closing);
    CancellationSource stopTimer;
    QCoro::Task<void> timer = cancelAfter(state->clock, state->connectTimeout, stopTimer.token(), bound);
    const bool reached = co_await request->reached.wait(bound.token());
    stopTimer.cancel();
    co_await std::move(timer);
    if (!reached) {
        request->cancel();
        if (closing.isCancelled())
            throw CancelledError();
        throw KeychainError::unavailable(QStringLiteral("the Secret Service did not answer within %1 ms")
                                             .arg(qlonglong(state->connectTimeout.count())));
    }

    const bool finished = co_await request->done.wait(closing);
    if (!finished)
        throw CancelledError();
    if (request->error)
        throw *request->error;
}

QCoro::Task<void> runLoad(std::shared_ptr<State> state, std::shared_ptr<State::LoadAttempt> attempt)
{
    std::optional<KeychainError> failure;
    bool closed = false;
    try {
        const std::shared_ptr<SecretRequest> request = state->worker.searchAll();
        co_await awaitRequest(state, request);
        Items items;
        for (const SecretItemData &item : std::as_const(request->items))
            items[item.service].insert(item.account, item.value);
        if (request->lockedItems > 0)
            failure = KeychainError::locked(QStringLiteral("%1 items stayed locked").arg(request->lockedItems));
        std::lock_guard lock(state->mutex);
        state->items = std::move(items);
        qCInfo(lcKeychain) << "Keychain items loaded:" << request->items.size();
    } catch (const KeychainError &error) {
        failure = error;
    } catch (const CancelledError &) {
        closed = true;
        failure = KeychainError::cancelled(QStringLiteral("the keychain store was closed"));
    }
    {
        std::lock_guard lock(state->mutex);
        state->status = failure ? KeychainStatus::Unavailable : KeychainStatus::Available;
        state->error = failure;
    }
    if (failure && !closed)
        qCWarning(lcKeychain).noquote() << "Could not load the keychain:" << failure->description();
    attempt->error = failure;
    if (state->loading == attempt)
        state->loading.reset();
    state->firstLoadEnded.open();
    attempt->done.open();
}

/// Joins the load in progress, or starts one.
QCoro::Task<void> joinLoad(std::shared_ptr<State> state, CancellationToken token)
{
    std::shared_ptr<State::LoadAttempt> attempt = state->loading;
    if (!attempt) {
        attempt = std::make_shared<State::LoadAttempt>();
        state->loading = attempt;
        spawn(runLoad(state, attempt), QStringLiteral("keychain load"));
    }
    const bool ended = co_await attempt->done.wait(token);
    if (!ended || state->closing.isCancelled())
        throw CancelledError();
    if (attempt->error)
        throw *attempt->error;
}

/// Writes go to a loaded store only: a write racing the first load could otherwise be
/// overwritten in memory by the load's older snapshot.
QCoro::Task<void> ensureLoaded(std::shared_ptr<State> state)
{
    if (state->currentStatus() == KeychainStatus::Available && !state->loading)
        co_return;
    co_await joinLoad(state, {});
}

QCoro::Task<void> setItem(std::shared_ptr<State> state, QString service, QString account, QString value)
{
    co_await ensureLoaded(state);
    const QByteArray bytes = value.toUtf8();
    const std::shared_ptr<SecretRequest> request
        = state->worker.store(service, account, LibsecretKeychainStore::itemLabel(service, account), bytes);
    co_await awaitRequest(state, request);
    std::lock_guard lock(state->mutex);
    state->items[service].insert(account, bytes);
}

QCoro::Task<void> removeItem(std::shared_ptr<State> state, QString service, QString account)
{
    co_await ensureLoaded(state);
    const std::shared_ptr<SecretRequest> request = state->worker.clear(service, account);
    co_await awaitRequest(state, request);
    {
        std::lock_guard lock(state->mutex);
        auto serviceItems = state->items.find(service);
        if (serviceItems != state->items.end()) {
            serviceItems->remove(account);
            if (serviceItems->isEmpty())
                state->items.erase(serviceItems);
        }
    }
    if (!request->removedAny)
        throw KeychainError::itemNotFound(service, account);
}

QCoro::Task<void> removeService(std::shared_ptr<State> state, QString service)
{
    co_await ensureLoaded(state);
    const std::shared_ptr<SecretRequest> request = state->worker.clear(service, std::nullopt);
    co_await awaitRequest(state, request);
    std::lock_guard lock(state->mutex);
    state->items.remove(service);
}

} // namespace

LibsecretKeychainStore::LibsecretKeychainStore(LibsecretKeychainOptions options)
    : m_state(std::make_shared<State>(options))
{
    auto attempt = std::make_shared<State::LoadAttempt>();
    m_state->loading = attempt;
    spawn(runLoad(m_state, attempt), QStringLiteral("keychain load"));
}

LibsecretKeychainStore::~LibsecretKeychainStore()
{
    m_state->closing.cancel();
    m_state->worker.stop();
}

QCoro::Task<void> LibsecretKeychainStore::load(CancellationToken token)
{
    return joinLoad(m_state, std::move(token));
}

QCoro::Task<bool> LibsecretKeychainStore::ready(CancellationToken token)
{
    return m_state->firstLoadEnded.wait(std::move(token));
}

KeychainStatus LibsecretKeychainStore::status() const
{
    return m_state->currentStatus();
}

std::optional<KeychainError> LibsecretKeychainStore::unavailableError() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->error;
}

std::optional<QByteArray> LibsecretKeychainStore::data(const QString &service, const QString &account) const
{
    std::lock_guard lock(m_state->mutex);
    const auto serviceItems = m_state->items.constFind(service);
    if (serviceItems == m_state->items.constEnd())
        return std::nullopt;
    const auto item = serviceItems->constFind(account);
    if (item == serviceItems->constEnd())
        return std::nullopt;
    return *item;
}

QStringList LibsecretKeychainStore::accounts(const QString &service) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->items.value(service).keys();
}

QCoro::Task<void> LibsecretKeychainStore::set(const QString &service, const QString &account, const QString &value)
{
    return setItem(m_state, service, account, value);
}

QCoro::Task<void> LibsecretKeychainStore::remove(const QString &service, const QString &account)
{
    return removeItem(m_state, service, account);
}

QCoro::Task<void> LibsecretKeychainStore::removeAll(const QString &service)
{
    return removeService(m_state, service);
}

QString LibsecretKeychainStore::schemaName()
{
    return SecretServiceWorker::schemaName();
}

QString LibsecretKeychainStore::itemLabel(const QString &service, const QString &account)
{
    return QStringLiteral(TUNESTEAD_APP_NAME ": %1 %2").arg(service, account);
}

} // namespace tunestead
