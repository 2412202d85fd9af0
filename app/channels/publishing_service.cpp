#include "app/channels/publishing_service.h"

#include "app/channels/channel_error.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/channel_service_log.h"
#include "app/channels/concurrent_tasks.h"
#include "app/persistence/database/records.h"
#include "basics/error_tracking/error_handler.h"
#include "basics/error_tracking/sentry_reporter.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/async/race.h"
#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/keychain/keychain_store.h"
#include "kit/settings/settings.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <stdexcept>

namespace tunestead {

Q_LOGGING_CATEGORY(lcPublishingService, TUNESTEAD_BUNDLE_ID ".PublishingService")

namespace {

const QString kSourceFile = QStringLiteral("App/Channels/PublishingService");
// How long a write that passed its time limit may take to give up before it is left behind.
constexpr Duration kAbandonAfter = std::chrono::seconds(5);

void logInfo(const QString &message, const char *function, int line)
{
    writeServiceLine(lcPublishingService, false, ServiceLogMark::none, message, kSourceFile, function, line);
}

void logError(const QString &message, const char *function, int line)
{
    writeServiceLine(lcPublishingService, true, ServiceLogMark::warning, message, kSourceFile, function, line);
}

struct FailureFacts
{
    QString message;
    QString description;
    bool transient = false;
    std::optional<PublishingPrompt> prompt;
};

FailureFacts factsOf(const std::exception_ptr &error)
{
    FailureFacts facts;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        facts.message = userFacingMessage(failure);
        facts.description = errorDescription(failure);
        facts.transient = isTransientFailure(failure);
        if (const auto *channelError = dynamic_cast<const ChannelError *>(&failure))
            facts.prompt = channelError->publishingPrompt();
    } catch (...) {
        facts.message = facts.description = QStringLiteral("Unknown error");
    }
    return facts;
}

QString describe(const std::exception_ptr &error)
{
    return factsOf(error).description;
}

QString entryPrefix(const QUuid &listenID)
{
    return u'[' + uuidString(listenID) + QStringLiteral("] ");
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

void reportTo(
    const std::shared_ptr<const ErrorHandler> &handler, const std::exception_ptr &error, const QVariantMap &context);

void reportTo(const std::shared_ptr<const ErrorHandler> &handler, const Failure &failure, const QVariantMap &context)
{
    reportTo(handler, failure.error, context);
}

QString describe(const Failure &failure)
{
    return describe(failure.error);
}

void reportTo(
    const std::shared_ptr<const ErrorHandler> &handler, const std::exception_ptr &error, const QVariantMap &context)
{
    if (!handler || !error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        handler->handle(failure, context);
    } catch (...) {
        handler->handle(std::runtime_error("Unknown error"), context);
    }
}

QCoro::Task<void> resetOrphans(OutboxPersistence outbox, std::shared_ptr<const ErrorHandler> handler)
{
    int count = 0;
    std::exception_ptr failure;
    try {
        count = co_await outbox.resetOrphanedInFlight(PublishingService::maxRetryAttempts);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("Failed to reset orphaned entries: ") + describe(failure), "start()", __LINE__);
        reportTo(handler, failure, { { QStringLiteral("operation"), QStringLiteral("resetOrphanedInFlight") } });
        co_return;
    }
    if (count > 0)
        logInfo(QStringLiteral("Reset ") + QString::number(count) + QStringLiteral(" orphaned in-flight entries"),
            "start()", __LINE__);
}

// Marks `wrote` once the channel's write has returned, so a write that ends while its race is
// being decided is never mistaken for one that was cut short.
QCoro::Task<bool> writeOnce(
    ChannelPointer channel, TrackWithContext context, CancellationToken token, std::shared_ptr<bool> wrote)
{
    co_await channel->write(std::move(context), token);
    *wrote = true;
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
};

QCoro::Task<DeliveryOutcome> deliver(
    std::shared_ptr<Clock> clock, ChannelPointer channel, TrackWithContext context, CancellationToken stop)
{
    auto wrote = std::make_shared<bool>(false);
    std::function<QCoro::Task<bool>(CancellationToken)> write
        = [channel, context, wrote](CancellationToken token) { return writeOnce(channel, context, token, wrote); };
    std::function<QCoro::Task<bool>(CancellationToken)> limit
        = [clock](CancellationToken token) { return timeLimit(clock, token); };
    bool inTime = false;
    std::exception_ptr error;
    try {
        QCoro::Task<bool> racing = race<bool>(write, limit, stop, LoserBound { clock.get(), kAbandonAfter });
        inTime = co_await std::move(racing);
    } catch (...) {
        error = std::current_exception();
    }
    if (*wrote)
        co_return DeliveryOutcome { DeliveryOutcome::Kind::delivered, {} };
    if (stop.isCancelled())
        co_return DeliveryOutcome { DeliveryOutcome::Kind::cutShort, {} };
    if (!error && !inTime)
        error = std::make_exception_ptr(ChannelTimeoutError(QStringLiteral("write")));
    co_return DeliveryOutcome { DeliveryOutcome::Kind::failed, error };
}

QCoro::Task<void> nothingToShow(QString, QString)
{
    co_return;
}

} // namespace

