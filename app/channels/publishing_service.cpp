#include "app/channels/publishing_service.h"

#include "app/channels/channel_error.h"
#include "app/channels/channel_keychain.h"
#include "basics/diagnosing/log_line.h"
#include "app/channels/concurrent_tasks.h"
#include "basics/error_tracking/error_handler.h"
#include "basics/error_tracking/sentry_reporter.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/async/error_description.h"
#include "kit/async/generators.h"
#include "kit/async/race.h"
#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/keychain/keychain_store.h"
#include "kit/settings/settings.h"

#include <algorithm>
#include <stdexcept>

namespace tunestead {

Q_LOGGING_CATEGORY(lcPublishingService, TUNESTEAD_BUNDLE_ID ".PublishingService")

namespace {

const QString kPublishingSourceFile = QStringLiteral("App/Channels/PublishingService");
// How long a write that passed its time limit may take to give up before it is left behind.
constexpr Duration kAbandonAfter = std::chrono::seconds(5);
// A delay that far below zero fetches every pending entry, however far ahead of the wall clock
// its listen's time stands (a hundred years).
constexpr double everyWaitingListen = -100.0 * 366 * 24 * 3600;

void logPublishingInfo(const QString &message, const char *function, int line)
{
    writeLogLine(lcPublishingService, LogLevel::info, LogMark::none, message, kPublishingSourceFile, function, line);
}

void logPublishingError(const QString &message, const char *function, int line)
{
    writeLogLine(lcPublishingService, LogLevel::error, LogMark::warning, message, kPublishingSourceFile, function, line);
}

struct FailureFacts
{
    QString message;
    QString description;
    bool transient = false;
    /// The channel lacks its credentials or address: the entry waits for them.
    bool awaitsSetUp = false;
    std::optional<PublishingPrompt> prompt;
};

FailureFacts factsOf(const std::exception_ptr &error)
{
    FailureFacts facts;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        facts.message = userFacingMessage(failure);
        facts.description = describe(failure);
        facts.transient = isTransientFailure(failure);
        if (const auto *channelError = dynamic_cast<const ChannelError *>(&failure)) {
            facts.prompt = channelError->publishingPrompt();
            facts.awaitsSetUp = channelError->awaitsSetUp();
        }
    } catch (...) {
        facts.message = facts.description = QStringLiteral("Unknown error");
    }
    return facts;
}

bool isKeychainFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KeychainError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString minutesText(Duration wait)
{
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(wait).count();
    return minutes == 1 ? QStringLiteral("1 minute") : QString::number(minutes) + QStringLiteral(" minutes");
}

// A task's error as a value (QCoro cannot carry an exception_ptr as a result itself).
struct Failure
{
    std::exception_ptr error;
    explicit operator bool() const { return bool(error); }
};

// A task's result, or its error.
template<typename T> struct Outcome
{
    std::optional<T> value;
    Failure failure;
};

QCoro::Task<Failure> settle(QCoro::Task<void> task)
{
    Failure failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure.error = std::current_exception();
    }
    co_return failure;
}

template<typename T> QCoro::Task<Outcome<T>> settle(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        T value = co_await std::move(task);
        outcome.value = std::move(value);
    } catch (...) {
        outcome.failure.error = std::current_exception();
    }
    co_return outcome;
}

QVariantMap listenContext(const QUuid &listenID)
{
    return { { QStringLiteral("listenID"), uuidString(listenID) } };
}

QVariantMap entryContext(const QUuid &listenID, const QUuid &entryID)
{
    return { { QStringLiteral("listenID"), uuidString(listenID) }, { QStringLiteral("entryID"), uuidString(entryID) } };
}

// Logs `text` followed by the failure and hands the failure to error tracking with `context`.
void logAndReport(const std::shared_ptr<const ErrorHandler> &handler, const QString &text, const Failure &failure,
    const QVariantMap &context, const char *function, int line)
{
    logPublishingError(text + factsOf(failure.error).description, function, line);
    if (!handler || !failure)
        return;
    try {
        std::rethrow_exception(failure.error);
    } catch (const std::exception &error) {
        handler->handle(error, context);
    } catch (...) {
        handler->handle(std::runtime_error("Unknown error"), context);
    }
}

