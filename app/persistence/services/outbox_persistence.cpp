/*
 * Keeps the queue of listens waiting for delivery to channel instances. An entry starts as
 * pending, goes in flight when a delivery begins, and ends as completed or failed, or returns to
 * pending for another try. A second table, channel_outbox_writes, marks entries whose write has
 * started, and is kept apart from the status. The coroutines each wait for the database and run
 * one job on it, so the steps of a job belong together. live() binds them to a context, and
 * testValue() replaces them with closures that report the call.
 */
#include "app/persistence/services/outbox_persistence.h"

#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database.h"
#include "kit/deps/unimplemented.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cmath>

namespace tunestead {

namespace {

// A row of the pending query: the outbox entry's, the listen's and the track's columns side by
// side.
struct OutboxWithListenAndTrack
{
    ChannelOutbox channelOutbox;
    ListenEvent listen;
    Track track;
};

// Cuts each joined row into three column ranges and lets each record type read its own. This holds
// only while pendingQuery() lists the columns as outbox, listen, track. With widths of 7, 9 and
// 12, for example, the ranges would start at columns 0, 7 and 16.
QList<OutboxPersistence::PendingEntry> pendingEntries(
    SQLite::Database &db, const ChannelInstanceID &instanceID, const QDateTime &cutoff)
{
    constexpr int outboxWidth = records::columnCount<ChannelOutbox>();
    constexpr int listenWidth = records::columnCount<ListenEvent>();
    constexpr int trackWidth = records::columnCount<Track>();

    const PreparedStatement statement(db, OutboxPersistence::pendingQuery());
    // The values follow the order of the placeholders in pendingQuery(): instance, status, cutoff.
    records::bindAll(*statement, { instanceID.rawValue, rawValue(OutboxStatus::pending), cutoff });
    QList<OutboxPersistence::PendingEntry> entries;
    // The first step is taken before the readers are set up, so an empty result returns early and
    // the readers are built once for all rows.
    if (!statement->executeStep())
        return entries;
    const StatementRow outbox(*statement, 0, outboxWidth);
    const StatementRow listen(*statement, outboxWidth, listenWidth);
    const StatementRow track(*statement, outboxWidth + listenWidth, trackWidth);
    const RecordReader outboxReader(outbox, ChannelOutbox::recordName);
    const RecordReader listenReader(listen, ListenEvent::recordName);
    const RecordReader trackReader(track, Track::recordName);
    // The statement already stands on the first row, so the body has to run before the next step;
    // a plain while loop would skip that row.
    do {
        OutboxWithListenAndTrack row { ChannelOutbox::read(outboxReader), ListenEvent::read(listenReader),
            Track::read(trackReader) };
        entries.emplaceBack(std::move(row.channelOutbox), std::move(row.listen), std::move(row.track));
    } while (statement->executeStep());
    return entries;
}

// Adds one pending entry per instance, all in a single write job. Only pending and in-flight
// entries block a new one: after a completed or failed delivery the same listen can be enqueued
// again for the same instance.
QCoro::Task<void> enqueueForInstances(PersistenceContext context, QUuid listenID, QList<ChannelInstanceID> instanceIDs)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    // Copied out so that the job can draw an identifier for each row it really inserts; skipped
    // instances use none.
    const UUIDGenerator uuid = context.uuid;
    auto work = [=](SQLite::Database &db) {
        // A listen is delivered once per instance: a second enqueue while a delivery is still
        // open would publish it twice.
        const PreparedStatement open(db,
            "SELECT COUNT(*) FROM channel_outbox\n"
            "WHERE listen_id = ? AND channel_id = ? AND (status = ? OR status = ?)");
        // An instance listed twice gets one entry, since the second pass finds the row that the
        // first has just inserted.
        for (const ChannelInstanceID &instanceID : instanceIDs) {
            // SQLite does not accept new bindings on a statement that has been stepped and not
            // reset, and this one is reused for each instance.
            open->reset();
            records::bindAll(*open,
                { listenID, instanceID.rawValue, rawValue(OutboxStatus::pending), rawValue(OutboxStatus::inFlight) });
            // COUNT(*) without grouping yields exactly one row, so the result of the step needs no
            // check.
            open->executeStep();
            const bool alreadyOpen = open->getColumn(0).getInt() > 0;
            // Ends the read before the insert below and before leaving the loop, so the statement
            // is not left standing on a row.
            open->reset();
            if (alreadyOpen)
                continue;
            // Starts with zero attempts, no error message and no time of a last attempt.
            records::insert(db, ChannelOutbox { uuid(), listenID, instanceID, OutboxStatus::pending, 0, {}, {} });
        }
    };
    co_await database->write(std::move(work));
}

// Returns the pending entries whose listen is at least delaySeconds old, judged by when it was
// recognized and not by when it was enqueued. With a delay of 30 at 12:00:00 the cutoff is
// 11:59:30, and a listen recognized at exactly that time is included.
QCoro::Task<QList<OutboxPersistence::PendingEntry>> fetchPendingForInstance(
    PersistenceContext context, ChannelInstanceID instanceID, double delaySeconds)
{
    // Fractions of a second count: 2.5 becomes 2500 ms. Rounding instead of truncating keeps a
    // product that lands just below a whole millisecond from losing one. The clock is read before
    // the wait for the database, so that wait does not shift the cutoff.
    const QDateTime cutoff = context.date().toUTC().addMSecs(-std::llround(delaySeconds * 1000.0));
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [instanceID, cutoff](SQLite::Database &db) { return pendingEntries(db, instanceID, cutoff); };
    QList<OutboxPersistence::PendingEntry> entries = co_await database->read(std::move(work));
    co_return entries;
}

// Sets the status whatever it was before, so picking an entry that may be delivered is up to the
// caller. Attempts are not counted here but when the try ends, in markFailed(), or in
// resetOrphanedInFlight() when it was cut short.
QCoro::Task<void> markInFlight(PersistenceContext context, QUuid entryID)
{
    const QDateTime now = context.date().toUTC();
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        records::execute(db, "UPDATE channel_outbox SET status = ?, last_attempt_at = ? WHERE id = ?",
            { rawValue(OutboxStatus::inFlight), now, entryID });
    };
    co_await database->write(std::move(work));
}

