#include "kit/keychain/libsecret_keychain_store.h"

#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/keychain/secret_service_watch.h"
#include "kit/keychain/secret_service_worker.h"

#include <QCoreApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>

#include <mutex>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcKeychain, TUNESTEAD_BUNDLE_ID ".LibsecretKeychainStore")

using Items = QHash<QString, QMap<QString, QByteArray>>;

// kwalletd5 answers for a while after its wallet opened (seconds, more than five at times) without
// the secrets of the items it lists: the read is made again this often, this far apart, until
// every listed item is served.
constexpr int kUnservedRereads = 60;
constexpr Duration kUnservedRereadDelay = std::chrono::milliseconds(500);
} // namespace

struct LibsecretKeychainStore::State
{
    struct LoadAttempt
    {
        /// What is asked for through the store's prompts: everything only where the user asked for
        /// something (an unlock, a save), the access to an open keyring's items at the program's
        /// start, nothing for the other reads the program makes on its own.
        SecretServiceWorker::Asking asking = SecretServiceWorker::Asking::nothing;
        bool unlock() const { return asking == SecretServiceWorker::Asking::everything; }
        bool prompts() const { return asking != SecretServiceWorker::Asking::nothing; }
        ReadyLatch done;
        std::optional<KeychainError> error;
    };

    explicit State(const LibsecretKeychainOptions &options)
        : ownClock(options.clock ? nullptr : std::make_unique<LiveClock>())
        , clock(options.clock ? options.clock : ownClock.get())
        , connectTimeout(options.connectTimeout)
        , promptBound(options.promptBound)
    {
    }

    std::unique_ptr<LiveClock> ownClock;
    Clock *clock;
    Duration connectTimeout;
    Duration promptBound;
    // Unlocks and writes, which may wait on a prompt for as long as the user takes.
    SecretServiceWorker worker;
    // The reads the program makes by itself, which never prompt: on a thread of their own so that
    // a change is read at once also while a prompt is open.
    SecretServiceWorker reader;
    CancellationSource closing;

    // Reads may come from any thread.
    mutable std::mutex mutex;
    Items items;
    KeychainStatus status = KeychainStatus::Loading;
    std::optional<KeychainError> error;

    // GUI thread only.
    ReadyLatch firstLoadEnded;
    // A read without a prompt, and an unlock that waits on one; each runs on its own worker.
    std::shared_ptr<LoadAttempt> reading;
    std::shared_ptr<LoadAttempt> unlocking;
    // The store changed while a read ran: read it once more after that read.
    bool reloadAgain = false;
    // The reads made again in a row because an open keyring served some items without secrets.
    int unservedRereads = 0;
    // The open keyrings asked once, in this opening of theirs, for the access KeePassXC confirms
    // per program: the program's start, a keyring opened while the program runs, or the user's
    // own unlock is what lets it ask; the answer stands until the keyring is locked and opened
    // again. Those of them that answered: one that still holds ours ungranted refused.
    QSet<QString> accessAsked;
    QSet<QString> accessAnswered;
    // Whether the store refused the access at once, showing nothing (KeePassXC after "Deny All &
    // Future"): asking again cannot help.
    bool refusedForGood = false;
    // Counts the writes that reached the keyring: a load that began before one has an older copy.
    quint64 writes = 0;
    // The writes under way, each of which may wait on the keyring's prompt.
    int writing = 0;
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

    bool isLoading() const { return reading || unlocking; }

