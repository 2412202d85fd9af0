#include "kit/keychain/libsecret_keychain_store.h"

#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/keychain/secret_service_watch.h"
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
        /// Whether a locked keyring is unlocked through its prompt: only where the user asked
        /// for something (the start, a save), never for a read the store makes on its own.
        bool unlock = false;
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
    // The store changed while a load ran: read it once more after that load.
    bool reloadAgain = false;
    std::unique_ptr<SecretServiceWatch> watch;
    // Tells the store's changed() waiters; set by the store, called on the GUI thread.
    std::function<void()> announce;

    QStringList services() const
    {
        std::lock_guard lock(mutex);
        return items.keys();
    }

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
        throw KeychainError::notAnswering(QStringLiteral("the Secret Service did not answer within %1 ms")
                                             .arg(qlonglong(state->connectTimeout.count())));
    }

    const bool finished = co_await request->done.wait(closing);
    if (!finished)
        throw CancelledError();
    if (request->error)
        throw *request->error;
}

void startLoad(const std::shared_ptr<State> &state, bool unlock);

QCoro::Task<void> runLoad(std::shared_ptr<State> state, std::shared_ptr<State::LoadAttempt> attempt)
{
    std::optional<KeychainError> failure;
    bool closed = false;
    bool changed = false;
    KeychainStatus status = KeychainStatus::Unavailable;
    try {
        const std::shared_ptr<SecretRequest> request = state->worker.searchAll(state->services(), attempt->unlock);
        co_await awaitRequest(state, request);
        Items items;
        for (const SecretItemData &item : std::as_const(request->items))
            items[item.service].insert(item.account, item.value);
        const bool locked = request->lockedItems > 0 || request->lockedKeyring;
        if (locked) {
            failure = KeychainError::locked(request->lockedItems > 0
                    ? QStringLiteral("%1 items stayed locked").arg(request->lockedItems)
                    : QStringLiteral("the keyring stayed locked"),
                request->lockedKeyring);
        }
        // A keyring that stays locked hides what it holds: the items read before stand in for
        // those that could not be read now, the fresh ones replace theirs.
        std::lock_guard lock(state->mutex);
        Items kept = locked ? state->items : Items();
        for (auto service = items.constBegin(); service != items.constEnd(); ++service) {
            for (auto item = service->constBegin(); item != service->constEnd(); ++item)
                kept[service.key()].insert(item.key(), item.value());
        }
        changed = state->items != kept;
        state->items = std::move(kept);
        status = request->defaultLocked || (request->lockedItems > 0 && request->items.isEmpty())
            ? KeychainStatus::Unavailable
            : KeychainStatus::Available;
        qCInfo(lcKeychain) << "Keychain items loaded:" << request->items.size();
    } catch (const KeychainError &error) {
        failure = error;
    } catch (const CancelledError &) {
        closed = true;
        failure = KeychainError::cancelled(QStringLiteral("the keychain store was closed"));
    }
    {
        std::lock_guard lock(state->mutex);
        const auto sameError = [](const std::optional<KeychainError> &a, const std::optional<KeychainError> &b) {
            return a.has_value() == b.has_value() && (!a || (a->code() == b->code() && a->message() == b->message()));
        };
        changed = changed || state->status != status || !sameError(state->error, failure);
        state->status = status;
        state->error = failure;
    }
    if (failure && !closed)
        qCWarning(lcKeychain).noquote() << "Could not load the keychain:" << failure->description();
    attempt->error = failure;
    if (state->loading == attempt)
        state->loading.reset();
    state->firstLoadEnded.open();
    attempt->done.open();
    if (closed || state->closing.isCancelled())
        co_return;
    if (changed && state->announce)
        state->announce();
    if (std::exchange(state->reloadAgain, false) && !state->loading)
        startLoad(state, false);
}

void startLoad(const std::shared_ptr<State> &state, bool unlock)
{
    auto attempt = std::make_shared<State::LoadAttempt>();
    attempt->unlock = unlock;
    state->loading = attempt;
    spawn(runLoad(state, attempt), QStringLiteral("keychain load"));
}

/// The store changed (it came, went, was locked or unlocked): read it again, without a prompt.
void reloadOnChange(const std::shared_ptr<State> &state)
{
    if (state->closing.isCancelled())
        return;
    if (state->loading)
        state->reloadAgain = true;
    else
        startLoad(state, false);
}

/// Joins the load in progress, or starts one. With `unlock`, a load that does not unlock is
/// waited for and, when it left the store unusable, followed by one that does.
QCoro::Task<void> joinLoad(std::shared_ptr<State> state, CancellationToken token, bool unlock)
{
    for (;;) {
        std::shared_ptr<State::LoadAttempt> attempt = state->loading;
        if (!attempt) {
            startLoad(state, unlock);
            attempt = state->loading;
        } else if (unlock && !attempt->unlock) {
            const bool ended = co_await attempt->done.wait(token);
            if (!ended || state->closing.isCancelled())
                throw CancelledError();
            if (state->currentStatus() == KeychainStatus::Available && !state->loading)
                co_return;
            continue;
        }
        const bool ended = co_await attempt->done.wait(token);
        if (!ended || state->closing.isCancelled())
            throw CancelledError();
        if (attempt->error && (state->currentStatus() != KeychainStatus::Available || !attempt->unlock))
            throw *attempt->error;
        co_return;
    }
}

/// Writes go to a loaded store only: a write racing the first load could otherwise be
/// overwritten in memory by the load's older snapshot.
QCoro::Task<void> ensureLoaded(std::shared_ptr<State> state)
{
    if (state->currentStatus() == KeychainStatus::Available && !state->loading)
        co_return;
    co_await joinLoad(state, {}, true);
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
    m_state->announce = [this] { announceChange(); };
    const std::weak_ptr<State> weak = m_state;
    m_state->watch = std::make_unique<SecretServiceWatch>([weak] {
        if (const std::shared_ptr<State> state = weak.lock())
            reloadOnChange(state);
    });
    // The start is where the user is there to answer an unlock prompt.
    startLoad(m_state, true);
}

LibsecretKeychainStore::~LibsecretKeychainStore()
{
    m_state->announce = nullptr;
    m_state->watch.reset();
    m_state->closing.cancel();
    m_state->worker.stop();
}

QCoro::Task<void> LibsecretKeychainStore::load(CancellationToken token)
{
    return joinLoad(m_state, std::move(token), false);
}

QCoro::Task<void> LibsecretKeychainStore::unlock(CancellationToken token)
{
    return joinLoad(m_state, std::move(token), true);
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
