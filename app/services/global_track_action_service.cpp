/*
 * Carries out like, unlike and forget for one track. Each action changes the local store first,
 * then asks the usable channels concurrently, and afterwards runs its hook and posts a
 * notification. If the first store write fails, the action ends there with a message for the user
 * and no channel is asked. Channel errors do not stop an action; they are gathered into the
 * returned outcome. A like differs from the others in that it is taken back when every channel
 * asked has refused it.
 */
#include "app/services/global_track_action_service.h"

#include "app/channels/channel_error.h"
#include "basics/diagnosing/log_line.h"
#include "app/channels/concurrent_tasks.h"
#include "app/channels/shortcuts/shortcuts_workflow_trigger_service.h"
#include "app/services/notification_service.h"
#include "app/services/widget_update_service.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/database/track_sentiment.h"
#include "app/persistence/services/persistence_context.h"
#include "basics/error_tracking/error_handler.h"
#include "basics/error_tracking/sentry_reporter.h"
#include "kit/async/error_description.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace tunestead {

Q_LOGGING_CATEGORY(lcGlobalTrackActionService, TUNESTEAD_BUNDLE_ID ".GlobalTrackActionService")

namespace {

const QString kSourceFile = QStringLiteral("App/Services/GlobalTrackActionService");

void logInfo(const QString &message, const char *function, int line)
{
    writeLogLine(lcGlobalTrackActionService, LogLevel::info, LogMark::none, message, kSourceFile, function, line);
}

void logError(LogMark mark, const QString &message, const char *function, int line)
{
    writeLogLine(lcGlobalTrackActionService, LogLevel::error, mark, message, kSourceFile, function, line);
}

// A store write's error as a value, for the steps that go on after a failed clean-up.
struct StoreResult
{
    // Null after a successful write; callers decide by this field and not by the texts.
    std::exception_ptr error;
    // The description goes to the log, the message to the user through the outcome.
    QString description;
    QString message;
};

// Opening the database happens inside the same try as the write, so a store that cannot be opened
// comes back as a StoreResult just like a failed write. Nothing thrown by either step leaves this
// coroutine.
template<typename Work>
QCoro::Task<StoreResult> storeWrite(std::function<QCoro::Task<std::shared_ptr<TrackDatabase>>()> database, Work work)
{
    StoreResult result;
    try {
        const std::shared_ptr<TrackDatabase> opened = co_await database();
        co_await opened->write(std::move(work));
    } catch (const std::exception &error) {
        result.error = std::current_exception();
        result.description = describe(error);
        result.message = userFacingMessage(error);
    } catch (...) {
        result.error = std::current_exception();
        result.description = result.message = QStringLiteral("Unknown error");
    }
    co_return result;
}

// The statement must have exactly one placeholder, which receives the id. Matching no row is not
// an error, so removing a sentiment that was never stored succeeds.
void deleteWhere(SQLite::Database &db, const char *sql, const QUuid &id)
{
    SQLite::Statement statement(db, sql);
    records::bindAll(statement, { id });
    statement.exec();
}

// Written by the channel's task and read by pushToChannels once the tasks have finished; an empty
// failure means the channel accepted the action.
struct ChannelResult
{
    std::optional<TrackActionOutcome::ChannelFailure> failure;
};

// Turns a channel's std::exception into an entry in its result, so one refusing channel does not
// end the others. The arguments are taken by value because the coroutine outlives the call that
// starts it; the function name stays a plain pointer and therefore has to be a string literal.
QCoro::Task<void> runOnChannel(std::function<QCoro::Task<void>(ChannelPointer)> operation, ChannelPointer channel,
    ChannelType type, QString name, std::shared_ptr<ChannelResult> result, const char *function)
{
    try {
        co_await operation(channel);
    } catch (const std::exception &error) {
        logError(LogMark::warning,
            QStringLiteral("Channel ") + name + QStringLiteral(" action failed: ") + describe(error), function,
            __LINE__);
        result->failure = TrackActionOutcome::ChannelFailure { type, name, userFacingMessage(error) };
    }
}

// The trigger is only scheduled, not awaited. The co_return makes this a coroutine and so gives it
// the task type that the hooks need.
QCoro::Task<void> scheduleToggle(
    std::shared_ptr<ShortcutsWorkflowTriggerService> triggers, TrackWithContext context, bool isLiked)
{
    triggers->scheduleToggleTrigger(context, isLiked);
    co_return;
}

// Unlike the toggle, this finishes only when the trigger service's own task has finished, so
// forgetTrack waits for it.
QCoro::Task<void> forgetOn(std::shared_ptr<ShortcutsWorkflowTriggerService> triggers, TrackWithContext context)
{
    QCoro::Task<void> running = triggers->trackForgotten(std::move(context));
    co_await std::move(running);
}

QCoro::Task<void> postUserNotification(QString title, QString body)
{
    QCoro::Task<void> posting = NotificationService::shared().postNotification(std::move(title), std::move(body));
    co_await std::move(posting);
}

} // namespace