    /// Whether there is nothing an unlock could add: `whole` asks for every keyring open too.
    bool needsNoUnlock(bool whole) const
    {
        std::lock_guard lock(mutex);
        return whole ? status == KeychainStatus::Available && !error : KeychainStore::takesWrites(status);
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
    const CancellationToken boundToken = bound.token();
    const bool reached = co_await request->reached.wait(boundToken);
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

void startLoad(const std::shared_ptr<State> &state, SecretServiceWorker::Asking asking);
QCoro::Task<void> rereadUnserved(std::shared_ptr<State> state);

/// What stayed locked after a load, said as the store said it.
KeychainError lockedError(const SecretRequest &request, const State &state)
{
    const QString what = request.lockedItems > 0 ? QStringLiteral("%1 items stayed locked").arg(request.lockedItems)
                                                 : QStringLiteral("the keyring stayed locked");
    // The keyring named is the one the user can act on: an open one holding ours ungranted
    // outranks any locked one.
    if (request.accessDenied) {
        if (state.refusedForGood)
            return KeychainError::accessRefusedForGood(what, request.lockedKeyring, !request.lockedPaths.isEmpty());
        return state.accessAnswered.contains(request.lockedKeyringPath)
            ? KeychainError::accessRefused(what, request.lockedKeyring)
            : KeychainError::accessNotGranted(what, request.lockedKeyring);
    }
    // The keyring whose dialog was left unanswered, not the first one asked.
    if (request.promptUnanswered)
        return KeychainError::promptUnanswered(
            what, request.unansweredKeyring ? request.unansweredKeyring : request.lockedKeyring);
    if (request.unlockRefused)
        return KeychainError::unlockCancelled(what, request.lockedKeyring);
    return KeychainError::locked(what, request.lockedKeyring);
}

/// Takes what a read found into the store's copy; answers whether the copy changed.
bool takeRead(State &state, const SecretRequest &request, quint64 writesBefore, std::optional<KeychainError> &failure,
    KeychainStatus &status, bool &askForAccess)
{
    Items items;
    for (const SecretItemData &item : std::as_const(request.items))
        items[item.service].insert(item.account, item.value);
    const bool locked = request.lockedItems > 0 || request.lockedKeyring;
    // A store started again has forgotten its answers, and a keyring seen locked or gone is asked
    // again for the access once it is open again.
    if (request.newSession) {
        state.accessAsked.clear();
        state.accessAnswered.clear();
        state.refusedForGood = false;
    }
    for (QSet<QString> *asked : { &state.accessAsked, &state.accessAnswered }) {
        asked->intersect(request.keyringPaths);
        asked->subtract(request.lockedPaths);
    }
    state.accessAsked.unite(request.accessAskedIn);
    state.accessAnswered.unite(QSet<QString>(request.accessAskedIn).subtract(request.accessUnanswered));
    if (!request.refusedUnseen.isEmpty())
        state.refusedForGood = true;
    else if (request.ungrantedKeyrings.isEmpty())
        state.refusedForGood = false;
    failure.reset();
    if (locked)
        failure = lockedError(request, state);
    // An open keyring holding ours ungranted that was not asked in this opening: it opened while
    // the program ran (in its own window, or in a dialog the program had given up on). Asked by
    // itself once, as at the program's start.
    askForAccess = std::any_of(request.ungrantedKeyrings.begin(), request.ungrantedKeyrings.end(),
        [&](const QString &keyring) { return !state.accessAsked.contains(keyring); });
    status = request.defaultLocked || (request.lockedItems > 0 && request.items.isEmpty()) ? KeychainStatus::Unavailable
        : locked                                                                           ? KeychainStatus::Partial
                                                                                           : KeychainStatus::Available;
    qCInfo(lcKeychain) << "Keychain items loaded:" << request.items.size();
    if (state.writes != writesBefore) {
        // A write reached the keyring while this read ran: its copy is older than the one
        // held. Read once more instead.
        state.reloadAgain = true;
        return false;
    }
    // A keyring that stays locked hides what it holds, and one that served some items without
    // their secret may not have served them yet: the items read before stand in for those that
    // could not be read now, the fresh ones replace theirs.
    std::lock_guard lock(state.mutex);
    Items kept = locked || request.unservedItems > 0 ? state.items : Items();
    for (auto service = items.constBegin(); service != items.constEnd(); ++service) {
        for (auto item = service->constBegin(); item != service->constEnd(); ++item)
            kept[service.key()].insert(item.key(), item.value());
    }
    const bool changed = state.items != kept;
    state.items = std::move(kept);
    return changed;
}

/// Sets the store's status and error; answers whether either changed.
bool setOutcome(State &state, KeychainStatus status, const std::optional<KeychainError> &failure)
{
    std::lock_guard lock(state.mutex);
    const auto sameError = [](const std::optional<KeychainError> &a, const std::optional<KeychainError> &b) {
        return a.has_value() == b.has_value() && (!a || (a->code() == b->code() && a->message() == b->message()));
    };
    const bool changed = state.status != status || !sameError(state.error, failure);
    state.status = status;
    state.error = failure;
    return changed;
}

void reloadOnChange(const std::shared_ptr<State> &state);

/// Reads the store again, on the GUI thread, when a request of the worker's was granted access.
std::function<void()> readOnGrant(const std::shared_ptr<State> &state)
{
    return [weak = std::weak_ptr<State>(state)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (const std::shared_ptr<State> alive = weak.lock())
                    reloadOnChange(alive);
            },
            Qt::QueuedConnection);
    };
}

/// The one time limit of everything an unlock asks through the store's prompts: the request it
/// runs when the limit is reached, and every one after it, dismisses its prompt and asks no more.
struct PromptDeadline
{
    bool passed = false;
    std::shared_ptr<SecretRequest> request;

    void follow(const std::shared_ptr<SecretRequest> &next)
    {
        request = next;
        if (passed)
            next->expire();
    }
};