QCoro::Task<void> resetOrphans(OutboxPersistence outbox, std::shared_ptr<const ErrorHandler> handler)
{
    QCoro::Task<Outcome<int>> resetting = settle(outbox.resetOrphanedInFlight(PublishingService::maxRetryAttempts));
    const Outcome<int> reset = co_await std::move(resetting);
    if (reset.failure) {
        logAndReport(handler, QStringLiteral("Failed to reset orphaned entries: "), reset.failure,
            { { QStringLiteral("operation"), QStringLiteral("resetOrphanedInFlight") } }, "start()", __LINE__);
        co_return;
    }
    if (*reset.value > 0)
        logPublishingInfo(
            QStringLiteral("Reset ") + QString::number(*reset.value) + QStringLiteral(" orphaned in-flight entries"),
            "start()", __LINE__);
}

// How a delivery that went through went: written now, or found at the service from before.
struct WriteProgress
{
    bool wrote = false;
    bool foundEarlier = false;
};

// Marks the progress once the channel's write has returned, so a write that ends while its race
// is being decided is never mistaken for one that was cut short. After a write that may have
// reached the service, the channel is asked first whether it has the listen already.
QCoro::Task<bool> writeOnce(ChannelPointer channel, TrackWithContext context, bool askFirst, CancellationToken token,
    std::shared_ptr<WriteProgress> progress)
{
    if (askFirst) {
        const EarlierDelivery earlier = co_await channel->findEarlierDelivery(context, token);
        if (earlier == EarlierDelivery::found) {
            progress->foundEarlier = true;
            progress->wrote = true;
            co_return true;
        }
    }
    co_await channel->write(std::move(context), token);
    progress->wrote = true;
    co_return true;
}

QCoro::Task<bool> timeLimit(std::shared_ptr<Clock> clock, CancellationToken token)
{
    const bool elapsed = co_await clock->sleep(PublishingService::writeTimeout, token);
    if (!elapsed)
        throw CancelledError();
    co_return false;
}

struct DeliveryOutcome
{
    enum class Kind
    {
        delivered,
        cutShort,
        failed
    };
    Kind kind = Kind::delivered;
    std::exception_ptr error;
    /// Delivered by an earlier write, as the service said when asked.
    bool foundEarlier = false;
};

QCoro::Task<DeliveryOutcome> deliver(std::shared_ptr<Clock> clock, ChannelPointer channel, TrackWithContext context,
    bool askFirst, CancellationToken stop)
{
    auto progress = std::make_shared<WriteProgress>();
    std::function<QCoro::Task<bool>(CancellationToken)> write = [channel, context, askFirst, progress](
                                                                    CancellationToken token) {
        return writeOnce(channel, context, askFirst, token, progress);
    };
    std::function<QCoro::Task<bool>(CancellationToken)> limit
        = [clock](CancellationToken token) { return timeLimit(clock, token); };
    QCoro::Task<Outcome<bool>> racing
        = settle(race<bool>(write, limit, stop, LoserBound { clock.get(), kAbandonAfter }));
    const Outcome<bool> raced = co_await std::move(racing);
    if (progress->wrote)
        co_return DeliveryOutcome { DeliveryOutcome::Kind::delivered, {}, progress->foundEarlier };
    if (stop.isCancelled())
        co_return DeliveryOutcome { DeliveryOutcome::Kind::cutShort, {} };
    std::exception_ptr error = raced.failure.error;
    if (!error && !*raced.value)
        error = std::make_exception_ptr(ChannelTimeoutError(QStringLiteral("write")));
    co_return DeliveryOutcome { DeliveryOutcome::Kind::failed, error };
}

QCoro::Task<void> nothingToShow(QString, QString)
{
    co_return;
}

// Cuts the writes under way short once the grace has passed, unless the run ended before.
QCoro::Task<void> cutShortAfterGrace(std::shared_ptr<Clock> clock, CancellationSource deliveries, CancellationToken ended)
{
    const bool elapsed = co_await clock->sleep(PublishingService::stopGrace, ended);
    if (elapsed)
        deliveries.cancel();
}

} // namespace

struct PublishingService::PassPrompts
{
    bool exportFolder = false;
    bool workflowNotFound = false;
    /// Why the service failed a write of this pass for a passing reason; the instance's other
    /// entries wait for the next pass with it.
    std::optional<QString> serviceFailing;
};

SettingKey<double> PublishingService::publishDelay()
{
    return { QStringLiteral("publishDelay"), 300.0 };
}

SettingKey<std::optional<QString>> PublishingService::selectedChannel()
{
    return { QStringLiteral("selectedChannel"), std::nullopt };
}