struct PublishingService::PassPrompts
{
    bool exportFolder = false;
    bool workflowNotFound = false;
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
    const PersistenceContext context = PersistenceContext::live();
    return {
        .registry = dependency<ChannelRegistry>(),
        .outbox = dependency<OutboxPersistence>(),
        .persistence = dependency<RecognitionPersistence>(),
        .database = context.database,
        .releaseEntry =
            [context](QUuid entryID, std::optional<QString> errorMessage) {
                return releaseOutboxEntry(context, entryID, std::move(errorMessage));
            },
        .clock = std::make_shared<LiveClock>(),
        .settings = &Settings::standard(),
        .sharedKeys = &Settings::inMemory(),
        .notificationCenter = &NotificationCenter::defaultCenter(),
        .prompts = dependency<PublishingPrompts>(),
        .errorHandler = std::make_shared<SentryReporter>(),
        .keychain = dependency<ChannelKeychainStore>(),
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
    logInfo(QStringLiteral("Starting PublishingService"), "start()", __LINE__);
    m_isRunning = true;
    spawn(resetOrphans(m_env.outbox, m_env.errorHandler), QStringLiteral("PublishingService.resetOrphanedInFlight"));
    m_pollingSource.emplace();
    m_pollingEnded = std::make_shared<ReadyLatch>();
    spawn(pollingLoop(m_pollingSource->token(), m_pollingEnded), QStringLiteral("PublishingService.polling"));
}

void PublishingService::stop()
{
    logInfo(QStringLiteral("Stopping PublishingService"), "stop()", __LINE__);
    if (m_pollingSource)
        m_pollingSource->cancel();
    m_pollingSource.reset();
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
    co_await outbox.enqueueForInstances(listen.id, instanceIDs);
}

QCoro::Task<void> PublishingService::pollingLoop(CancellationToken token, std::shared_ptr<ReadyLatch> ended)
{
    const std::shared_ptr<PublishingService> self = shared_from_this();
    try {
        if (m_env.keychain) {
            const std::shared_ptr<KeychainStore> keychain = m_env.keychain;
            co_await keychain->ready(token);
        }
        while (!token.isCancelled()) {
            QList<std::function<QCoro::Task<void>()>> instancePasses;
            for (const ChannelPointer &channel : m_env.registry.enabledInstances())
                instancePasses.append([self, channel, token] { return self->processInstance(channel, token); });
            co_await runConcurrently(std::move(instancePasses));
            ++m_completedPasses;
            if (token.isCancelled())
                break;
            const std::shared_ptr<Clock> clock = m_env.clock;
            co_await clock->sleep(pollingInterval, token);
        }
    } catch (...) {
        logError(QStringLiteral("Publishing loop ended: ") + describe(std::current_exception()), "start()", __LINE__);
    }
    ended->open();
}

QCoro::Task<void> PublishingService::processInstance(ChannelPointer channel, CancellationToken token)
{
    const ChannelInstanceID instanceID = channel->instanceID();
    co_await retryUnmarkedCompletions(instanceID);

    const double delay = m_env.settings ? m_env.settings->value(publishDelay()) : publishDelay().defaultValue;
    QList<OutboxPersistence::PendingEntry> entries;
    std::exception_ptr failure;
    try {
        entries = co_await m_env.outbox.fetchPendingForInstance(instanceID, delay);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("Failed to fetch pending entries for ") + instanceID.rawValue + QStringLiteral(": ")
                + describe(failure),
            "processInstance(_:)", __LINE__);
        reportTo(m_env.errorHandler, failure, { { QStringLiteral("instanceID"), instanceID.rawValue } });
        co_return;
    }