QCoro::Task<void> expireAfter(
    Clock *clock, Duration limit, CancellationToken stop, std::shared_ptr<PromptDeadline> deadline)
{
    const bool elapsed = co_await clock->sleep(limit, stop);
    if (!elapsed)
        co_return;
    deadline->passed = true;
    if (deadline->request)
        deadline->request->expire();
}

QCoro::Task<void> runLoad(std::shared_ptr<State> state, std::shared_ptr<State::LoadAttempt> attempt)
{
    std::optional<KeychainError> failure;
    bool closed = false;
    bool changed = false;
    bool askForAccess = false;
    KeychainStatus status = KeychainStatus::Unavailable;
    int unserved = 0;
    const quint64 writesBefore = state->writes;
    const auto deadline = std::make_shared<PromptDeadline>();
    // Ends with the store too: an injected clock may go with it, before this load resumes.
    CancellationSource stopDeadline(state->closing.token());
    std::optional<QCoro::Task<void>> expiring;
    if (attempt->prompts())
        expiring.emplace(expireAfter(state->clock, state->promptBound, stopDeadline.token(), deadline));
    try {
        SecretServiceWorker::Asking asking = attempt->asking;
        if (attempt->unlock()) {
            // What holds our items is asked first and taken at once: the locked keyrings' dialogs
            // after it may wait long, and what was granted serves meanwhile.
            const std::shared_ptr<SecretRequest> granting
                = state->worker.searchAll(SecretServiceWorker::Asking::access, {}, readOnGrant(state));
            deadline->follow(granting);
            co_await awaitRequest(state, granting);
            bool unused = false;
            bool early = takeRead(*state, *granting, writesBefore, failure, status, unused);
            early = setOutcome(*state, status, failure) || early;
            if (early && state->announce)
                state->announce();
            asking = SecretServiceWorker::Asking::keyrings;
        }
        SecretServiceWorker &worker = attempt->prompts() ? state->worker : state->reader;
        // Asked by the program, not the user: only the keyrings not asked yet in this opening.
        const QSet<QString> answered = attempt->unlock() ? QSet<QString>() : state->accessAsked;
        const std::shared_ptr<SecretRequest> request = worker.searchAll(asking, answered, readOnGrant(state));
        deadline->follow(request);
        co_await awaitRequest(state, request);
        unserved = request->unservedItems;
        changed = takeRead(*state, *request, writesBefore, failure, status, askForAccess);
    } catch (const KeychainError &error) {
        failure = error;
    } catch (const CancelledError &) {
        closed = true;
        failure = KeychainError::cancelled(QStringLiteral("the keychain store was closed"));
    }
    stopDeadline.cancel();
    if (expiring)
        co_await std::move(*expiring);
    changed = setOutcome(*state, status, failure) || changed;
    if (failure && !closed)
        qCWarning(lcKeychain).noquote() << "Could not load the keychain:" << failure->description();
    attempt->error = failure;
    if (state->reading == attempt)
        state->reading.reset();
    if (state->unlocking == attempt)
        state->unlocking.reset();
    state->firstLoadEnded.open();
    attempt->done.open();
    if (closed || state->closing.isCancelled())
        co_return;
    if (changed && state->announce)
        state->announce();
    if (!state->reading && std::exchange(state->reloadAgain, false))
        startLoad(state, SecretServiceWorker::Asking::nothing);
    else if (unserved > 0 && !failure && state->unservedRereads < kUnservedRereads)
        spawn(rereadUnserved(state), QStringLiteral("keychain read of unserved items"));
    if (unserved == 0 && !failure)
        state->unservedRereads = 0;
    // Only the access: the locked keyrings beside it are unlocked when the user asks.
    if (askForAccess && !state->unlocking)
        startLoad(state, SecretServiceWorker::Asking::access);
}

/// Reads the keyring again a moment later, while an open one lists items it does not serve.
QCoro::Task<void> rereadUnserved(std::shared_ptr<State> state)
{
    if (state->unservedRereads++ == 0)
        qCInfo(lcKeychain) << "The keyring listed items without their secrets: reading it again";
    const CancellationToken closing = state->closing.token();
    const bool slept = co_await state->clock->sleep(kUnservedRereadDelay, closing);
    if (slept)
        reloadOnChange(state);
}

void startLoad(const std::shared_ptr<State> &state, SecretServiceWorker::Asking asking)
{
    auto attempt = std::make_shared<State::LoadAttempt>();
    attempt->asking = asking;
    (attempt->prompts() ? state->unlocking : state->reading) = attempt;
    spawn(runLoad(state, attempt), QStringLiteral("keychain load"));
}