TrackActionHooks TrackActionHooks::liveValue()
{
    // Made once, on first use: hooks obtained by later calls share the same trigger service.
    static const auto triggers = std::make_shared<ShortcutsWorkflowTriggerService>(
        ShortcutsWorkflowTriggerService::Environment::live(&postUserNotification));
    return over(triggers);
}

// Each hook holds its own reference to the service, which keeps it alive as long as one of the
// hooks exists. Like and unlike use the same trigger and differ only in the flag.
TrackActionHooks TrackActionHooks::over(std::shared_ptr<ShortcutsWorkflowTriggerService> triggers)
{
    return {
        .trackLiked = [triggers](TrackWithContext context) { return scheduleToggle(triggers, std::move(context), true); },
        .trackUnliked
        = [triggers](TrackWithContext context) { return scheduleToggle(triggers, std::move(context), false); },
        .trackForgotten = [triggers](TrackWithContext context) { return forgetOn(triggers, std::move(context)); },
    };
}

TrackActionHooks TrackActionHooks::testValue()
{
    // Both toggles report this one name, because like and unlike go through the same service call.
    const QString toggle = QStringLiteral("ShortcutsWorkflowTriggerService.scheduleToggleTrigger");
    return {
        .trackLiked = unimplemented<QCoro::Task<void>(TrackWithContext)>(toggle, returnNormally),
        .trackUnliked = unimplemented<QCoro::Task<void>(TrackWithContext)>(toggle, returnNormally),
        .trackForgotten = unimplemented<QCoro::Task<void>(TrackWithContext)>(
            QStringLiteral("ShortcutsWorkflowTriggerService.trackForgotten"), returnNormally),
    };
}

GlobalTrackActionService::Environment GlobalTrackActionService::Environment::live()
{
    return {
        .database = PersistenceContext::live().database,
        .registry = dependency<ChannelRegistry>(),
        .date = DateGenerator::live(),
        .hooks = dependency<TrackActionHooks>(),
        .notificationCenter = &NotificationCenter::defaultCenter(),
        .errorHandler = std::make_shared<SentryReporter>(),
        .listenForgotten = [](ListenEvent listen) { return WidgetUpdateService::shared().handleListenForgotten(listen); },
    };
}

GlobalTrackActionService::GlobalTrackActionService(Environment environment)
    : m_env(std::move(environment))
{
}

// The environment is resolved on the first call and then kept for the life of the process, so
// dependencies replaced later do not reach this instance.
std::shared_ptr<GlobalTrackActionService> GlobalTrackActionService::shared()
{
    static const auto service = std::make_shared<GlobalTrackActionService>(Environment::live());
    return service;
}

namespace {
// Rethrows the stored error because the handler takes a std::exception and not an exception_ptr.
// Anything of another type is dropped here; the callers have already logged it. The result must
// contain an error, since rethrowing a null pointer is undefined, so call this only after checking
// that field.
void reportStored(
    const std::shared_ptr<const ErrorHandler> &handler, const StoreResult &result, const QVariantMap &context)
{
    if (!handler)
        return;
    try {
        std::rethrow_exception(result.error);
    } catch (const std::exception &error) {
        handler->handle(error, context);
    } catch (...) {
    }
}
} // namespace