    auto prompts = std::make_shared<PassPrompts>();
    for (const OutboxPersistence::PendingEntry &pending : std::as_const(entries)) {
        if (token.isCancelled())
            co_return;
        const ChannelOutbox &entry = std::get<0>(pending);
        if (!m_backoff.isDue(entry.id, m_env.clock->now()))
            continue;
        co_await processEntry(entry, std::get<1>(pending), std::get<2>(pending), channel, prompts, token);
    }
}

QCoro::Task<void> PublishingService::processEntry(ChannelOutbox entry, ListenEvent listen, Track track,
    ChannelPointer channel, std::shared_ptr<PassPrompts> prompts, CancellationToken token)
{
    const QString prefix = entryPrefix(listen.id);
    const QVariantMap entryContext { { QStringLiteral("listenID"), uuidString(listen.id) },
        { QStringLiteral("entryID"), uuidString(entry.id) } };

    QCoro::Task<Failure> inFlightFailureTask = settle(m_env.outbox.markInFlight(entry.id));
    const Failure inFlightFailure = co_await std::move(inFlightFailureTask);
    if (inFlightFailure) {
        logError(prefix + QStringLiteral("Failed to mark entry in-flight: ") + describe(inFlightFailure),
            "processEntry(_:listen:track:channel:)", __LINE__);
        reportTo(m_env.errorHandler, inFlightFailure, entryContext);
        co_return;
    }
    if (token.isCancelled()) {
        co_await putBack(entry.id, listen.id, std::nullopt);
        co_return;
    }

    std::optional<TrackWithContext> context;
    std::exception_ptr buildFailure;
    try {
        TrackWithContext built = co_await buildContext(track, listen);
        context = std::move(built);
    } catch (...) {
        buildFailure = std::current_exception();
    }
    if (!context) {
        logError(prefix + QStringLiteral("Failed to build track context: ") + describe(buildFailure),
            "processEntry(_:listen:track:channel:)", __LINE__);
        reportTo(m_env.errorHandler, buildFailure, { { QStringLiteral("listenID"), uuidString(listen.id) } });
        // Any failure to record it leaves the entry in flight until the next start.
        const QString message = factsOf(buildFailure).message;
        QCoro::Task<Failure> recording = settle(m_env.outbox.markFailed(entry.id, message, maxRetryAttempts));
        co_await std::move(recording);
        co_return;
    }
    if (token.isCancelled()) {
        co_await putBack(entry.id, listen.id, std::nullopt);
        co_return;
    }

    const DeliveryOutcome outcome = co_await deliver(m_env.clock, channel, *context, token);
    switch (outcome.kind) {
    case DeliveryOutcome::Kind::delivered:
        co_await completeDelivery(entry, listen, channel);
        break;
    case DeliveryOutcome::Kind::cutShort:
        // Stopping is no failure of the delivery: nothing is counted and the next run sends it.
        co_await putBack(entry.id, listen.id, std::nullopt);
        break;
    case DeliveryOutcome::Kind::failed:
        co_await recordFailure(entry, listen, channel, outcome.error, prompts);
        break;
    }
}

