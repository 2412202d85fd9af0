/*
 * Reads and advances the rows of service_enrichments, and builds the struct of callables through
 * which callers do so. Each operation is a coroutine that waits for the database from its context,
 * then passes a lambda of SQL work to read or write. A row starts as pending, is marked in
 * progress, and ends completed or failed, though a failure below the maximum sends it back to
 * pending. The updates match on the track and channel and do not check the current status, so
 * callers must make the calls in that order. live binds one context into the callables, while
 * testValue fills the same fields with ones that report being called.
 */
#include "app/persistence/services/service_enrichment_persistence.h"

#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database.h"
#include "kit/deps/unimplemented.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace tunestead {

namespace {

using EntryWithTrack = ServiceEnrichmentPersistence::EntryWithTrack;

// The joined queries select the enrichment's columns, then the track's; `condition` follows
// their join.
std::string joinedQuery(const char *condition)
{
    // joinedRows cuts each row by position, so the enrichment's columns must stay in front of the
    // track's. The inner join drops an enrichment whose track row is gone.
    return "SELECT " + records::qualifiedColumns<ServiceEnrichment>("se") + ", " + records::qualifiedColumns<Track>("t")
        + "\n"
          "FROM service_enrichments se\n"
          "INNER JOIN tracks t ON t.id = se.track_id\n"
        + condition;
}

// The text is built on the first call and kept for the life of the process, so the returned
// reference stays valid.
const std::string &pendingQuery()
{
    static const std::string sql = joinedQuery("WHERE se.status = ?\nORDER BY se.created_at ASC");
    return sql;
}

const std::string &pendingForChannelQuery()
{
    // The placeholders take the status first and the channel second, the order in which
    // fetchPendingForChannel passes them.
    static const std::string sql = joinedQuery("WHERE se.status = ? AND se.channel_id = ?\nORDER BY se.created_at ASC");
    return sql;
}

const std::string &entryQuery()
{
    // The pair identifies one row at most, so no ordering is needed and fetchEntry can take the
    // first result.
    static const std::string sql = joinedQuery("WHERE se.track_id = ? AND se.channel_id = ?");
    return sql;
}

// Runs one of the joined queries and splits each result row into its two records. The values must
// be in the order of the query's placeholders.
QList<EntryWithTrack> joinedRows(SQLite::Database &db, const std::string &sql, std::initializer_list<FieldValue> values)
{
    // The enrichment's width is also the offset of the track. If the widths were 10 and 8, the
    // enrichment would take columns 0 to 9 and the track 10 to 17.
    constexpr int enrichmentWidth = records::columnCount<ServiceEnrichment>();
    constexpr int trackWidth = records::columnCount<Track>();
    const PreparedStatement statement(db, sql);
    records::bindAll(*statement, values);
    QList<EntryWithTrack> rows;
    // An empty result leaves here. Otherwise this step already stands on the first row, which is
    // why the loop below reads before it steps again.
    if (!statement->executeStep())
        return rows;
    const StatementRow enrichment(*statement, 0, enrichmentWidth);
    const StatementRow track(*statement, enrichmentWidth, trackWidth);
    // The readers are built once and follow the statement from row to row, so both records must be
    // read out before the next step.
    const RecordReader enrichmentReader(enrichment, ServiceEnrichment::recordName);
    const RecordReader trackReader(track, Track::recordName);
    do {
        rows.append({ ServiceEnrichment::read(enrichmentReader), Track::read(trackReader) });
    } while (statement->executeStep());
    return rows;
}

// The key values in the order fetchByKey needs them: the track, then the channel.
QList<FieldValue> pairKey(const QUuid &trackID, ChannelType type)
{
    return { trackID, rawValue(type) };
}

// Builds a new row in memory without storing it. The link, metadata and last attempt are not set,
// so they keep the record's defaults.
ServiceEnrichment pendingEntry(const PersistenceContext &context, const QUuid &trackID, ChannelType type)
{
    ServiceEnrichment entry;
    entry.trackID = trackID;
    entry.channelID = type;
    entry.status = ServiceEnrichmentStatus::pending;
    entry.attempts = 0;
    // Times are kept in UTC, which lets deleteOlderThan compare created_at with a UTC cutoff.
    entry.createdAt = context.date().toUTC();
    entry.updatedAt = context.date().toUTC();
    return entry;
}

// Parameters are taken by value here and in the other coroutines, because a reference could dangle
// once the coroutine is suspended. The query has no ordering, so callers must not rely on the
// order of the rows.
QCoro::Task<QList<ServiceEnrichment>> fetchForTrack(PersistenceContext context, QUuid trackID)
{
    // The shared pointer lives in the coroutine's frame and keeps the database alive until the
    // awaited work is done.
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        SQLite::Statement statement(db, "SELECT * FROM service_enrichments WHERE track_id = ?");
        records::bindAll(statement, { trackID });
        return records::fetchAll<ServiceEnrichment>(statement);
    };
    QList<ServiceEnrichment> entries = co_await database->read(std::move(work));
    co_return entries;
}