/// The store changed (it came, went, was locked or unlocked): read it again, without a prompt,
/// also while an unlock waits on the store's prompt.
void reloadOnChange(const std::shared_ptr<State> &state)
{
    if (state->closing.isCancelled())
        return;
    if (state->reading)
        state->reloadAgain = true;
    else
        startLoad(state, SecretServiceWorker::Asking::nothing);
}

/// Joins the load in progress, or starts one. Without `unlock`, a read (never one waiting on a
/// prompt). With `unlock`, the unlock in progress; a read in progress is waited for first and,
/// when it left something to unlock (with `whole`, any keyring or item still locked; otherwise
/// the store unusable), followed by an unlock.
QCoro::Task<void> joinLoad(std::shared_ptr<State> state, CancellationToken token, bool unlock, bool whole = false)
{
    for (;;) {
        std::shared_ptr<State::LoadAttempt> attempt = unlock ? state->unlocking : state->reading;
        if (attempt && unlock && !attempt->unlock()) {
            // Only the access is being asked for: the unlock the user asked for comes after it.
            const bool ended = co_await attempt->done.wait(token);
            if (!ended || state->closing.isCancelled())
                throw CancelledError();
            if (state->needsNoUnlock(whole) && !state->unlocking)
                co_return;
            continue;
        }
        if (!attempt && unlock && state->reading) {
            const bool ended = co_await state->reading->done.wait(token);
            if (!ended || state->closing.isCancelled())
                throw CancelledError();
            if (state->needsNoUnlock(whole) && !state->unlocking)
                co_return;
            continue;
        }
        if (!attempt) {
            startLoad(state, unlock ? SecretServiceWorker::Asking::everything : SecretServiceWorker::Asking::nothing);
            attempt = unlock ? state->unlocking : state->reading;
        }
        const bool ended = co_await attempt->done.wait(token);
        if (!ended || state->closing.isCancelled())
            throw CancelledError();
        if (attempt->error && (whole || !KeychainStore::takesWrites(state->currentStatus()) || !attempt->unlock()))
            throw *attempt->error;
        co_return;
    }
}

/// Counts a write for `mayShowPrompt()` while it lasts.
struct WriteUnderWay
{
    explicit WriteUnderWay(State &state)
        : m_state(state)
    {
        ++m_state.writing;
    }
    ~WriteUnderWay() { --m_state.writing; }
    WriteUnderWay(const WriteUnderWay &) = delete;
    WriteUnderWay &operator=(const WriteUnderWay &) = delete;

private:
    State &m_state;
};

/// Writes go to a loaded store only: a write racing the first load could otherwise be
/// overwritten in memory by the load's older snapshot.
QCoro::Task<void> ensureLoaded(std::shared_ptr<State> state)
{
    if (KeychainStore::takesWrites(state->currentStatus()) && !state->isLoading())
        co_return;
    const CancellationToken never;
    co_await joinLoad(state, never, true);
}

QCoro::Task<void> setItem(std::shared_ptr<State> state, QString service, QString account, QString value)
{
    const WriteUnderWay underWay(*state);
    co_await ensureLoaded(state);
    const QByteArray bytes = value.toUtf8();
    const std::shared_ptr<SecretRequest> request
        = state->worker.store(service, account, LibsecretKeychainStore::itemLabel(service, account), bytes);
    co_await awaitRequest(state, request);
    ++state->writes;
    std::lock_guard lock(state->mutex);
    state->items[service].insert(account, bytes);
}

QCoro::Task<void> removeItem(std::shared_ptr<State> state, QString service, QString account)
{
    const WriteUnderWay underWay(*state);
    co_await ensureLoaded(state);
    const std::shared_ptr<SecretRequest> request = state->worker.clear(service, account);
    co_await awaitRequest(state, request);
    ++state->writes;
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
    const WriteUnderWay underWay(*state);
    co_await ensureLoaded(state);
    const std::shared_ptr<SecretRequest> request = state->worker.clear(service, std::nullopt);
    co_await awaitRequest(state, request);
    ++state->writes;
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
    // A read the program makes by itself: a locked keyring is asked to unlock only when the user asks.
    startLoad(m_state, SecretServiceWorker::Asking::nothing);
}

LibsecretKeychainStore::~LibsecretKeychainStore()
{
    m_state->announce = nullptr;
    m_state->watch.reset();
    m_state->closing.cancel();
    m_state->worker.stop();
    m_state->reader.stop();
}

QCoro::Task<void> LibsecretKeychainStore::load(CancellationToken token)
{
    return joinLoad(m_state, std::move(token), false);
}

QCoro::Task<void> LibsecretKeychainStore::unlock(CancellationToken token)
{
    return joinLoad(m_state, std::move(token), true, true);
}

bool LibsecretKeychainStore::mayShowPrompt() const
{
    return m_state->unlocking || m_state->writing > 0;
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
