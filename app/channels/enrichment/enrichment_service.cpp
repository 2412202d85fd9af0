/*
 * Takes stored enrichment rows, keyed by track and channel, from pending to completed or failed.
 * start() tidies the stored rows and then spawns a loop that alternates a pass over the pending
 * rows with a sleep. A pass spreads the rows over a few workers, and each row ends up in
 * runEntry(), which immediate requests use too. Work is tied to the token of the current
 * m_stopSource, so stop() reaches whatever began before it. The row's status in the store carries
 * progress from one step to the next, and store or look-up failures end in the log or the error
 * handler.
 */
#include "app/channels/enrichment/enrichment_service.h"

#include "app/channels/enrichment/enrichment_log.h"
#include "kit/async/generators.h"
#include "kit/async/race.h"
#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/async/task_group.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/http/http_error.h"

#include <QMap>

#include <algorithm>

namespace tunestead {

namespace {

#define ENRICHMENT_LOG(function, warning, message) ENRICHMENT_LINE(lcEnrichmentService, function, warning, message)

// The log name for all lines of runEntry(), whether the row came from a pass, an immediate request
// or processEntry().
constexpr const char *kProcessEntry = "processEntry(_:track:)";

QString trackText(const QUuid &trackID)
{
    return uuidString(trackID);
}

// Context for the error handler, so that a reported failure can be traced to one row.
QVariantMap rowContext(const QUuid &trackID, ChannelType type)
{
    return { { QStringLiteral("trackID"), trackText(trackID) }, { QStringLiteral("channelID"), rawValue(type) } };
}

/// A time-out, or a cancellation that stands for one.
bool countsAsTimeout(const std::exception_ptr &error)
{
    // An exception_ptr can be inspected only by rethrowing it, and it must not be null. runEntry()
    // keeps to this by asking only when the look-up gave no result, which means that it threw.
    try {
        std::rethrow_exception(error);
    } catch (const EnrichmentTimeoutError &) {
        return true;
    } catch (const CancelledError &) {
        return true;
    } catch (const HttpError &failure) {
        // Other HTTP failures, such as a refused request, are ordinary failures and give false.
        return failure.urlError() == UrlErrorCode::cancelled;
    } catch (...) {
    }
    return false;
}

/// Completed with no result: every value named, none built inside the co_await.
QCoro::Task<void> markCompletedWithNothing(const ServiceEnrichmentPersistence &store, QUuid trackID, ChannelType type)
{
    const std::optional<QUrl> noURL;
    const std::optional<QString> noText;
    const std::optional<qint64> noYear;
    co_await store.markCompleted(trackID, type, noURL, noText, noYear, noText, noURL);
}

} // namespace

// The second initialiser reads the member, because the parameter has been moved from by then. This
// needs m_environment to be declared before m_notificationCenter, as members are initialised in
// declaration order.
EnrichmentService::EnrichmentService(Environment environment)
    : m_environment(std::move(environment))
    , m_notificationCenter(m_environment.notificationCenter)
{
}

// A running pollingLoop() holds a shared reference to the service, so a started service is not
// destroyed until that loop has ended.
EnrichmentService::~EnrichmentService()
{
    m_stopSource.cancel();
}

QCoro::Task<void> EnrichmentService::start()
{
    // The flag is set below before the first co_await, so a second start() made while the clean-up
    // is still suspended returns here.
    if (m_isRunning)
        co_return;
    // Keeps the service alive across the suspensions below. The object must be owned by a
    // shared_ptr, or shared_from_this() throws.
    const auto self = shared_from_this();
    ENRICHMENT_LOG("start()", false, QStringLiteral("Starting EnrichmentService"));
    m_isRunning = true;
    // Taken before the first co_await. stop() replaces m_stopSource, so a token fetched after the
    // clean-up could belong to the new source and would miss that stop.
    const CancellationToken token = m_stopSource.token();

    std::optional<int> reset;
    std::exception_ptr failure;
    try {
        // Must come before the first pass: a row left in progress by an interrupted run is not
        // pending, so fetchPending() would not be expected to return it. A failure here is logged
        // and reported but does not prevent the start.
        reset = co_await m_environment.persistence.resetOrphanedInProgress();
    } catch (...) {
        failure = std::current_exception();
    }
    if (reset && *reset > 0)
        ENRICHMENT_LOG("start()", false, QStringLiteral("Reset %1 orphaned in-progress entries to pending").arg(*reset));
    if (failure) {
        ENRICHMENT_LOG("start()", true, QStringLiteral("Failed to reset orphaned entries: ") + enrichmentFailureText(failure));
        reportError(m_environment.errorHandler, failure,
            { { QStringLiteral("operation"), QStringLiteral("resetOrphanedInProgress") } });
    }

    std::optional<int> deleted;
    // Cleared so that a failed reset is not reported a second time as a failed deletion.
    failure = nullptr;
    try {
        deleted = co_await m_environment.persistence.deleteOlderThan(cleanupAgeDays);
    } catch (...) {
        failure = std::current_exception();
    }
    if (deleted && *deleted > 0)
        ENRICHMENT_LOG("start()", false, QStringLiteral("Cleaned up %1 old enrichment entries").arg(*deleted));
    if (failure) {
        ENRICHMENT_LOG("start()", true, QStringLiteral("Failed to cleanup old entries: ") + enrichmentFailureText(failure));
        reportError(
            m_environment.errorHandler, failure, { { QStringLiteral("operation"), QStringLiteral("deleteOlderThan") } });
    }

    // A stop() while the clean-up ran ends the run before it has a loop.
    if (!m_isRunning || token.isCancelled())
        co_return;
    // The token test above matters as well as the flag. After stop() and a new start() during the
    // clean-up, m_isRunning is true again, but the first run's token is cancelled, so only the
    // second run spawns a loop.
    spawn(pollingLoop(token), QStringLiteral("EnrichmentService.pollingLoop"));
}

// Does not wait for running work, which winds down by itself when it next looks at its token.
void EnrichmentService::stop()
{
    ENRICHMENT_LOG("stop()", false, QStringLiteral("Stopping EnrichmentService"));
    m_stopSource.cancel();
    // A cancelled source stays cancelled, so a fresh one is needed for later work. The order
    // matters: replacing the source first would leave the old tokens uncancelled.
    m_stopSource = CancellationSource();
    m_isRunning = false;
}

// The token comes in by value and belongs to one run, so a loop that was stopped cannot be revived
// by a later start().
QCoro::Task<void> EnrichmentService::pollingLoop(CancellationToken token)
{
    const auto self = shared_from_this();
    while (!token.isCancelled()) {
        co_await runPass(token);
        if (token.isCancelled())
            break;
        // The result can be ignored, because a sleep cut short by cancellation leads straight to
        // the loop condition.
        co_await m_environment.clock->sleep(pollingInterval, token);
    }
}

// Runs a single pass at once, without needing start() or touching m_isRunning.
QCoro::Task<void> EnrichmentService::processQueue()
{
    const CancellationToken stop = m_stopSource.token();
    co_await runPass(stop);
}

// A failed fetch ends this pass only; under pollingLoop() the next pass tries again after the
// interval.
QCoro::Task<void> EnrichmentService::runPass(CancellationToken token)
{
    const auto self = shared_from_this();
    QList<ServiceEnrichmentPersistence::EntryWithTrack> pending;
    std::exception_ptr failure;
    try {
        pending = co_await m_environment.persistence.fetchPending();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ENRICHMENT_LOG("processQueue()", true,
            QStringLiteral("Failed to fetch pending enrichment entries: ") + enrichmentFailureText(failure));
        reportError(m_environment.errorHandler, failure, { { QStringLiteral("operation"), QStringLiteral("fetchPending") } });
        co_return;
    }
    if (pending.isEmpty())
        co_return;

    // One group per service, oldest row first within it.
    QList<ChannelType> order;
    // The map sorts by key, so `order` separately records which service appeared first. Pending
    // rows A1, B1, A2 give the order A, B and the groups [A1, A2] and [B1]; within a group the
    // rows keep the order fetchPending() returned.
    QMap<ChannelType, QList<ServiceEnrichmentPersistence::EntryWithTrack>> byType;
    for (const auto &pair : std::as_const(pending)) {
        if (!byType.contains(pair.first.channelID))
            order.append(pair.first.channelID);
        byType[pair.first.channelID].append(pair);
    }
    auto groups = std::make_shared<QList<QList<ServiceEnrichmentPersistence::EntryWithTrack>>>();
    for (const ChannelType type : std::as_const(order))
        groups->append(byType.value(type));
    // Index of the next group that no worker has taken, shared by all workers. It has no lock: the
    // test and the increment have no co_await between them, which is enough as long as the workers
    // run on one thread.
    auto next = std::make_shared<qsizetype>(0);

    // Each worker takes the next group when it has finished one, so at most
    // `maxParallelChannels` services are asked at once and each sees one look-up at a time.
    TaskGroup workers(token, false);
    // A limit of zero or less still gives one worker, and there are never more workers than
    // groups: a limit of 4 with 2 groups starts 2.
    const int workerCount = int(std::min<qsizetype>(std::max(1, m_environment.maxParallelChannels), groups->size()));
    for (int i = 0; i < workerCount; ++i) {
        workers.add([self, groups, next](CancellationToken workerToken) -> QCoro::Task<void> {
            while (*next < groups->size() && !workerToken.isCancelled()) {
                // With three groups and two workers, the workers take indexes 0 and 1, and
                // whichever finishes first takes index 2.
                const QList<ServiceEnrichmentPersistence::EntryWithTrack> group = groups->at((*next)++);
                for (const auto &[entry, track] : group) {
                    // Leaves only the current group; the outer condition tests the same token and
                    // then ends the worker.
                    if (workerToken.isCancelled())
                        break;
                    co_await self->runEntry(entry, track, workerToken);
                }
            }
        });
    }
    // The pass lasts until its workers are done, so passes of one polling loop do not overlap.
    co_await workers.waitAll();
}

// Creates the missing rows for one track but looks nothing up; the rows wait for a later pass. The
// try block sits inside the loop, so a store failure for one service does not keep the others from
// being queued.
QCoro::Task<void> EnrichmentService::enqueueForEnabledServices(QUuid trackID)
{
    const auto self = shared_from_this();
    const QString id = trackText(trackID);
    for (const ChannelType type : enrichableChannels) {
        if (!m_environment.isEnabled(type) || !m_environment.isConfigured(type))
            continue;
        std::exception_ptr failure;
        try {
            const std::optional<ServiceEnrichment> existing = co_await m_environment.persistence.fetch(trackID, type);
            // An existing row is left as it is, whatever its status, so queueing a track again
            // does not restart failed or completed work.
            if (existing) {
                ENRICHMENT_LOG("enqueueForEnabledServices(trackID:)", false,
                    u'[' + id + QStringLiteral("] createPending skipped (already exists): ") + rawValue(type));
            } else {
                co_await m_environment.persistence.createPending(trackID, type);
                ENRICHMENT_LOG("enqueueForEnabledServices(trackID:)", false,
                    u'[' + id + QStringLiteral("] createPending ok: ") + rawValue(type));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            ENRICHMENT_LOG("enqueueForEnabledServices(trackID:)", true,
                u'[' + id + QStringLiteral("] createPending failed: ") + rawValue(type) + QStringLiteral(": ")
                    + enrichmentFailureText(failure));
    }
    // Needed even when no row was created, since then there may be no later runEntry() to announce
    // a track whose rows are already finished.
    co_await checkAndNotifyCompletion(trackID);
}

// Makes sure that a row exists and runs it without waiting for a pass. A missing row is created, a
// pending or failed one is reset to pending, and a completed one ends the request with no new
// look-up.
QCoro::Task<void> EnrichmentService::enrichImmediately(QUuid trackID, ChannelType channelID)
{
    const auto self = shared_from_this();
    // Taken at the top, so a stop() while the row is being prepared also cancels the look-up that
    // follows.
    const CancellationToken token = m_stopSource.token();
    const QString prefix = u'[' + trackText(trackID) + u':' + rawValue(channelID) + QStringLiteral("] ");
    ENRICHMENT_LOG("enrichImmediately(trackID:channelID:)", false, prefix + QStringLiteral("Immediate enrichment requested"));

    bool completed = false;
    std::exception_ptr failure;
    try {
        const std::optional<ServiceEnrichment> row = co_await m_environment.persistence.fetch(trackID, channelID);
        if (!row) {
            co_await m_environment.persistence.createPending(trackID, channelID);
        } else if (row->status == ServiceEnrichmentStatus::pending || row->status == ServiceEnrichmentStatus::failed) {
            co_await m_environment.persistence.resetToPending(trackID, channelID);
        } else if (row->status == ServiceEnrichmentStatus::completed) {
            completed = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ENRICHMENT_LOG("enrichImmediately(trackID:channelID:)", true,
            prefix + QStringLiteral("Failed to prepare for immediate enrichment: ") + enrichmentFailureText(failure));
        co_return;
    }
    if (completed)
        co_return;

    // Read again because the step above may have created or changed the row, and because
    // runEntry() needs the track along with it.
    std::optional<ServiceEnrichmentPersistence::EntryWithTrack> entry;
    try {
        entry = co_await m_environment.persistence.fetchEntry(trackID, channelID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ENRICHMENT_LOG("enrichImmediately(trackID:channelID:)", true,
            prefix + QStringLiteral("Failed to fetch entry for immediate processing: ") + enrichmentFailureText(failure));
        co_return;
    }
    if (!entry)
        co_return;
    co_await runEntry(entry->first, entry->second, token);
}

QCoro::Task<void> EnrichmentService::processEntry(ServiceEnrichment entry, Track track)
{
    const CancellationToken stop = m_stopSource.token();
    co_await runEntry(std::move(entry), std::move(track), stop);
}

// Races the query against a timer and gives the query's result or throws. The timer has no result
// to offer: it can end only by throwing.
QCoro::Task<EnrichmentResult> EnrichmentService::timedLookup(ChannelType type, Track track, CancellationToken token)
{
    const auto self = shared_from_this();
    // Both tasks capture copies of what they use and not the service, so neither reads its
    // members.
    const QueryService query = m_environment.queryService;
    const std::shared_ptr<Clock> timeoutClock = m_environment.timeoutClock;
    const Duration timeout = m_environment.queryTimeout;
    std::function<QCoro::Task<EnrichmentResult>(CancellationToken)> lookup
        = [query, type, track](CancellationToken lookupToken) { return query(type, track, lookupToken); };
    std::function<QCoro::Task<EnrichmentResult>(CancellationToken)> timer
        = [timeoutClock, timeout](CancellationToken timerToken) -> QCoro::Task<EnrichmentResult> {
        const bool elapsed = co_await timeoutClock->sleep(timeout, timerToken);
        // A timer that was cancelled early must not look like an expired one, so it throws a
        // different error.
        if (!elapsed)
            throw CancelledError();
        throw EnrichmentTimeoutError();
    };
    QCoro::Task<EnrichmentResult> racing = race<EnrichmentResult>(std::move(lookup), std::move(timer), token);
    EnrichmentResult result = co_await std::move(racing);
    co_return result;
}

// Takes one row through the numbered steps below. `failure` is shared between them: each step
// before the look-up returns if it is set, so it is still null when the look-up starts.
QCoro::Task<void> EnrichmentService::runEntry(ServiceEnrichment entry, Track track, CancellationToken token)
{
    const auto self = shared_from_this();
    // A reference into m_environment, valid across every co_await because `self` keeps the service
    // alive.
    const ServiceEnrichmentPersistence &store = m_environment.persistence;
    const QUuid trackID = track.id;
    const ChannelType type = entry.channelID;
    const QString prefix = u'[' + trackText(trackID) + u':' + rawValue(type) + QStringLiteral("] ");

    // 1. The track may have been deleted since the row was read.
    std::optional<bool> exists;
    std::exception_ptr failure;
    try {
        exists = co_await store.trackExists(trackID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ENRICHMENT_LOG(kProcessEntry, true, prefix + QStringLiteral("Failed to check track existence: ") + enrichmentFailureText(failure));
        reportError(m_environment.errorHandler, failure, rowContext(trackID, type));
        co_return;
    }
    // The row of a deleted track is closed so that it does not come back as pending. There is no
    // completion check, as no track is left to announce.
    if (!*exists) {
        try {
            co_await markCompletedWithNothing(store, trackID, type);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            ENRICHMENT_LOG(
                kProcessEntry, true, prefix + QStringLiteral("Failed to check track existence: ") + enrichmentFailureText(failure));
            reportError(m_environment.errorHandler, failure, rowContext(trackID, type));
        }
        co_return;
    }

    // 2. Nothing to look up without artist and title; the track still gets its completion check,
    // or its notification and widget record would wait for ever.
    if (track.artist.isEmpty() || track.title.isEmpty()) {
        ENRICHMENT_LOG(kProcessEntry, false, prefix + QStringLiteral("Track missing artist or title, marking completed with no result"));
        try {
            co_await markCompletedWithNothing(store, trackID, type);
        } catch (...) {
        }
        co_await checkAndNotifyCompletion(trackID);
        co_return;
    }

    // 3. A retried row waits first: 5 s before the second attempt, 30 s before the third.
    const qint64 attempts = entry.attempts;
    // The attempt count is used directly as the index: 0 skips the wait, 1 reads retryDelays[1],
    // and a count at or past the end of the table goes on without waiting. The wait holds up the
    // worker, and with it the later rows of the same service.
    if (attempts >= 1 && attempts < qint64(retryDelays.size())) {
        const bool waited = co_await m_environment.clock->sleep(retryDelays[std::size_t(attempts)], token);
        // The row has not been marked in progress yet, so a stop during the wait leaves its stored
        // status unchanged.
        if (!waited)
            co_return;
    }

    // 4.
    try {
        // Must be stored before the query starts, so that an interrupted look-up leaves a row the
        // orphan reset can find. If this write fails, the query is not made and no failed attempt
        // is recorded.
        co_await store.markInProgress(trackID, type);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ENRICHMENT_LOG(kProcessEntry, true, prefix + QStringLiteral("Failed to mark in progress: ") + enrichmentFailureText(failure));
        co_return;
    }

    // 5, 6.
    const Duration started = m_environment.timeoutClock->now();
    ENRICHMENT_LOG(kProcessEntry, false, prefix + QStringLiteral("queryService start"));
    std::optional<EnrichmentResult> result;
    try {
        result = co_await timedLookup(type, track, token);
    } catch (...) {
        failure = std::current_exception();
    }
    const qint64 elapsed = qint64((m_environment.timeoutClock->now() - started).count());

    // Tested before `result`, so a look-up that succeeded just as the stop came is dropped too and
    // has to be repeated.
    if (token.isCancelled()) {
        // Cut short by stop() or quitting: no attempt is counted, and the row stays in progress
        // for the orphan reset of the next start.
        ENRICHMENT_LOG(kProcessEntry, false, prefix + QStringLiteral("queryService stopped after %1ms, left for the next start").arg(elapsed));
        co_return;
    }

    // 7. Success.
    if (result) {
        ENRICHMENT_LOG(kProcessEntry, false, prefix + QStringLiteral("queryService exit (ok) after %1ms").arg(elapsed));
        try {
            // If this write throws, control falls through to markFailed() below, so a result that
            // could not be stored is treated like a failed look-up.
            co_await store.markCompleted(
                trackID, type, result->url, result->externalID, result->releaseYear, result->albumTitle, result->artworkURL);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            ENRICHMENT_LOG(kProcessEntry, false,
                prefix + QStringLiteral("Enriched, url: ")
                    + (result->url ? result->url->toString(QUrl::FullyEncoded) : QStringLiteral("none"))
                    + QStringLiteral(", id: ") + result->externalID.value_or(QStringLiteral("none")));
            // The row is already completed here, so a duration that cannot be stored is only
            // logged and does not undo the success. The store gets the full value, while the log
            // drops the fraction: 215.7 is logged as 215.
            if (result->durationSeconds) {
                const double seconds = *result->durationSeconds;
                std::exception_ptr durationFailure;
                try {
                    const bool backfilled = co_await store.updateTrackDurationIfMissing(trackID, seconds);
                    if (backfilled)
                        ENRICHMENT_LOG(kProcessEntry, false,
                            prefix + QStringLiteral("Backfilled track duration: %1s").arg(qint64(seconds)));
                } catch (...) {
                    durationFailure = std::current_exception();
                }
                if (durationFailure)
                    ENRICHMENT_LOG(kProcessEntry, true,
                        prefix + QStringLiteral("Failed to update track duration: ") + enrichmentFailureText(durationFailure));
            }
            co_await checkAndNotifyCompletion(trackID);
            co_return;
        }
        ENRICHMENT_LOG(kProcessEntry, true, prefix + QStringLiteral("Enrichment failed: ") + enrichmentFailureText(failure));
    } else {
        // 8. Failure.
        const qint64 threshold = qint64(double(m_environment.queryTimeout.count()) * 0.9);
        // This decides only how the failure is logged; both branches go on to markFailed(). With a
        // time-out of 10000 the threshold is 9000: a cancellation after 9200 is logged as a
        // time-out, one after 3000 as a plain failure.
        if (countsAsTimeout(failure) && elapsed >= threshold)
            ENRICHMENT_LOG(kProcessEntry, true,
                prefix + QStringLiteral("queryService timeout after %1ms (channel=%2)").arg(elapsed).arg(rawValue(type)));
        else
            ENRICHMENT_LOG(kProcessEntry, false, prefix + QStringLiteral("queryService exit (failed) after %1ms").arg(elapsed));
        ENRICHMENT_LOG(kProcessEntry, true, prefix + QStringLiteral("Enrichment failed: ") + enrichmentFailureText(failure));
    }

    std::exception_ptr markFailure;
    try {
        // Reached from a failed look-up and from a failed completion write. The retry limit is
        // passed to the store, and nothing here decides whether the row is tried again.
        co_await store.markFailed(trackID, type, maxRetryAttempts);
    } catch (...) {
        markFailure = std::current_exception();
    }
    if (markFailure) {
        ENRICHMENT_LOG(kProcessEntry, true,
            prefix + QStringLiteral("Failed to mark enrichment entry as failed: ") + enrichmentFailureText(markFailure));
        reportError(m_environment.errorHandler, markFailure, rowContext(trackID, type));
    }
    // Runs even if markFailed() threw, and after the write, so that the check sees the row's new
    // status.
    co_await checkAndNotifyCompletion(trackID);
}

// Announces a track once the store says that all its rows are complete. Nothing here remembers an
// earlier post, so observers must expect the same track more than once, for example when it is
// queued again after completion.
QCoro::Task<void> EnrichmentService::checkAndNotifyCompletion(QUuid trackID)
{
    const auto self = shared_from_this();
    std::optional<bool> complete;
    std::exception_ptr failure;
    try {
        complete = co_await m_environment.persistence.allComplete(trackID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ENRICHMENT_LOG("checkAndNotifyCompletion(trackID:)", true,
            u'[' + trackText(trackID) + QStringLiteral("] Failed to check completion status: ") + enrichmentFailureText(failure));
        co_return;
    }
    // `complete` has a value here because the failure branch has returned. Without a notification
    // center the check passes silently.
    if (*complete && m_notificationCenter)
        m_notificationCenter->post(NotificationName::trackEnriched(), QVariant::fromValue(trackID));
}

} // namespace tunestead