// Gives an empty optional when the pair has no row.
QCoro::Task<std::optional<ServiceEnrichment>> fetch(PersistenceContext context, QUuid trackID, ChannelType type)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work
        = [=](SQLite::Database &db) { return records::fetchByKey<ServiceEnrichment>(db, pairKey(trackID, type)); };
    std::optional<ServiceEnrichment> entry = co_await database->read(std::move(work));
    co_return entry;
}

// Returns the entry it built rather than reading it back. If the insert throws, the error leaves
// through the co_await and no entry is returned.
QCoro::Task<ServiceEnrichment> createPending(PersistenceContext context, QUuid trackID, ChannelType type)
{
    const ServiceEnrichment entry = pendingEntry(context, trackID, type);
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    // A plain insert makes an existing pair an error; saving over it would wipe a completed row's
    // link and metadata.
    auto work = [entry](SQLite::Database &db) { records::insert(db, entry); };
    co_await database->write(std::move(work));
    co_return entry;
}

// Gives the new entries in the order of the types. An empty list stores nothing and gives an empty
// list back.
QCoro::Task<QList<ServiceEnrichment>> createPendingBatch(
    PersistenceContext context, QUuid trackID, QList<ChannelType> types)
{
    QList<ServiceEnrichment> entries;
    for (const ChannelType type : types)
        entries.append(pendingEntry(context, trackID, type));
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    // All inserts belong to one write, so an error undoes the earlier ones. If lastfm already has
    // a row, a batch of spotify and lastfm leaves no spotify row behind. A channel listed twice
    // fails in the same way.
    auto work = [entries](SQLite::Database &db) {
        for (const ServiceEnrichment &entry : entries)
            records::insert(db, entry);
    };
    co_await database->write(std::move(work));
    co_return entries;
}

// Changes only the status and the update time; the attempt is not counted until markFailed. When
// the pair has no row the update matches nothing and no error is raised.
QCoro::Task<void> markInProgress(PersistenceContext context, QUuid trackID, ChannelType type)
{
    const QDateTime now = context.date().toUTC();
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        records::execute(db,
            "UPDATE service_enrichments SET status = ?, updated_at = ? WHERE track_id = ? AND channel_id = ?",
            { rawValue(ServiceEnrichmentStatus::inProgress), now, trackID, rawValue(type) });
    };
    co_await database->write(std::move(work));
}

// Stores the result of a successful look-up. The number of attempts is left as it was, and a pair
// without a row is ignored.
QCoro::Task<void> markCompleted(PersistenceContext context, QUuid trackID, ChannelType type, std::optional<QUrl> url,
    std::optional<QString> externalID, std::optional<qint64> releaseYear, std::optional<QString> albumTitle,
    std::optional<QUrl> artworkURL)
{
    const QDateTime now = context.date().toUTC();
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        // The values must follow the placeholders one by one. The time is passed twice, for
        // last_attempt_at and for updated_at, and the two key values come last.
        records::execute(db,
            "UPDATE service_enrichments SET status = ?, url = ?, external_id = ?, release_year = ?, "
            "album_title = ?, artwork_url = ?, last_attempt_at = ?, updated_at = ? "
            "WHERE track_id = ? AND channel_id = ?",
            { rawValue(ServiceEnrichmentStatus::completed), optionalField(url), optionalField(externalID),
                optionalField(releaseYear), optionalField(albumTitle), optionalField(artworkURL), now, now, trackID,
                rawValue(type) });
    };
    co_await database->write(std::move(work));
}