QCoro::Task<void> PublishingService::completeDelivery(ChannelOutbox entry, ListenEvent listen, ChannelPointer channel)
{
    const QString prefix = entryPrefix(listen.id);
    m_backoff.forget(entry.id);
    logInfo(prefix + QStringLiteral("Published to ") + channel->displayName(), "processEntry(_:listen:track:channel:)",
        __LINE__);
    QCoro::Task<Failure> failureTask = settle(m_env.outbox.markCompleted(entry.id));
    const Failure failure = co_await std::move(failureTask);
    if (failure) {
        // The listen has reached the service: only the marking is tried again, at the next pass.
        logError(prefix + QStringLiteral("Failed to mark entry completed: ") + describe(failure),
            "processEntry(_:listen:track:channel:)", __LINE__);
        reportTo(m_env.errorHandler, failure,
            { { QStringLiteral("listenID"), uuidString(listen.id) },
                { QStringLiteral("entryID"), uuidString(entry.id) } });
        m_unmarked[channel->instanceID().rawValue].append({ entry.id, listen.id });
        co_return;
    }
    co_await checkAndMarkListenPublished(listen.id);
}

QCoro::Task<void> PublishingService::retryUnmarkedCompletions(ChannelInstanceID instanceID)
{
    const QList<UnmarkedCompletion> waiting = m_unmarked.take(instanceID.rawValue);
    for (const UnmarkedCompletion &completion : waiting) {
        QCoro::Task<Failure> failureTask = settle(m_env.outbox.markCompleted(completion.entryID));
        const Failure failure = co_await std::move(failureTask);
        if (failure) {
            logError(entryPrefix(completion.listenID) + QStringLiteral("Failed to mark entry completed: ")
                    + describe(failure),
                "processInstance(_:)", __LINE__);
            m_unmarked[instanceID.rawValue].append(completion);
            continue;
        }
        co_await checkAndMarkListenPublished(completion.listenID);
    }
}

QCoro::Task<void> PublishingService::recordFailure(ChannelOutbox entry, ListenEvent listen, ChannelPointer channel,
    std::exception_ptr error, std::shared_ptr<PassPrompts> prompts)
{
    const QString prefix = entryPrefix(listen.id);
    const FailureFacts facts = factsOf(error);

    if (facts.transient) {
        const Duration wait = m_backoff.recordFailure(entry.id, m_env.clock->now());
        logError(prefix + QStringLiteral("Failed to publish to ") + channel->displayName() + QStringLiteral(": ")
                + facts.description + QStringLiteral(" (trying again in ") + minutesText(wait) + QLatin1Char(')'),
            "processEntry(_:listen:track:channel:)", __LINE__);
        co_await putBack(entry.id, listen.id, facts.message);
        co_return;
    }
    m_backoff.forget(entry.id);

    QString recorded = facts.message;
    if (facts.prompt && facts.prompt->kind == PublishingPrompt::Kind::exportFolder) {
        logError(prefix + QStringLiteral("Files channel: No folder access, prompting user"),
            "processEntry(_:listen:track:channel:)", __LINE__);
        // Once per pass and instance, however many of its entries fail so.
        if (!prompts->exportFolder) {
            prompts->exportFolder = true;
            co_await promptForExportFolder();
        }
    } else if (facts.prompt && facts.prompt->kind == PublishingPrompt::Kind::workflowNotFound) {
        const QString name = facts.prompt->workflowName;
        logError(prefix + QStringLiteral("Workflow '") + name + QStringLiteral("' not found"),
            "processEntry(_:listen:track:channel:)", __LINE__);
        if (!prompts->workflowNotFound) {
            prompts->workflowNotFound = true;
            const PublishingPrompts userPrompts = m_env.prompts;
            const QString body = QStringLiteral("The workflow '") + name
                + QStringLiteral("' could not be found. Check your Shortcuts channel settings.");
            QCoro::Task<Failure> posting
                = settle(userPrompts.postUserNotification(QStringLiteral("Workflow Not Found"), body));
            co_await std::move(posting);
        }
        recorded = QStringLiteral("Workflow '") + name + QStringLiteral("' not found");
    } else {
        logError(prefix + QStringLiteral("Failed to publish to ") + channel->displayName() + QStringLiteral(": ")
                + facts.description,
            "processEntry(_:listen:track:channel:)", __LINE__);
    }

    QCoro::Task<Failure> failureTask = settle(m_env.outbox.markFailed(entry.id, recorded, maxRetryAttempts));
    const Failure failure = co_await std::move(failureTask);
    if (failure) {
        logError(prefix + QStringLiteral("Failed to mark entry as failed: ") + describe(failure),
            "processEntry(_:listen:track:channel:)", __LINE__);
        reportTo(m_env.errorHandler, failure,
            { { QStringLiteral("listenID"), uuidString(listen.id) },
                { QStringLiteral("entryID"), uuidString(entry.id) } });
        co_return;
    }
    co_await checkAndMarkListenPublished(listen.id);
}