// Leaves the attempt count and the time of the last attempt as they are, and changes nothing when
// the entry no longer exists.
QCoro::Task<void> markCompleted(PersistenceContext context, QUuid entryID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        // A delivery that went through has no error: the text of an earlier failed try would
        // read as if this one had failed.
        records::execute(db, "UPDATE channel_outbox SET status = ?, error_message = NULL WHERE id = ?",
            { rawValue(OutboxStatus::completed), entryID });
        // The marker goes in the same job as the status change, so a completed entry is not left
        // looking as if a write were still open.
        records::execute(db, "DELETE FROM channel_outbox_writes WHERE entry_id = ?", { entryID });
    };
    co_await database->write(std::move(work));
}

// Records that the write for an entry has begun, separately from its status, so wasWriteStarted()
// can still tell after the entry has gone back to pending.
QCoro::Task<void> markWriteStarted(PersistenceContext context, QUuid entryID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        // Selecting the identifier from the outbox means that an entry deleted meanwhile yields no
        // row and no marker. A second call for the same entry runs into the conflict clause and
        // changes nothing. The WHERE clause also matters to the parser: without one, SQLite could
        // read the ON after a SELECT as a join condition.
        records::execute(db,
            "INSERT INTO channel_outbox_writes (entry_id)\n"
            "SELECT id FROM channel_outbox WHERE id = ?\n"
            "ON CONFLICT (entry_id) DO NOTHING",
            { entryID });
    };
    co_await database->write(std::move(work));
}

// Drops the marker only; the entry and its status stay. Calling it without a marker has no effect.
QCoro::Task<void> forgetWriteStarted(PersistenceContext context, QUuid entryID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        records::execute(db, "DELETE FROM channel_outbox_writes WHERE entry_id = ?", { entryID });
    };
    co_await database->write(std::move(work));
}

// False both when no write was marked and when the entry is unknown.
QCoro::Task<bool> wasWriteStarted(PersistenceContext context, QUuid entryID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        const PreparedStatement statement(db, "SELECT COUNT(*) FROM channel_outbox_writes WHERE entry_id = ?");
        records::bindAll(*statement, { entryID });
        statement->executeStep();
        // The count is copied out as a number because the statement exists only within the job.
        return statement->getColumn(0).getInt();
    };
    const int found = co_await database->read(std::move(work));
    co_return found > 0;
}

// Counts the failed try and decides whether another follows. With maxAttempts 3, the first and
// second failures put the entry back to pending and the third makes it failed. A write marker is
// left in place for the next try to find.
QCoro::Task<void> markFailed(PersistenceContext context, QUuid entryID, QString errorMessage, int maxAttempts)
{
    const QDateTime now = context.date().toUTC();
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        // Reading and updating happen in one write job, so the count that is raised is the stored
        // one.
        std::optional<ChannelOutbox> entry = records::fetchByKey<ChannelOutbox>(db, { entryID });
        // The entry may have been deleted while its delivery ran; there is then nothing left to
        // record.
        if (!entry)
            return;
        entry->attempts += 1;
        // Checked after the increment, so a maxAttempts of 1 or less fails the entry on its first
        // error.
        entry->status = entry->attempts >= maxAttempts ? OutboxStatus::failed : OutboxStatus::pending;
        entry->errorMessage = errorMessage;
        entry->lastAttemptAt = now;
        records::update(db, *entry);
    };
    co_await database->write(std::move(work));
}