// Fetches, counts and stores within a single write, so the new count is based on the row as that
// same work read it.
QCoro::Task<void> markFailed(PersistenceContext context, QUuid trackID, ChannelType type, int maxAttempts)
{
    const QDateTime now = context.date().toUTC();
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        // A pair without a row is left alone; no failed row is created for it.
        std::optional<ServiceEnrichment> entry = records::fetchByKey<ServiceEnrichment>(db, pairKey(trackID, type));
        if (!entry)
            return;
        entry->attempts += 1;
        // The count is raised before the comparison. With a maximum of 3, a row at 0 goes to 1 and
        // is pending again, while a row at 2 goes to 3 and fails. A maximum of 1 or less fails on
        // the first attempt.
        entry->status
            = entry->attempts >= maxAttempts ? ServiceEnrichmentStatus::failed : ServiceEnrichmentStatus::pending;
        entry->lastAttemptAt = now;
        entry->updatedAt = now;
        // The record was read in full, so fields not changed above, such as the link, are written
        // back as they were.
        records::update(db, *entry);
    };
    co_await database->write(std::move(work));
}

// Only reads: the rows stay pending, and a second call gives them again until markInProgress is
// called for them.
QCoro::Task<QList<EntryWithTrack>> fetchPending(PersistenceContext context)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [](SQLite::Database &db) {
        return joinedRows(db, pendingQuery(), { rawValue(ServiceEnrichmentStatus::pending) });
    };
    QList<EntryWithTrack> rows = co_await database->read(std::move(work));
    co_return rows;
}

QCoro::Task<QList<EntryWithTrack>> fetchPendingForChannel(PersistenceContext context, ChannelType type)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [type](SQLite::Database &db) {
        return joinedRows(db, pendingForChannelQuery(), { rawValue(ServiceEnrichmentStatus::pending), rawValue(type) });
    };
    QList<EntryWithTrack> rows = co_await database->read(std::move(work));
    co_return rows;
}

// Counts the rows that still need work. Failed rows are finished too, and a track with no rows at
// all gives true.
QCoro::Task<bool> allComplete(PersistenceContext context, QUuid trackID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [trackID](SQLite::Database &db) {
        SQLite::Statement statement(db,
            "SELECT COUNT(*) FROM service_enrichments\n"
            "WHERE track_id = ? AND (status = ? OR status = ?)");
        records::bindAll(statement,
            { trackID, rawValue(ServiceEnrichmentStatus::pending), rawValue(ServiceEnrichmentStatus::inProgress) });
        // COUNT(*) gives exactly one row even when nothing matches, so the result of the step
        // needs no check.
        statement.executeStep();
        return statement.getColumn(0).getInt();
    };
    const int open = co_await database->read(std::move(work));
    co_return open == 0;
}

// Puts rows back to pending across all tracks and gives the number changed. It cannot tell an
// abandoned row from one being worked on, so call it when no look-up is running. Attempts and
// updated_at keep their values.
QCoro::Task<int> resetOrphanedInProgress(PersistenceContext context)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [](SQLite::Database &db) {
        return records::execute(db, "UPDATE service_enrichments SET status = ? WHERE status = ?",
            { rawValue(ServiceEnrichmentStatus::pending), rawValue(ServiceEnrichmentStatus::inProgress) });
    };
    const int changed = co_await database->write(std::move(work));
    co_return changed;
}

// Finds the pair whatever its status. The result is empty when either the enrichment or its track
// is missing.
QCoro::Task<std::optional<EntryWithTrack>> fetchEntry(PersistenceContext context, QUuid trackID, ChannelType type)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) { return joinedRows(db, entryQuery(), { trackID, rawValue(type) }); };
    const QList<EntryWithTrack> rows = co_await database->read(std::move(work));
    co_return rows.isEmpty() ? std::nullopt : std::optional(rows.first());
}