PublishingEnvironment PublishingEnvironment::live()
{
    return {
        .registry = dependency<ChannelRegistry>(),
        .outbox = dependency<OutboxPersistence>(),
        .persistence = dependency<RecognitionPersistence>(),
        .clock = std::make_shared<LiveClock>(),
        .date = DateGenerator::live(),
        .settings = &Settings::standard(),
        .sharedKeys = &Settings::inMemory(),
        .notificationCenter = &NotificationCenter::defaultCenter(),
        .prompts = dependency<PublishingPrompts>(),
        .errorHandler = std::make_shared<SentryReporter>(),
        .keychain = dependency<ChannelKeychainStore>(),
        .networkReturn = NetworkReturn::live(),
    };
}

PublishingPrompts PublishingPrompts::liveValue()
{
    return {
        .postUserNotification = nothingToShow,
        .showMainWindow = [] {},
    };
}

PublishingPrompts PublishingPrompts::testValue()
{
    return {
        .postUserNotification
        = unimplemented<QCoro::Task<void>(QString, QString)>(QStringLiteral("NotificationService.postNotification")),
        .showMainWindow = unimplemented<void()>(QStringLiteral("MainWindowOpener.show"), returnNormally),
    };
}

PublishingService::PublishingService(PublishingEnvironment environment)
    : m_env(std::move(environment))
{
}

PublishingService::~PublishingService() = default;

std::shared_ptr<PublishingService> PublishingService::shared()
{
    static const std::shared_ptr<PublishingService> service
        = std::make_shared<PublishingService>(PublishingEnvironment::live());
    return service;
}

void PublishingService::start()
{
    if (m_isRunning)
        return;
    logPublishingInfo(QStringLiteral("Starting PublishingService"), "start()", __LINE__);
    m_isRunning = true;
    spawn(resetOrphans(m_env.outbox, m_env.errorHandler), QStringLiteral("PublishingService.resetOrphanedInFlight"));
    m_pollingSource.emplace();
    m_deliverySource.emplace();
    m_graceTimer.emplace();
    m_pollingEnded = std::make_shared<ReadyLatch>();
    spawn(pollingLoop({ m_pollingSource->token(), m_deliverySource->token() }, *m_graceTimer, m_pollingEnded),
        QStringLiteral("PublishingService.polling"));
}

void PublishingService::stop()
{
    logPublishingInfo(QStringLiteral("Stopping PublishingService"), "stop()", __LINE__);
    if (m_pollingSource)
        m_pollingSource->cancel();
    // A request that has left may be answered yet: cutting it now would send the listen again.
    if (m_deliverySource && m_graceTimer) {
        spawn(cutShortAfterGrace(m_env.clock, *m_deliverySource, m_graceTimer->token()),
            QStringLiteral("PublishingService.stopGrace"));
    }
    m_pollingSource.reset();
    m_deliverySource.reset();
    m_graceTimer.reset();
    m_isRunning = false;
}

QCoro::Task<void> PublishingService::waitUntilStopped()
{
    const std::shared_ptr<ReadyLatch> ended = m_pollingEnded;
    if (ended)
        co_await ended->wait();
}

bool PublishingService::isEligible(const OutputChannel &channel)
{
    if (!capabilities(channel.channelType()).contains(ChannelCapability::publishing))
        return false;
    const TextMap config = channel.config();
    if (config.value(QStringLiteral("autoPublish"), QStringLiteral("true")) != u"true")
        return false;
    if (channel.channelType() != ChannelType::shortcuts)
        return true;
    return isPresent(config.value(QStringLiteral("autoWorkflow")));
}

QCoro::Task<void> PublishingService::enqueue(ListenEvent listen)
{
    QList<ChannelInstanceID> instanceIDs;
    for (const ChannelPointer &channel : m_env.registry.enabledInstances()) {
        if (isEligible(*channel))
            instanceIDs.append(channel->instanceID());
    }
    if (instanceIDs.isEmpty())
        co_return;
    const OutboxPersistence outbox = m_env.outbox;
    // Met now, while both clocks agree on how old the listen is.
    m_aging.age(listen.id, listen.recognizedAt, m_env.date(), m_env.clock->now());
    co_await outbox.enqueueForInstances(listen.id, instanceIDs);
}