// Takes back all rows in flight, without knowing whether a delivery is still running, so it
// belongs before the first delivery of a run. Returns the number of rows changed. Write markers
// and the time of the last attempt stay as the interrupted run left them.
QCoro::Task<int> resetOrphanedInFlight(PersistenceContext context, int maxAttempts)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        // The run that left a row in flight was attempting it; counting that attempt keeps a
        // delivery that brings the process down from being retried at every launch, and the
        // message says why, so a row that ends failed this way has a reason.
        return records::execute(db,
            "UPDATE channel_outbox\n"
            "SET attempts = attempts + 1,\n"
            "    status = CASE WHEN attempts + 1 >= ? THEN ? ELSE ? END,\n"
            "    error_message = ?\n"
            "WHERE status = ?",
            { qint64(maxAttempts), rawValue(OutboxStatus::failed), rawValue(OutboxStatus::pending),
                OutboxPersistence::interruptedMessage(), rawValue(OutboxStatus::inFlight) });
    };
    const int changed = co_await database->write(std::move(work));
    co_return changed;
}

// Deletes the listen's entries in whatever state they are, including one in flight. A later
// markFailed() or release() for such an entry finds no row and does nothing.
QCoro::Task<void> deleteForListen(PersistenceContext context, QUuid listenID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        records::execute(db, "DELETE FROM channel_outbox WHERE listen_id = ?", { listenID });
    };
    co_await database->write(std::move(work));
}

// Covers all listens of the one instance and, as above, all states.
QCoro::Task<void> deleteForInstance(PersistenceContext context, ChannelInstanceID instanceID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        records::execute(db, "DELETE FROM channel_outbox WHERE channel_id = ?", { instanceID.rawValue });
    };
    co_await database->write(std::move(work));
}

// Counts the entries that are still open instead of the finished ones, so a listen without entries
// gives true as well. Failed entries count as finished, so true does not mean that the listen was
// delivered.
QCoro::Task<bool> allEntriesTerminal(PersistenceContext context, QUuid listenID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        const PreparedStatement statement(db,
            "SELECT COUNT(*) FROM channel_outbox\n"
            "WHERE listen_id = ? AND (status = ? OR status = ?)");
        records::bindAll(*statement, { listenID, rawValue(OutboxStatus::pending), rawValue(OutboxStatus::inFlight) });
        statement->executeStep();
        return statement->getColumn(0).getInt();
    };
    const int open = co_await database->read(std::move(work));
    co_return open == 0;
}

// Hands an entry back without counting an attempt, unlike markFailed(), so releasing it repeatedly
// does not bring it closer to failed. The write marker is not touched.
QCoro::Task<void> release(PersistenceContext context, QUuid entryID, std::optional<QString> errorMessage)
{
    const QDateTime now = context.date().toUTC();
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [entryID, errorMessage, now](SQLite::Database &db) {
        // Only a row still in flight: one that was completed or failed meanwhile stays so.
        if (errorMessage) {
            // With a message, the reason and the current time are stored along with the status.
            records::execute(db,
                "UPDATE channel_outbox SET status = ?, error_message = ?, last_attempt_at = ?"
                " WHERE id = ? AND status = ?",
                { rawValue(OutboxStatus::pending), *errorMessage, now, entryID, rawValue(OutboxStatus::inFlight) });
        } else {
            // Without a message, an earlier error text stays, as does the time that markInFlight()
            // set.
            records::execute(db, "UPDATE channel_outbox SET status = ? WHERE id = ? AND status = ?",
                { rawValue(OutboxStatus::pending), entryID, rawValue(OutboxStatus::inFlight) });
        }
    };
    co_await database->write(std::move(work));
}

} // namespace

// The text that resetOrphanedInFlight() stores with the rows it takes back; a function, so that
// other code can compare against it without repeating the wording.
QString OutboxPersistence::interruptedMessage()
{
    return QStringLiteral("Interrupted: the program ended during delivery");
}