// Gives the row a fresh set of attempts, unlike resetOrphanedInProgress, which keeps the count.
// The last attempt time and any stored link or metadata remain.
QCoro::Task<void> resetToPending(PersistenceContext context, QUuid trackID, ChannelType type)
{
    const QDateTime now = context.date().toUTC();
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        records::execute(db,
            "UPDATE service_enrichments SET status = ?, attempts = 0, updated_at = ? "
            "WHERE track_id = ? AND channel_id = ?",
            { rawValue(ServiceEnrichmentStatus::pending), now, trackID, rawValue(type) });
    };
    co_await database->write(std::move(work));
}

// Age is counted from the creation of the row, not from its last failure. The comparison is
// strict: with 14 days, a failed row created 15 days ago is deleted, and one created exactly at
// the cutoff stays.
QCoro::Task<int> deleteOlderThan(PersistenceContext context, int days)
{
    // Calendar days in the user's time zone, not multiples of 24 hours.
    const QDateTime cutoff = context.date().toLocalTime().addDays(-days).toUTC();
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [cutoff](SQLite::Database &db) {
        // Only failed look-ups are pruned: a completed row holds the link and the service's
        // identifier that unlikes and track actions need, and a pending one is still work.
        return records::execute(db, "DELETE FROM service_enrichments WHERE created_at < ? AND status = ?",
            { cutoff, rawValue(ServiceEnrichmentStatus::failed) });
    };
    const int deleted = co_await database->write(std::move(work));
    co_return deleted;
}

QCoro::Task<bool> trackExists(PersistenceContext context, QUuid trackID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [trackID](SQLite::Database &db) { return records::exists<Track>(db, { trackID }); };
    const bool exists = co_await database->read(std::move(work));
    co_return exists;
}

// Checks and stores within one write. An unknown track gives false, and so does a stored duration
// of 0, since the test is for a value being present and not for its size.
QCoro::Task<bool> updateTrackDurationIfMissing(PersistenceContext context, QUuid trackID, double durationSeconds)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        std::optional<Track> track = records::fetchByKey<Track>(db, { trackID });
        if (!track || track->duration)
            return false;
        track->duration = durationSeconds;
        records::update(db, *track);
        return true;
    };
    const bool written = co_await database->write(std::move(work));
    co_return written;
}

} // namespace

// Each lambda holds its own copy of the context, so the result does not depend on the caller's
// object.
ServiceEnrichmentPersistence ServiceEnrichmentPersistence::live(PersistenceContext context)
{
    // The tunestead:: prefix is needed because inside this member function the bare names would
    // find the struct's fields. Designated initializers must also keep the order in which the
    // fields are declared.
    return {
        .fetchForTrack = [context](QUuid id) { return tunestead::fetchForTrack(context, id); },
        .fetch = [context](QUuid id, ChannelType type) { return tunestead::fetch(context, id, type); },
        .createPending = [context](QUuid id, ChannelType type) { return tunestead::createPending(context, id, type); },
        .createPendingBatch
        = [context](QUuid id,
              QList<ChannelType> types) { return tunestead::createPendingBatch(context, id, std::move(types)); },
        .markInProgress
        = [context](QUuid id, ChannelType type) { return tunestead::markInProgress(context, id, type); },
        .markCompleted =
            [context](QUuid id, ChannelType type, std::optional<QUrl> url, std::optional<QString> externalID,
                std::optional<qint64> releaseYear, std::optional<QString> albumTitle, std::optional<QUrl> artworkURL) {
                return tunestead::markCompleted(context, id, type, std::move(url), std::move(externalID), releaseYear,
                    std::move(albumTitle), std::move(artworkURL));
            },
        .markFailed = [context](QUuid id, ChannelType type,
                          int maxAttempts) { return tunestead::markFailed(context, id, type, maxAttempts); },
        .fetchPending = [context] { return tunestead::fetchPending(context); },
        .fetchPendingForChannel
        = [context](ChannelType type) { return tunestead::fetchPendingForChannel(context, type); },
        .allComplete = [context](QUuid id) { return tunestead::allComplete(context, id); },
        .resetOrphanedInProgress = [context] { return tunestead::resetOrphanedInProgress(context); },
        .fetchEntry = [context](QUuid id, ChannelType type) { return tunestead::fetchEntry(context, id, type); },
        .resetToPending
        = [context](QUuid id, ChannelType type) { return tunestead::resetToPending(context, id, type); },
        .deleteOlderThan = [context](int days) { return tunestead::deleteOlderThan(context, days); },
        .trackExists = [context](QUuid id) { return tunestead::trackExists(context, id); },
        .updateTrackDurationIfMissing
        = [context](
              QUuid id, double duration) { return tunestead::updateTrackDurationIfMissing(context, id, duration); },
    };
}