QCoro::Task<TrackActionOutcome> GlobalTrackActionService::likeTrack(TrackWithContext context)
{
    const TrackSentiment sentiment { context.track.id, SentimentValue::liked, m_env.date() };
    // Every co_await below takes a named task: GCC 12 mishandles temporaries in the awaited expression.
    auto save = [sentiment](SQLite::Database &db) { records::save(db, sentiment); };
    QCoro::Task<StoreResult> saving = storeWrite(m_env.database, std::move(save));
    const StoreResult saved = co_await std::move(saving);
    if (saved.error) {
        logError(LogMark::failure,
            listenPrefix(context.track.id) + QStringLiteral("Failed to save sentiment: ") + saved.description,
            "likeTrack(_:)", __LINE__);
        reportStored(m_env.errorHandler, saved,
            { { QStringLiteral("trackID"), uuidString(context.track.id) },
                { QStringLiteral("operation"), QStringLiteral("likeTrack") } });
        // Nothing was stored, so channels, hook and notification are all skipped; the outcome has
        // only the message.
        co_return TrackActionOutcome { saved.message, {} };
    }
    logInfo(QStringLiteral("Liked track: ") + context.track.title, "likeTrack(_:)", __LINE__);

    TrackActionOutcome outcome;
    // The context is captured by value, so each channel call works on a copy that does not depend
    // on the store.
    const ChannelOperation like = [context](ChannelPointer channel) { return channel->like(context); };
    int asked = 0;
    QCoro::Task<QList<TrackActionOutcome::ChannelFailure>> pushing
        = pushToChannels(like, "pushToChannels(_:)", &asked);
    outcome.channelFailures = co_await std::move(pushing);
    // The first condition matters when no channel is usable: 0 failures out of 0 asked would
    // otherwise count as a refusal and undo a purely local like. With 2 asked, 2 failures undo the
    // like, while 1 failure keeps it and is only reported.
    if (asked > 0 && outcome.channelFailures.size() == asked) {
        // A like every channel refused is no like: it is put back here too, so the menu offers
        // it again instead of showing it done.
        const std::optional<TrackSentiment> before = context.sentiment;
        const QUuid trackID = context.track.id;
        // Deleting alone would lose a sentiment the track had before this like, so that one is
        // saved again. It comes from the caller's context, not from the store, where the new like
        // has already been written.
        auto putBack = [before, trackID](SQLite::Database &db) {
            deleteWhere(db, "DELETE FROM track_sentiments WHERE track_id = ?", trackID);
            if (before)
                records::save(db, *before);
        };
        QCoro::Task<StoreResult> puttingBack = storeWrite(m_env.database, std::move(putBack));
        const StoreResult putBackResult = co_await std::move(puttingBack);
        // If this write fails, the like remains in the store. putBack then stays false, so the
        // rest of the action treats the track as liked.
        if (putBackResult.error) {
            logError(LogMark::failure,
                listenPrefix(trackID) + QStringLiteral("Failed to put the sentiment back: ") + putBackResult.description,
                "likeTrack(_:)", __LINE__);
        } else {
            outcome.putBack = true;
            logInfo(QStringLiteral("No channel took the like, put back: ") + context.track.title, "likeTrack(_:)",
                __LINE__);
        }
    }
    // A like that was taken back must not start the user's shortcut. The notification below is
    // posted either way.
    if (!outcome.putBack) {
        QCoro::Task<void> hook = m_env.hooks.trackLiked(context);
        co_await std::move(hook);
    }
    if (m_env.notificationCenter)
        m_env.notificationCenter->post(NotificationName::trackSentimentChanged());
    co_return outcome;
}

// Removes the sentiment locally and then tells the channels. Their refusals are reported but
// nothing is restored, even if all of them fail, which is why no count of asked channels is
// requested.
QCoro::Task<TrackActionOutcome> GlobalTrackActionService::unlikeTrack(TrackWithContext context)
{
    const QUuid trackID = context.track.id;
    auto remove = [trackID](SQLite::Database &db) {
        deleteWhere(db, "DELETE FROM track_sentiments WHERE track_id = ?", trackID);
    };
    QCoro::Task<StoreResult> removing = storeWrite(m_env.database, std::move(remove));
    const StoreResult removed = co_await std::move(removing);
    if (removed.error) {
        logError(LogMark::failure,
            listenPrefix(trackID) + QStringLiteral("Failed to remove sentiment: ") + removed.description,
            "unlikeTrack(_:)", __LINE__);
        reportStored(m_env.errorHandler, removed,
            { { QStringLiteral("trackID"), uuidString(trackID) },
                { QStringLiteral("operation"), QStringLiteral("unlikeTrack") } });
        co_return TrackActionOutcome { removed.message, {} };
    }
    logInfo(QStringLiteral("Unliked track: ") + context.track.title, "unlikeTrack(_:)", __LINE__);

    TrackActionOutcome outcome;
    const ChannelOperation unlike = [context](ChannelPointer channel) { return channel->unlike(context); };
    QCoro::Task<QList<TrackActionOutcome::ChannelFailure>> pushing = pushToChannels(unlike, "pushToChannels(_:)");
    outcome.channelFailures = co_await std::move(pushing);
    QCoro::Task<void> hook = m_env.hooks.trackUnliked(context);
    co_await std::move(hook);
    if (m_env.notificationCenter)
        m_env.notificationCenter->post(NotificationName::trackSentimentChanged());
    co_return outcome;
}