QCoro::Task<void> PublishingService::pollingLoop(
    RunTokens run, CancellationSource graceTimer, std::shared_ptr<ReadyLatch> ended)
{
    const std::shared_ptr<PublishingService> self = shared_from_this();
    const CancellationToken token = run.token;
    try {
        if (m_env.keychain) {
            const std::shared_ptr<KeychainStore> keychain = m_env.keychain;
            co_await keychain->ready(token);
            co_await PendingKeychainRemovals::carryOut(keychain, m_env.settings);
        }
        while (!token.isCancelled()) {
            QList<std::function<QCoro::Task<void>()>> instancePasses;
            for (const ChannelPointer &channel : m_env.registry.enabledInstances())
                instancePasses.append([self, channel, run] { return self->processInstance(channel, run); });
            const Duration passStarted = m_env.clock->now();
            m_passStarted = passStarted;
            const quint64 seenChanges = m_env.keychain ? m_env.keychain->changeCount() : 0;
            m_waitingThisPass.clear();
            co_await runConcurrently(std::move(instancePasses));
            m_aging.keepOnly(m_waitingThisPass, passStarted);
            ++m_completedPasses;
            if (token.isCancelled())
                break;
            co_await waitForNextPass(token, seenChanges);
        }
    } catch (...) {
        logPublishingError(QStringLiteral("Publishing loop ended: ") + describe(std::current_exception()), "start()", __LINE__);
    }
    graceTimer.cancel();
    ended->open();
}

namespace {

enum class Wake
{
    interval,
    keychain,
    network,
};

// What waits for a source the service does not have.
QCoro::Task<void> untilCancelled(CancellationToken token)
{
    ReadyLatch never;
    co_await never.wait(token);
}

} // namespace

QCoro::Task<void> PublishingService::waitForNextPass(CancellationToken token, quint64 seenChanges)
{
    // A delivery went through in the pass while others waited for the network: they go now.
    if (std::exchange(m_networkSeenBack, false) && !m_waitingForNetwork.isEmpty()) {
        networkIsBack();
        co_return;
    }
    const std::shared_ptr<Clock> clock = m_env.clock;
    const std::shared_ptr<KeychainStore> keychain = m_env.keychain;
    const std::shared_ptr<NetworkReturn> network = m_env.networkReturn;
    // A retry comes when its back-off ends, not up to a polling interval later; one that ended
    // while the pass ran comes at once.
    const Duration now = clock->now();
    const std::optional<Duration> nextRetry = m_backoff.nextEnd(m_passStarted);
    const Duration wait = nextRetry ? std::clamp(*nextRetry - now, Duration::zero(), pollingInterval) : pollingInterval;
    std::function<QCoro::Task<Wake>(CancellationToken)> interval
        = [clock, wait](CancellationToken until) -> QCoro::Task<Wake> {
        co_await clock->sleep(wait, until);
        co_return Wake::interval;
    };
    std::function<QCoro::Task<Wake>(CancellationToken)> change = [keychain](CancellationToken until) -> QCoro::Task<Wake> {
        if (!keychain) {
            co_await untilCancelled(until);
            co_return Wake::interval;
        }
        const bool changed = co_await keychain->changed(until);
        co_return changed ? Wake::keychain : Wake::interval;
    };
    std::function<QCoro::Task<Wake>(CancellationToken)> networkBack = [network](CancellationToken until) -> QCoro::Task<Wake> {
        if (!network) {
            co_await untilCancelled(until);
            co_return Wake::interval;
        }
        const bool returned = co_await network->returned(until);
        co_return returned ? Wake::network : Wake::interval;
    };
    std::function<QCoro::Task<Wake>(CancellationToken)> changes
        = [change, networkBack](CancellationToken until) { return race<Wake>(change, networkBack, until); };
    // A change while the pass ran (an unlock as a delivery failed on the lock) is not waited for
    // again: the pass had read the keychain before it.
    Wake wake = keychain && keychain->changeCount() != seenChanges ? Wake::keychain : Wake::interval;
    if (wake == Wake::interval) {
        QCoro::Task<Wake> waiting = race<Wake>(std::move(interval), std::move(changes), token);
        wake = co_await std::move(waiting);
    }
    if (token.isCancelled())
        co_return;
    if (wake == Wake::network) {
        networkIsBack();
        co_return;
    }
    if (wake != Wake::keychain)
        co_return;
    // Removals the keychain refused while it was locked or away are carried out now it opened.
    co_await PendingKeychainRemovals::carryOut(keychain, m_env.settings);
    // A keyring unlocked or come back: what waited for it is delivered at once.
    for (auto waiting = m_waitingForKeychain.cbegin(); waiting != m_waitingForKeychain.cend(); ++waiting)
        m_backoff.forget(waiting.key());
    m_waitingForKeychain.clear();
}