// The context is created on the first call only. Later calls return copies of the same value.
ServiceEnrichmentPersistence ServiceEnrichmentPersistence::liveValue()
{
    static const ServiceEnrichmentPersistence value = live(PersistenceContext::live());
    return value;
}

// Gives a client for tests that should not reach persistence. Each field carries its own name,
// such as ServiceEnrichmentPersistence.fetch, so that a report tells which operation was called.
ServiceEnrichmentPersistence ServiceEnrichmentPersistence::testValue()
{
    const auto name = [](const char *operation) -> QString {
        return QStringLiteral("ServiceEnrichmentPersistence.") + QLatin1String(operation);
    };
    using OptionalURL = std::optional<QUrl>;
    using OptionalText = std::optional<QString>;
    // Each signature must match its field in the struct. A new field needs an entry here and in
    // live, or it stays an empty std::function that throws when called.
    return {
        .fetchForTrack = unimplemented<QCoro::Task<QList<ServiceEnrichment>>(QUuid)>(name("fetchForTrack")),
        .fetch = unimplemented<QCoro::Task<std::optional<ServiceEnrichment>>(QUuid, ChannelType)>(name("fetch")),
        .createPending = unimplemented<QCoro::Task<ServiceEnrichment>(QUuid, ChannelType)>(name("createPending")),
        .createPendingBatch
        = unimplemented<QCoro::Task<QList<ServiceEnrichment>>(QUuid, QList<ChannelType>)>(name("createPendingBatch")),
        .markInProgress = unimplemented<QCoro::Task<void>(QUuid, ChannelType)>(name("markInProgress")),
        .markCompleted = unimplemented<QCoro::Task<void>(QUuid, ChannelType, OptionalURL, OptionalText,
            std::optional<qint64>, OptionalText, OptionalURL)>(name("markCompleted")),
        .markFailed = unimplemented<QCoro::Task<void>(QUuid, ChannelType, int)>(name("markFailed")),
        .fetchPending = unimplemented<QCoro::Task<QList<EntryWithTrack>>()>(name("fetchPending")),
        .fetchPendingForChannel
        = unimplemented<QCoro::Task<QList<EntryWithTrack>>(ChannelType)>(name("fetchPendingForChannel")),
        .allComplete = unimplemented<QCoro::Task<bool>(QUuid)>(name("allComplete")),
        .resetOrphanedInProgress = unimplemented<QCoro::Task<int>()>(name("resetOrphanedInProgress")),
        .fetchEntry = unimplemented<QCoro::Task<std::optional<EntryWithTrack>>(QUuid, ChannelType)>(name("fetchEntry")),
        .resetToPending = unimplemented<QCoro::Task<void>(QUuid, ChannelType)>(name("resetToPending")),
        .deleteOlderThan = unimplemented<QCoro::Task<int>(int)>(name("deleteOlderThan")),
        .trackExists = unimplemented<QCoro::Task<bool>(QUuid)>(name("trackExists")),
        .updateTrackDurationIfMissing
        = unimplemented<QCoro::Task<bool>(QUuid, double)>(name("updateTrackDurationIfMissing")),
    };
}

} // namespace tunestead