// Deletes one listen, not the whole track. The order matters: the listen goes first, so the later
// count sees only the remaining ones, and the channels work from the context because the rows may
// already be gone.
QCoro::Task<TrackActionOutcome> GlobalTrackActionService::forgetTrack(TrackWithContext context)
{
    const QUuid listenID = context.listen.id;
    const QUuid trackID = context.track.id;
    auto deleteListen
        = [listenID](SQLite::Database &db) { deleteWhere(db, "DELETE FROM listens WHERE id = ?", listenID); };
    QCoro::Task<StoreResult> deleting = storeWrite(m_env.database, std::move(deleteListen));
    const StoreResult deleted = co_await std::move(deleting);
    if (deleted.error) {
        logError(LogMark::failure,
            listenPrefix(listenID) + QStringLiteral("Failed to delete listen: ") + deleted.description, "forgetTrack(_:)",
            __LINE__);
        reportStored(m_env.errorHandler, deleted,
            { { QStringLiteral("listenID"), uuidString(listenID) },
                { QStringLiteral("operation"), QStringLiteral("forgetTrack.delete") } });
        co_return TrackActionOutcome { deleted.message, {} };
    }
    logInfo(QStringLiteral("Forgot listen: ") + context.track.title, "forgetTrack(_:)", __LINE__);

    TrackActionOutcome outcome;
    const ChannelOperation remove = [context](ChannelPointer channel) { return channel->remove(context); };
    QCoro::Task<QList<TrackActionOutcome::ChannelFailure>> pushing = pushToChannels(remove, "pushToChannels(_:)");
    outcome.channelFailures = co_await std::move(pushing);

    // The track row goes only with its last listen. If the track had two listens, one is left
    // after the deletion above, so the count is 1 and the track stays; if it had one, the count is
    // 0 and the row is deleted.
    auto cleanUp = [trackID](SQLite::Database &db) {
        SQLite::Statement count(db, "SELECT COUNT(*) FROM listens WHERE track_id = ?");
        records::bindAll(count, { trackID });
        count.executeStep();
        if (count.getColumn(0).getInt() == 0)
            deleteWhere(db, "DELETE FROM tracks WHERE id = ?", trackID);
    };
    QCoro::Task<StoreResult> cleaning = storeWrite(m_env.database, std::move(cleanUp));
    const StoreResult cleaned = co_await std::move(cleaning);
    // Unlike the first write, a failure here does not end the action: it is logged and reported,
    // and the widget, the hook and the notification still follow.
    if (cleaned.error) {
        // The listen is gone; a track left without listens is only clutter.
        logError(LogMark::failure,
            listenPrefix(listenID) + QStringLiteral("Failed to clean up orphaned data: ") + cleaned.description,
            "forgetTrack(_:)", __LINE__);
        reportStored(m_env.errorHandler, cleaned,
            { { QStringLiteral("listenID"), uuidString(listenID) },
                { QStringLiteral("trackID"), uuidString(trackID) } });
    }
    // Optional in the environment, and calling an empty std::function would throw, hence the
    // check.
    if (m_env.listenForgotten) {
        QCoro::Task<void> widget = m_env.listenForgotten(context.listen);
        co_await std::move(widget);
    }
    QCoro::Task<void> hook = m_env.hooks.trackForgotten(context);
    co_await std::move(hook);
    if (m_env.notificationCenter)
        m_env.notificationCenter->post(NotificationName::trackDeleted());
    co_return outcome;
}

// Asks each usable channel once and returns the refusals in the registry's order, not in the order
// in which the channels finished. An empty list means that no channel refused, which includes the
// case where none was asked.
QCoro::Task<QList<TrackActionOutcome::ChannelFailure>> GlobalTrackActionService::pushToChannels(
    ChannelOperation operation, const char *function, int *asked)
{
    QList<std::function<QCoro::Task<void>()>> calls;
    QList<std::shared_ptr<ChannelResult>> results;
    for (const ChannelKindPointer &kind : m_env.registry.availableChannels()) {
        const ChannelType type = kind->channelType();
        // Types that are switched off or not configured are skipped without a failure and do not
        // count as asked.
        if (!m_env.registry.isEnabled(type) || !kind->isTypeConfigured())
            continue;
        // One channel per type: a type with several instances gets one call, not one per instance.
        const ChannelPointer channel = m_env.registry.channel(type);
        if (!channel)
            continue;
        // Shared between this list and the task, so the place the task writes to exists for as
        // long as either needs it.
        auto result = std::make_shared<ChannelResult>();
        results.append(result);
        const QString name = kind->defaultDisplayName();
        // The lambda is not a coroutine itself: it passes copies of its captures to runOnChannel,
        // whose frame then owns them, so the running task does not depend on the lambda staying
        // alive.
        calls.append([operation, channel, type, name, result, function] {
            return runOnChannel(operation, channel, type, name, result, function);
        });
    }
    // Set before the wait. The pointer may be null when the caller does not need the count;
    // otherwise it has to stay valid until this line has run.
    if (asked)
        *asked = int(calls.size());
    // The results are read only after this wait; reading them earlier could miss a refusal from a
    // channel still at work.
    co_await runConcurrently(std::move(calls));
    QList<TrackActionOutcome::ChannelFailure> failures;
    for (const std::shared_ptr<ChannelResult> &result : std::as_const(results)) {
        if (result->failure)
            failures.append(*result->failure);
    }
    co_return failures;
}

} // namespace tunestead