void PublishingService::networkIsBack()
{
    for (const QUuid &entryID : std::as_const(m_waitingForNetwork))
        m_backoff.forget(entryID);
    if (!m_waitingForNetwork.isEmpty())
        logPublishingInfo(QStringLiteral("The network is back: the listens waiting for it are sent now"),
            "waitForNextPass()", __LINE__);
    m_waitingForNetwork.clear();
}

QStringList PublishingService::channelsWaitingForKeyring() const
{
    QStringList names;
    for (const QString &name : m_waitingForKeychain) {
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    std::sort(names.begin(), names.end(),
        [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
    return names;
}

QCoro::Task<void> PublishingService::processInstance(ChannelPointer channel, RunTokens run)
{
    const CancellationToken token = run.token;
    const ChannelInstanceID instanceID = channel->instanceID();
    co_await retryUnmarkedCompletions(instanceID);

    const double delay = m_env.settings ? m_env.settings->value(publishDelay()) : publishDelay().defaultValue;
    // Every waiting entry, also those the wall clock puts in the future after it was set back:
    // which are due is for the listens' ages to say.
    QCoro::Task<Outcome<QList<OutboxPersistence::PendingEntry>>> fetching
        = settle(m_env.outbox.fetchPendingForInstance(instanceID, everyWaitingListen));
    const Outcome<QList<OutboxPersistence::PendingEntry>> entries = co_await std::move(fetching);
    if (entries.failure) {
        logAndReport(m_env.errorHandler,
            QStringLiteral("Failed to fetch pending entries for ") + instanceID.rawValue + QStringLiteral(": "),
            entries.failure, { { QStringLiteral("instanceID"), instanceID.rawValue } }, "processInstance(_:)",
            __LINE__);
        co_return;
    }

    // Nothing is sent to an instance that lacks its address or credentials: its entries wait,
    // uncounted, and say what is missing (the menu shows it) until it has it.
    if (const std::optional<QString> missing = channel->missingRequirement()) {
        const QString key = instanceID.rawValue;
        if (m_reportedMissing.value(key) != *missing) {
            m_reportedMissing.insert(key, *missing);
            logPublishingError(
                QStringLiteral("Not publishing to ") + channel->displayName() + QStringLiteral(": ") + *missing,
                "processInstance(_:)", __LINE__);
        }
        for (const OutboxPersistence::PendingEntry &pending : *entries.value)
            co_await noteWaiting(std::get<0>(pending), *missing);
        co_return;
    }
    m_reportedMissing.remove(instanceID.rawValue);

    auto prompts = std::make_shared<PassPrompts>();
    int heldBack = 0;
    for (const OutboxPersistence::PendingEntry &pending : *entries.value) {
        if (token.isCancelled())
            co_return;
        const ChannelOutbox &entry = std::get<0>(pending);
        const ListenEvent &listen = std::get<1>(pending);
        m_waitingThisPass.insert(listen.id);
        const Duration now = m_env.clock->now();
        const Duration age = m_aging.age(listen.id, listen.recognizedAt, m_env.date(), now);
        // Back-offs are judged as the pass began: one that ends during the pass has the next
        // pass start at its end, rather than waiting behind the writes before it.
        if (double(age.count()) / 1000.0 < delay || !m_backoff.isDue(entry.id, m_passStarted))
            continue;
        if (prompts->serviceFailing) {
            ++heldBack;
            co_await noteWaiting(entry, *prompts->serviceFailing);
            continue;
        }
        co_await processEntry(entry, std::get<1>(pending), std::get<2>(pending), channel, prompts, run);
    }
    if (heldBack > 0) {
        logPublishingInfo(QString::number(heldBack)
                + (heldBack == 1 ? QStringLiteral(" more listen") : QStringLiteral(" more listens"))
                + QStringLiteral(" for ") + channel->displayName() + QStringLiteral(" wait for the next pass: ")
                + *prompts->serviceFailing,
            "processInstance(_:)", __LINE__);
    }
}

QCoro::Task<void> PublishingService::noteWaiting(ChannelOutbox entry, QString message)
{
    if (entry.errorMessage == message)
        co_return;
    // The message is stored the way a passing failure's is, through an uncounted round.
    QCoro::Task<Failure> marking = settle(m_env.outbox.markInFlight(entry.id));
    const Failure markFailure = co_await std::move(marking);
    if (!markFailure) {
        const std::optional<QString> waitingFor = message;
        co_await putBack(entry.id, entry.listenID, waitingFor);
    }
}

QCoro::Task<void> PublishingService::processEntry(ChannelOutbox entry, ListenEvent listen, Track track,
    ChannelPointer channel, std::shared_ptr<PassPrompts> prompts, RunTokens run)
{
    const QString prefix = listenPrefix(listen.id);
    // Until the write starts, a stop puts the entry back at once; nothing has left yet.
    const CancellationToken token = run.token;

    QCoro::Task<Failure> marking = settle(m_env.outbox.markInFlight(entry.id));
    const Failure inFlightFailure = co_await std::move(marking);
    if (inFlightFailure) {
        logAndReport(m_env.errorHandler, prefix + QStringLiteral("Failed to mark entry in-flight: "), inFlightFailure,
            entryContext(listen.id, entry.id), "processEntry(_:listen:track:channel:)", __LINE__);
        co_return;
    }
    if (token.isCancelled()) {
        const std::optional<QString> noError;
        co_await putBack(entry.id, listen.id, noError);
        co_return;
    }

    QCoro::Task<Outcome<TrackWithContext>> building = settle(buildContext(track, listen));
    Outcome<TrackWithContext> built = co_await std::move(building);
    if (built.failure) {
        logAndReport(m_env.errorHandler, prefix + QStringLiteral("Failed to build track context: "), built.failure,
            listenContext(listen.id), "processEntry(_:listen:track:channel:)", __LINE__);
        // Any failure to record it leaves the entry in flight until the next start.
        const QString message = factsOf(built.failure.error).message;
        QCoro::Task<Failure> recording = settle(m_env.outbox.markFailed(entry.id, message, maxRetryAttempts));
        co_await std::move(recording);
        co_return;
    }
    if (token.isCancelled()) {
        const std::optional<QString> noError;
        co_await putBack(entry.id, listen.id, noError);
        co_return;
    }

    // A write that began before (its answer lost, or the program ended during it) may have
    // delivered the listen: the service is asked first. Remembered before the request leaves,
    // so that a crash during this one leaves the same mark.
    QCoro::Task<Outcome<bool>> reading = settle(m_env.outbox.wasWriteStarted(entry.id));
    const Outcome<bool> begun = co_await std::move(reading);
    // Unreadable: asking costs one look-up, a second copy costs more.
    const bool askFirst = begun.failure || *begun.value;
    if (!askFirst) {
        QCoro::Task<Failure> remembering = settle(m_env.outbox.markWriteStarted(entry.id));
        const Failure rememberFailure = co_await std::move(remembering);
        if (rememberFailure) {
            logAndReport(m_env.errorHandler, prefix + QStringLiteral("Failed to record the start of a write: "),
                rememberFailure, entryContext(listen.id, entry.id), "processEntry(_:listen:track:channel:)",
                __LINE__);
            const std::optional<QString> noError;
            co_await putBack(entry.id, listen.id, noError);
            co_return;
        }
    }

    const TrackWithContext context = std::move(*built.value);
    const DeliveryOutcome outcome = co_await deliver(m_env.clock, channel, context, askFirst, run.deliveries);
    switch (outcome.kind) {
    case DeliveryOutcome::Kind::delivered:
        if (outcome.foundEarlier)
            logPublishingInfo(prefix + channel->displayName()
                    + QStringLiteral(" already has the listen from an earlier attempt; not sent again"),
                "processEntry(_:listen:track:channel:)", __LINE__);
        co_await completeDelivery(entry, listen, channel, context, run.deliveries);
        break;
    case DeliveryOutcome::Kind::cutShort: {
        // Stopping is no failure of the delivery: nothing is counted and the next run sends it,
        // after asking the service whether this request reached it all the same.
        logPublishingError(prefix + QStringLiteral("Delivery to ") + channel->displayName()
                + QStringLiteral(" cut short by the quit; it will be sent again"),
            "processEntry(_:listen:track:channel:)", __LINE__);
        const std::optional<QString> noError;
        co_await putBack(entry.id, listen.id, noError);
        break;
    }
    case DeliveryOutcome::Kind::failed:
        co_await recordFailure(entry, listen, channel, outcome.error, prompts, !askFirst);
        break;
    }
}

QCoro::Task<void> PublishingService::completeDelivery(
    ChannelOutbox entry, ListenEvent listen, ChannelPointer channel, TrackWithContext context, CancellationToken token)
{
    const QString prefix = listenPrefix(listen.id);
    m_backoff.forget(entry.id);
    m_waitingForKeychain.remove(entry.id);
    m_waitingForNetwork.remove(entry.id);
    // This one reached its service: the network works.
    if (!m_waitingForNetwork.isEmpty())
        m_networkSeenBack = true;
    logPublishingInfo(prefix + QStringLiteral("Published to ") + channel->displayName(), "processEntry(_:listen:track:channel:)",
        __LINE__);
    QCoro::Task<Failure> marking = settle(m_env.outbox.markCompleted(entry.id));
    const Failure markFailure = co_await std::move(marking);
    if (markFailure) {
        // The listen has reached the service: only the marking is tried again, at the next pass.
        logAndReport(m_env.errorHandler, prefix + QStringLiteral("Failed to mark entry completed: "), markFailure,
            entryContext(listen.id, entry.id), "processEntry(_:listen:track:channel:)", __LINE__);
        m_unmarked[channel->instanceID().rawValue].append({ entry.id, listen.id });
    }

    // What follows the write (a look-up, the publication) comes only now: a crash in there
    // leaves a completed entry, never a second submission.
    QCoro::Task<Failure> following = settle(channel->followUp(std::move(context), token));
    const Failure followUpFailure = co_await std::move(following);
    if (followUpFailure) {
        logPublishingError(prefix + QStringLiteral("Follow-up of publishing to ") + channel->displayName()
                + QStringLiteral(" failed: ") + factsOf(followUpFailure.error).description,
            "processEntry(_:listen:track:channel:)", __LINE__);
    }
    if (!markFailure)
        co_await checkAndMarkListenPublished(listen.id);
}

QCoro::Task<void> PublishingService::retryUnmarkedCompletions(ChannelInstanceID instanceID)
{
    const QList<UnmarkedCompletion> waiting = m_unmarked.take(instanceID.rawValue);
    for (const UnmarkedCompletion &completion : waiting) {
        QCoro::Task<Failure> marking = settle(m_env.outbox.markCompleted(completion.entryID));
        const Failure failure = co_await std::move(marking);
        if (failure) {
            logPublishingError(listenPrefix(completion.listenID) + QStringLiteral("Failed to mark entry completed: ")
                    + factsOf(failure.error).description,
                "processInstance(_:)", __LINE__);
            m_unmarked[instanceID.rawValue].append(completion);
            continue;
        }
        co_await checkAndMarkListenPublished(completion.listenID);
    }
}

QCoro::Task<void> PublishingService::recordFailure(ChannelOutbox entry, ListenEvent listen, ChannelPointer channel,
    std::exception_ptr error, std::shared_ptr<PassPrompts> prompts, bool beganNow)
{
    const QString prefix = listenPrefix(listen.id);
    const FailureFacts facts = factsOf(error);
    // Credentials that could not be read stop a write before its request: nothing left, and the
    // next attempt need not ask (unless an earlier one left the question).
    if (beganNow && (isKeychainFailure(error) || facts.awaitsSetUp)) {
        QCoro::Task<Failure> forgetting = settle(m_env.outbox.forgetWriteStarted(entry.id));
        co_await std::move(forgetting);
    }

    // A keyring that answered with nothing (restarted without its collection, say) reads as
    // missing credentials: the entry waits for them as for a locked keyring, uncounted.
    if (facts.transient || facts.awaitsSetUp) {
        const Duration wait = m_backoff.recordFailure(entry.id, m_env.clock->now());
        if (isKeychainFailure(error))
            m_waitingForKeychain.insert(entry.id, channel->displayName());
        else if (facts.awaitsSetUp)
            m_waitingForKeychain.insert(entry.id, QString());
        else {
            prompts->serviceFailing = facts.message;
            m_waitingForNetwork.insert(entry.id);
        }
        logPublishingError(prefix + QStringLiteral("Failed to publish to ") + channel->displayName() + QStringLiteral(": ")
                + facts.description + QStringLiteral(" (trying again in ") + minutesText(wait) + QLatin1Char(')'),
            "processEntry(_:listen:track:channel:)", __LINE__);
        const std::optional<QString> waitingFor = facts.message;
        co_await putBack(entry.id, listen.id, waitingFor);
        co_return;
    }
    m_backoff.forget(entry.id);
    m_waitingForKeychain.remove(entry.id);
    m_waitingForNetwork.remove(entry.id);

    QString recorded = facts.message;
    if (facts.prompt && facts.prompt->kind == PublishingPrompt::Kind::exportFolder) {
        logPublishingError(prefix + QStringLiteral("Files channel: No folder access, prompting user"),
            "processEntry(_:listen:track:channel:)", __LINE__);
        // Once per pass and instance, however many of its entries fail so.
        if (!prompts->exportFolder) {
            prompts->exportFolder = true;
            co_await promptForExportFolder();
        }
    } else if (facts.prompt && facts.prompt->kind == PublishingPrompt::Kind::workflowNotFound) {
        const QString name = facts.prompt->workflowName;
        logPublishingError(prefix + QStringLiteral("Workflow '") + name + QStringLiteral("' not found"),
            "processEntry(_:listen:track:channel:)", __LINE__);
        if (!prompts->workflowNotFound) {
            prompts->workflowNotFound = true;
            const PublishingPrompts userPrompts = m_env.prompts;
            const QString body = QStringLiteral("The workflow '") + name
                + QStringLiteral("' could not be found. Check your Workflows channel settings.");
            QCoro::Task<Failure> posting
                = settle(userPrompts.postUserNotification(QStringLiteral("Workflow Not Found"), body));
            co_await std::move(posting);
        }
        recorded = QStringLiteral("Workflow '") + name + QStringLiteral("' not found");
    } else {
        logPublishingError(prefix + QStringLiteral("Failed to publish to ") + channel->displayName() + QStringLiteral(": ")
                + facts.description,
            "processEntry(_:listen:track:channel:)", __LINE__);
    }

    QCoro::Task<Failure> recording = settle(m_env.outbox.markFailed(entry.id, recorded, maxRetryAttempts));
    const Failure failure = co_await std::move(recording);
    if (failure) {
        logAndReport(m_env.errorHandler, prefix + QStringLiteral("Failed to mark entry as failed: "), failure,
            entryContext(listen.id, entry.id), "processEntry(_:listen:track:channel:)", __LINE__);
        co_return;
    }
    co_await checkAndMarkListenPublished(listen.id);
}

QCoro::Task<void> PublishingService::putBack(QUuid entryID, QUuid listenID, std::optional<QString> errorMessage)
{
    QCoro::Task<Failure> releasing = settle(m_env.outbox.release(entryID, std::move(errorMessage)));
    const Failure failure = co_await std::move(releasing);
    if (failure) {
        logAndReport(m_env.errorHandler,
            listenPrefix(listenID) + QStringLiteral("Failed to put entry back to pending: "), failure,
            entryContext(listenID, entryID), "processEntry(_:listen:track:channel:)", __LINE__);
    }
}

QCoro::Task<TrackWithContext> PublishingService::buildContext(Track track, ListenEvent listen)
{
    QCoro::Task<std::optional<TrackWithContext>> reading = m_env.persistence.fetchListenContext(listen);
    std::optional<TrackWithContext> found = co_await std::move(reading);
    if (!found)
        throw std::runtime_error("The listen's track is no longer stored");
    // The track and the listen are those fetched with the entry.
    found->track = std::move(track);
    found->listen = std::move(listen);
    co_return std::move(*found);
}

QCoro::Task<void> PublishingService::promptForExportFolder()
{
    const PublishingPrompts prompts = m_env.prompts;
    QCoro::Task<Failure> posting = settle(prompts.postUserNotification(
        QStringLiteral("File Export Failed"), QStringLiteral("Select a folder to enable file exports")));
    co_await std::move(posting);
    if (m_env.sharedKeys)
        m_env.sharedKeys->setValue(selectedChannel(), std::optional<QString>(QStringLiteral("files")));
    if (prompts.showMainWindow)
        prompts.showMainWindow();
}

QCoro::Task<void> PublishingService::checkAndMarkListenPublished(QUuid listenID)
{
    QCoro::Task<Outcome<bool>> checking = settle(m_env.outbox.allEntriesTerminal(listenID));
    const Outcome<bool> terminal = co_await std::move(checking);
    Failure failure = terminal.failure;
    if (!failure && *terminal.value) {
        QCoro::Task<Failure> marking = settle(m_env.persistence.markPublished(listenID));
        failure = co_await std::move(marking);
    }
    if (failure) {
        logAndReport(m_env.errorHandler,
            listenPrefix(listenID) + QStringLiteral("Failed to check/mark listen as published: "), failure,
            listenContext(listenID), "checkAndMarkListenPublished(listenID:)", __LINE__);
        co_return;
    }
    if (*terminal.value && m_env.notificationCenter)
        m_env.notificationCenter->post(NotificationName::trackPublished(), QVariant::fromValue(listenID));
}

} // namespace tunestead