OutboxPersistence OutboxPersistence::live(PersistenceContext context)
{
    // Designated initializers must follow the order in which the fields are declared, so a new
    // closure goes at the matching place here and in testValue().
    return {
        .enqueueForInstances =
            [context](QUuid listenID, QList<ChannelInstanceID> ids) {
                // Qualified because the plain name would mean the struct's own field inside this
                // member function; the other closures do the same.
                return tunestead::enqueueForInstances(context, listenID, std::move(ids));
            },
        .fetchPendingForInstance
        = [context](ChannelInstanceID id,
              double delay) { return tunestead::fetchPendingForInstance(context, std::move(id), delay); },
        .markInFlight = [context](QUuid id) { return tunestead::markInFlight(context, id); },
        .markCompleted = [context](QUuid id) { return tunestead::markCompleted(context, id); },
        .markWriteStarted = [context](QUuid id) { return tunestead::markWriteStarted(context, id); },
        .wasWriteStarted = [context](QUuid id) { return tunestead::wasWriteStarted(context, id); },
        .forgetWriteStarted = [context](QUuid id) { return tunestead::forgetWriteStarted(context, id); },
        .release = [context](QUuid id,
                       std::optional<QString> message) { return tunestead::release(context, id, std::move(message)); },
        .markFailed
        = [context](QUuid id, QString message,
              int maxAttempts) { return tunestead::markFailed(context, id, std::move(message), maxAttempts); },
        .resetOrphanedInFlight
        = [context](int maxAttempts) { return tunestead::resetOrphanedInFlight(context, maxAttempts); },
        .deleteForListen = [context](QUuid id) { return tunestead::deleteForListen(context, id); },
        .deleteForInstance
        = [context](ChannelInstanceID id) { return tunestead::deleteForInstance(context, std::move(id)); },
        .allEntriesTerminal = [context](QUuid id) { return tunestead::allEntriesTerminal(context, id); },
    };
}

OutboxPersistence OutboxPersistence::liveValue()
{
    // Created on first use and then shared, with callers getting copies of the closures.
    static const OutboxPersistence value = live(PersistenceContext::live());
    return value;
}

OutboxPersistence OutboxPersistence::testValue()
{
    return {
        .enqueueForInstances = unimplemented<QCoro::Task<void>(QUuid, QList<ChannelInstanceID>)>(
            QStringLiteral("OutboxPersistence.enqueueForInstances")),
        .fetchPendingForInstance = unimplemented<QCoro::Task<QList<PendingEntry>>(ChannelInstanceID, double)>(
            QStringLiteral("OutboxPersistence.fetchPendingForInstance")),
        .markInFlight = unimplemented<QCoro::Task<void>(QUuid)>(QStringLiteral("OutboxPersistence.markInFlight")),
        .markCompleted = unimplemented<QCoro::Task<void>(QUuid)>(QStringLiteral("OutboxPersistence.markCompleted")),
        .markWriteStarted
        = unimplemented<QCoro::Task<void>(QUuid)>(QStringLiteral("OutboxPersistence.markWriteStarted")),
        .wasWriteStarted = unimplemented<QCoro::Task<bool>(QUuid)>(QStringLiteral("OutboxPersistence.wasWriteStarted")),
        .forgetWriteStarted
        = unimplemented<QCoro::Task<void>(QUuid)>(QStringLiteral("OutboxPersistence.forgetWriteStarted")),
        .release
        = unimplemented<QCoro::Task<void>(QUuid, std::optional<QString>)>(QStringLiteral("OutboxPersistence.release")),
        .markFailed
        = unimplemented<QCoro::Task<void>(QUuid, QString, int)>(QStringLiteral("OutboxPersistence.markFailed")),
        .resetOrphanedInFlight
        = unimplemented<QCoro::Task<int>(int)>(QStringLiteral("OutboxPersistence.resetOrphanedInFlight")),
        .deleteForListen = unimplemented<QCoro::Task<void>(QUuid)>(QStringLiteral("OutboxPersistence.deleteForListen")),
        .deleteForInstance
        = unimplemented<QCoro::Task<void>(ChannelInstanceID)>(QStringLiteral("OutboxPersistence.deleteForInstance")),
        .allEntriesTerminal
        = unimplemented<QCoro::Task<bool>(QUuid)>(QStringLiteral("OutboxPersistence.allEntriesTerminal")),
    };
}

// Built once and returned by reference, which stays valid for the rest of the program. The inner
// joins leave out entries whose listen or track is missing, and the sorting delivers the listens
// recognized earliest first.
const std::string &OutboxPersistence::pendingQuery()
{
    // The prefixes co, l and t have to match the table aliases below. Changing the order of the
    // three column groups means changing the offsets in pendingEntries() too, and reordering the
    // conditions means changing its bindings.
    static const std::string sql = "SELECT " + records::qualifiedColumns<ChannelOutbox>("co") + ", "
        + records::qualifiedColumns<ListenEvent>("l") + ", " + records::qualifiedColumns<Track>("t")
        + "\n"
          "FROM channel_outbox co\n"
          "INNER JOIN listens l ON l.id = co.listen_id\n"
          "INNER JOIN tracks t ON t.id = l.track_id\n"
          "WHERE co.channel_id = ?\n"
          "  AND co.status = ?\n"
          "  AND l.recognized_at <= ?\n"
          "ORDER BY l.recognized_at ASC";
    return sql;
}

} // namespace tunestead