QCoro::Task<void> PublishingService::putBack(QUuid entryID, QUuid listenID, std::optional<QString> errorMessage)
{
    QCoro::Task<Failure> failureTask = settle(m_env.releaseEntry(entryID, std::move(errorMessage)));
    const Failure failure = co_await std::move(failureTask);
    if (failure) {
        logError(entryPrefix(listenID) + QStringLiteral("Failed to put entry back to pending: ") + describe(failure),
            "processEntry(_:listen:track:channel:)", __LINE__);
        reportTo(m_env.errorHandler, failure,
            { { QStringLiteral("listenID"), uuidString(listenID) },
                { QStringLiteral("entryID"), uuidString(entryID) } });
    }
}

QCoro::Task<TrackWithContext> PublishingService::buildContext(Track track, ListenEvent listen)
{
    const std::shared_ptr<TrackDatabase> database = co_await m_env.database();
    auto work = [listen](SQLite::Database &db) { return RecognitionPersistence::listenWithContext(db, listen); };
    std::optional<TrackWithContext> found = co_await database->read(std::move(work));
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
    bool terminal = false;
    std::exception_ptr failure;
    try {
        terminal = co_await m_env.outbox.allEntriesTerminal(listenID);
        if (terminal)
            co_await m_env.persistence.markPublished(listenID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(
            entryPrefix(listenID) + QStringLiteral("Failed to check/mark listen as published: ") + describe(failure),
            "checkAndMarkListenPublished(listenID:)", __LINE__);
        reportTo(m_env.errorHandler, failure, { { QStringLiteral("listenID"), uuidString(listenID) } });
        co_return;
    }
    if (terminal && m_env.notificationCenter)
        m_env.notificationCenter->post(NotificationName::trackPublished(), QVariant::fromValue(listenID));
}

QCoro::Task<void> releaseOutboxEntry(PersistenceContext context, QUuid entryID, std::optional<QString> errorMessage)
{
    const QDateTime now = context.date().toUTC();
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [entryID, errorMessage, now](SQLite::Database &db) {
        if (errorMessage) {
            SQLite::Statement statement(db,
                "UPDATE channel_outbox SET status = ?, error_message = ?, last_attempt_at = ?"
                " WHERE id = ? AND status = ?");
            records::bindAll(statement,
                { rawValue(OutboxStatus::pending), *errorMessage, now, entryID, rawValue(OutboxStatus::inFlight) });
            statement.exec();
        } else {
            SQLite::Statement statement(db, "UPDATE channel_outbox SET status = ? WHERE id = ? AND status = ?");
            records::bindAll(statement, { rawValue(OutboxStatus::pending), entryID, rawValue(OutboxStatus::inFlight) });
            statement.exec();
        }
    };
    co_await database->write(std::move(work));
}

} // namespace tunestead
