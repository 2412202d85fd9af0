/*
 * Stores recognized songs as tracks with one listen per hearing, and reads them back alone or
 * together with enrichments, sentiment, publications and outbox rows. `live` ties the client's
 * functions to the coroutines here; those that need data first await the database and then hand it
 * a plain function that runs inside one read or write access. Reads that gather a context go
 * through `ContextReader`, which is created inside such an access and ends with it. Absent records
 * come back as empty optionals or lists, while database errors leave as exceptions through the
 * task.
 */
#include "app/persistence/services/recognition_persistence.h"

#include "app/persistence/database/channel_outbox.h"
#include "app/persistence/database/channel_publication.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/service_enrichment.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/database/track_sentiment.h"
#include "kit/deps/unimplemented.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>

namespace tunestead {

namespace {

// The five reads of a listen's context, each prepared once per connection and reused for every
// listen of an access.
class ContextReader
{
public:
    // Takes its statements from the given connection, so a reader must stay within the access that
    // supplied `db`.
    explicit ContextReader(SQLite::Database &db)
        : m_track(db, "SELECT * FROM tracks WHERE id = ?")
        , m_enrichments(db, "SELECT * FROM service_enrichments WHERE track_id = ?")
        , m_sentiment(db, "SELECT * FROM track_sentiments WHERE track_id = ?")
        , m_publications(db, "SELECT * FROM channel_publications WHERE listen_id = ?")
        , m_outbox(db, "SELECT * FROM channel_outbox WHERE listen_id = ?")
    {
    }

    std::optional<Track> track(const QUuid &id) { return fetchOne<Track>(*m_track, id); }

    QMap<ChannelType, ServiceEnrichment> enrichments(const QUuid &trackID)
    {
        // Keyed by channel: if a track had two rows for one channel, the one read later would
        // replace the other.
        QMap<ChannelType, ServiceEnrichment> map;
        for (ServiceEnrichment &enrichment : fetchAll<ServiceEnrichment>(*m_enrichments, trackID))
            map.insert(enrichment.channelID, std::move(enrichment));
        return map;
    }

    std::optional<TrackSentiment> sentiment(const QUuid &trackID)
    {
        return fetchOne<TrackSentiment>(*m_sentiment, trackID);
    }

    // Joins one listen with its surroundings. Enrichments and sentiment hang on the track,
    // publications and outbox rows on the listen, so two hearings of one song share the former and
    // have their own latter. A listen whose track is not stored gives nullopt before the other
    // four reads run.
    std::optional<TrackWithContext> context(const ListenEvent &listen)
    {
        std::optional<Track> found = track(listen.trackID);
        if (!found)
            return std::nullopt;
        TrackWithContext context;
        context.enrichments = enrichments(found->id);
        context.sentiment = sentiment(found->id);
        context.publications = fetchAll<ChannelPublication>(*m_publications, listen.id);
        context.outboxEntries = fetchAll<ChannelOutbox>(*m_outbox, listen.id);
        // Moved last, because the reads above still need the track's id.
        context.track = std::move(*found);
        context.listen = listen;
        return context;
    }

private:
    template<typename R> static std::optional<R> fetchOne(SQLite::Statement &statement, const QUuid &key)
    {
        // SQLite refuses to bind values to a statement that has been stepped and not reset, and
        // the same statement serves one listen after another.
        statement.reset();
        records::bindAll(statement, { key });
        std::optional<R> record = records::fetchOne<R>(statement);
        // Reading one record can leave the statement standing on its row. The reset ends it, so it
        // does not hold its read open for the rest of the reader's life.
        statement.reset();
        return record;
    }

    template<typename R> static QList<R> fetchAll(SQLite::Statement &statement, const QUuid &key)
    {
        // As in `fetchOne`, the last run has to be reset before a new key can be bound.
        statement.reset();
        records::bindAll(statement, { key });
        return records::fetchAll<R>(statement);
    }

    PreparedStatement m_track;
    PreparedStatement m_enrichments;
    PreparedStatement m_sentiment;
    PreparedStatement m_publications;
    PreparedStatement m_outbox;
};

// Binds `values` to the question marks in order, so their number and order must match `sql`. With
// several matches the statement's own ORDER BY decides which track is the first.
std::optional<Track> firstTrack(SQLite::Database &db, const char *sql, std::initializer_list<FieldValue> values)
{
    const PreparedStatement statement(db, sql);
    records::bindAll(*statement, values);
    return records::fetchOne<Track>(*statement);
}

// An item without a recognition-service identifier gets a fresh one, so it would never match
// a stored track by it; look for the same recording (ISRC), then the same song (artist and
// title as the service reported them) before adding a track for every hearing.
std::optional<Track> storedTrackFor(SQLite::Database &db, const MatchedMediaItem &item, const QString &shazamID)
{
    std::optional<Track> track = firstTrack(db, "SELECT * FROM tracks WHERE shazam_id = ?", { shazamID });
    // An identifier from the service decides alone: if no track has it, the result is nullopt and
    // a new track follows, even when another track has the same ISRC. The steps below are for
    // items without one, whose fresh identifier finds nothing here.
    if (track || item.shazamID)
        return track;
    // An empty ISRC is skipped, as it would match a track stored with an empty one and join
    // unrelated songs.
    if (item.isrc && !item.isrc->isEmpty()) {
        track
            = firstTrack(db, "SELECT * FROM tracks WHERE isrc = ? ORDER BY first_heard_at ASC LIMIT 1", { *item.isrc });
        if (track)
            return track;
    }
    // Both fields must be present. An item with neither identifier, ISRC nor title therefore
    // matches nothing and becomes a new track titled "Unknown" at each hearing. Among several
    // matches the track first heard earliest wins, so repeated hearings gather on the same one.
    if (item.title && item.artist) {
        track
            = firstTrack(db, "SELECT * FROM tracks WHERE artist = ? AND title = ? ORDER BY first_heard_at ASC LIMIT 1",
                { *item.artist, *item.title });
    }
    return track;
}

QCoro::Task<RecognitionResult> saveRecognition(PersistenceContext context, MatchedMediaItem item)
{
    // Without a service identifier this takes one UUID before those for the track and the listen.
    // With a generator that counts up, a new song then uses three values: identifier, track,
    // listen. With a service identifier it uses two, and a known track just the one for the
    // listen.
    const QString shazamID = item.shazamID ? *item.shazamID : uuidString(context.uuid());
    // Read before the wait for the database, so a slow opening does not shift the time of the
    // hearing. A new track and its first listen get the same date.
    const QDateTime now = context.date().toUTC();
    std::optional<double> duration;
    if (!item.songs.isEmpty())
        duration = item.songs.first().duration;

    std::shared_ptr<TrackDatabase> database = co_await context.database();
    const UUIDGenerator uuid = context.uuid;
    // The lookup and the inserts share one write access, so no other write can come between a
    // missed lookup and the new track, and a failing listen insert does not leave a track alone.
    // The captures are copies, so the function depends on nothing in the caller.
    auto work = [=](SQLite::Database &db) {
        std::optional<Track> track = storedTrackFor(db, item, shazamID);
        // A known track is used as stored: a new title, artwork or link in the item does not
        // update it.
        if (!track) {
            Track created;
            created.id = uuid();
            created.shazamID = shazamID;
            created.isrc = item.isrc;
            created.title = item.title.value_or(QStringLiteral("Unknown"));
            created.artist = item.artist.value_or(QStringLiteral("Unknown"));
            if (!item.genres.isEmpty())
                created.genre = item.genres.first();
            created.artworkURL = item.artworkURL;
            created.appleMusicID = item.appleMusicID;
            created.appleMusicURL = item.appleMusicURL;
            created.duration = duration;
            created.firstHeardAt = now;
            // The track goes in first, because the listen below refers to its id.
            records::insert(db, created);
            track = std::move(created);
        }
        ListenEvent listen { uuid(), track->id, now };
        records::insert(db, listen);
        return RecognitionResult { std::move(*track), std::move(listen) };
    };
    RecognitionResult result = co_await database->write(std::move(work));
    co_return result;
}

QCoro::Task<std::optional<Track>> fetchTrack(PersistenceContext context, QUuid trackID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [trackID](SQLite::Database &db) { return records::fetchByKey<Track>(db, { trackID }); };
    std::optional<Track> track = co_await database->read(std::move(work));
    co_return track;
}

QCoro::Task<std::optional<Track>> fetchTrackByShazamID(PersistenceContext context, QString shazamID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [shazamID](SQLite::Database &db) {
        return firstTrack(db, "SELECT * FROM tracks WHERE shazam_id = ?", { shazamID });
    };
    std::optional<Track> track = co_await database->read(std::move(work));
    co_return track;
}

QCoro::Task<std::optional<TrackWithEnrichments>> fetchTrackWithEnrichments(PersistenceContext context, QUuid trackID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [trackID](SQLite::Database &db) { return RecognitionPersistence::trackWithEnrichments(db, trackID); };
    std::optional<TrackWithEnrichments> track = co_await database->read(std::move(work));
    co_return track;
}

QCoro::Task<std::optional<TrackWithContext>> fetchListenWithContext(PersistenceContext context, QUuid listenID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    // Both steps run in one read access, so the listen cannot disappear between them. The caller
    // gets nullopt both for an unknown listen and for one without a stored track.
    auto work = [listenID](SQLite::Database &db) {
        const std::optional<ListenEvent> found = records::fetchByKey<ListenEvent>(db, { listenID });
        return found ? RecognitionPersistence::listenWithContext(db, *found) : std::nullopt;
    };
    std::optional<TrackWithContext> listen = co_await database->read(std::move(work));
    co_return listen;
}

QList<ListenEvent> recentListens(SQLite::Database &db, int limit)
{
    const PreparedStatement statement(db, "SELECT * FROM listens ORDER BY recognized_at DESC LIMIT ?");
    // SQLite takes a negative LIMIT as no limit at all. Raised to 0, a limit of -1 gives an empty
    // list instead of the whole table.
    statement->bind(1, std::max(0, limit));
    return records::fetchAll<ListenEvent>(*statement);
}

QCoro::Task<QList<ListenEvent>> fetchRecentListens(PersistenceContext context, int limit)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [limit](SQLite::Database &db) { return recentListens(db, limit); };
    QList<ListenEvent> listens = co_await database->read(std::move(work));
    co_return listens;
}

// Goes by the order of saving, unlike `recentListens`, which goes by the date of recognition. The
// two differ when a listen with an earlier date is saved after one with a later date.
QCoro::Task<std::optional<ListenEvent>> fetchLastSavedListen(PersistenceContext context)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [](SQLite::Database &db) {
        // A new row takes the next row id, so the highest is the one saved last.
        const PreparedStatement statement(db, "SELECT * FROM listens ORDER BY rowid DESC LIMIT 1");
        const QList<ListenEvent> found = records::fetchAll<ListenEvent>(*statement);
        return found.isEmpty() ? std::optional<ListenEvent>() : std::optional(found.first());
    };
    std::optional<ListenEvent> listen = co_await database->read(std::move(work));
    co_return listen;
}

QCoro::Task<QList<TrackWithContext>> fetchRecentListensWithContext(PersistenceContext context, int limit)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [limit](SQLite::Database &db) {
        QList<TrackWithContext> result;
        // One reader serves the whole list: 20 listens take one query for the list and up to five
        // runs of prepared statements for each listen, all in the same access.
        ContextReader reader(db);
        const QList<ListenEvent> listens = recentListens(db, limit);
        result.reserve(listens.size());
        for (const ListenEvent &listen : listens) {
            // A listen without a stored track is left out and not replaced by an older one, so the
            // result can be shorter than `limit`.
            if (std::optional<TrackWithContext> found = reader.context(listen))
                result.append(std::move(*found));
        }
        return result;
    };
    QList<TrackWithContext> listens = co_await database->read(std::move(work));
    co_return listens;
}

QCoro::Task<void> deleteListen(PersistenceContext context, QUuid listenID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    // Names the listen alone; the track stays stored, also when this was its last hearing.
    auto work = [listenID](SQLite::Database &db) { records::remove<ListenEvent>(db, { listenID }); };
    co_await database->write(std::move(work));
}

QCoro::Task<std::optional<QDateTime>> fetchLatestListenDate(PersistenceContext context, QUuid trackID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [trackID](SQLite::Database &db) {
        // MAX without GROUP BY gives exactly one row, also for a track without listens, where the
        // value is NULL. The single step therefore has a row to read, and the NULL becomes an
        // empty optional.
        const PreparedStatement statement(db, "SELECT MAX(recognized_at) AS latest FROM listens WHERE track_id = ?");
        records::bindAll(*statement, { trackID });
        statement->executeStep();
        const StatementRow row(*statement);
        return RecordReader(row, "ListenEvent").optionalDate("latest");
    };
    std::optional<QDateTime> date = co_await database->read(std::move(work));
    co_return date;
}

// Compares with the newest listen alone. After the hearings A, B, a new A is no duplicate, however
// recent the first A was. The time comes from the caller's `now`, not from the context's date.
QCoro::Task<bool> isDuplicate(PersistenceContext context, QUuid trackID, double windowSeconds, QDateTime now)
{
    // The window is rounded to whole milliseconds: 1.5 s becomes 1500 ms. With a window of 300 s
    // at 12:00:00 the cutoff is 11:55:00, and a listen at exactly that time still counts.
    const QDateTime cutoff = now.toUTC().addMSecs(-std::llround(windowSeconds * 1000.0));
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [](SQLite::Database &db) { return recentListens(db, 1); };
    const QList<ListenEvent> newest = co_await database->read(std::move(work));
    // The test for an empty list has to come first, since `first()` needs an element.
    co_return !newest.isEmpty() && newest.first().trackID == trackID && newest.first().recognizedAt >= cutoff;
}

QCoro::Task<int> fetchListenCount(PersistenceContext context)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [](SQLite::Database &db) { return db.execAndGet("SELECT COUNT(*) FROM listens").getInt(); };
    const int count = co_await database->read(std::move(work));
    co_return count;
}

QCoro::Task<void> markPublished(QUuid)
{
    co_return;
}

// Uses the listen as handed in and does not read it again, so it gives a context as long as the
// track is stored, even for a listen that is not in the table. `fetchListenWithContext` starts
// from the id and needs the stored row.
QCoro::Task<std::optional<TrackWithContext>> fetchListenContext(PersistenceContext context, ListenEvent listen)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [listen](SQLite::Database &db) { return RecognitionPersistence::listenWithContext(db, listen); };
    std::optional<TrackWithContext> found = co_await database->read(std::move(work));
    co_return found;
}

} // namespace

// For callers that are already inside a database access: it runs at once on their connection and
// starts no task.
std::optional<TrackWithContext> RecognitionPersistence::listenWithContext(
    SQLite::Database &db, const ListenEvent &listen)
{
    ContextReader reader(db);
    return reader.context(listen);
}

std::optional<TrackWithEnrichments> RecognitionPersistence::trackWithEnrichments(
    SQLite::Database &db, const QUuid &trackID)
{
    ContextReader reader(db);
    std::optional<Track> track = reader.track(trackID);
    if (!track)
        return std::nullopt;
    // The parts that belong to a listen are not read here, as a track alone has no listen to look
    // them up by.
    return TrackWithEnrichments { *track, reader.enrichments(trackID), reader.sentiment(trackID) };
}

// The `tunestead::` in the calls is needed: inside the struct the bare name would find the member
// function object instead of the coroutine. The initializers must keep the order in which the
// members are declared, and a member left out would be an empty function that throws when called.
RecognitionPersistence RecognitionPersistence::live(PersistenceContext context)
{
    // Each operation copies the context into its own coroutine frame: the client may be gone
    // before the task ends.
    return {
        .saveRecognition
        = [context](MatchedMediaItem item) { return tunestead::saveRecognition(context, std::move(item)); },
        .fetchTrack = [context](QUuid id) { return tunestead::fetchTrack(context, id); },
        .fetchTrackByShazamID
        = [context](QString id) { return tunestead::fetchTrackByShazamID(context, std::move(id)); },
        .fetchTrackWithEnrichments = [context](QUuid id) { return tunestead::fetchTrackWithEnrichments(context, id); },
        .fetchListenWithContext = [context](QUuid id) { return tunestead::fetchListenWithContext(context, id); },
        .fetchRecentListens = [context](int limit) { return tunestead::fetchRecentListens(context, limit); },
        .fetchRecentListensWithContext
        = [context](int limit) { return tunestead::fetchRecentListensWithContext(context, limit); },
        .fetchLastSavedListen = [context] { return tunestead::fetchLastSavedListen(context); },
        .deleteListen = [context](QUuid id) { return tunestead::deleteListen(context, id); },
        .fetchLatestListenDate = [context](QUuid id) { return tunestead::fetchLatestListenDate(context, id); },
        .isDuplicate = [context](QUuid id, double window,
                           QDateTime now) { return tunestead::isDuplicate(context, id, window, std::move(now)); },
        .fetchListenCount = [context] { return tunestead::fetchListenCount(context); },
        .markPublished = [](QUuid id) { return tunestead::markPublished(id); },
        .fetchListenContext
        = [context](ListenEvent listen) { return tunestead::fetchListenContext(context, std::move(listen)); },
    };
}

RecognitionPersistence RecognitionPersistence::liveValue()
{
    // Built at the first call and kept for the life of the program; callers get a copy.
    static const RecognitionPersistence value = live(PersistenceContext::live());
    return value;
}

// Gives a client whose functions stand for calls a test did not provide. The string names the call
// in the reported issue, so it has to follow a renamed member. A new member needs an entry here
// too, or a call to it would fail as an empty function without saying which one it was.
RecognitionPersistence RecognitionPersistence::testValue()
{
    return {
        .saveRecognition = unimplemented<QCoro::Task<RecognitionResult>(MatchedMediaItem)>(
            QStringLiteral("RecognitionPersistence.saveRecognition")),
        .fetchTrack
        = unimplemented<QCoro::Task<std::optional<Track>>(QUuid)>(QStringLiteral("RecognitionPersistence.fetchTrack")),
        .fetchTrackByShazamID = unimplemented<QCoro::Task<std::optional<Track>>(QString)>(
            QStringLiteral("RecognitionPersistence.fetchTrackByShazamID")),
        .fetchTrackWithEnrichments = unimplemented<QCoro::Task<std::optional<TrackWithEnrichments>>(QUuid)>(
            QStringLiteral("RecognitionPersistence.fetchTrackWithEnrichments")),
        .fetchListenWithContext = unimplemented<QCoro::Task<std::optional<TrackWithContext>>(QUuid)>(
            QStringLiteral("RecognitionPersistence.fetchListenWithContext")),
        .fetchRecentListens = unimplemented<QCoro::Task<QList<ListenEvent>>(int)>(
            QStringLiteral("RecognitionPersistence.fetchRecentListens")),
        .fetchRecentListensWithContext = unimplemented<QCoro::Task<QList<TrackWithContext>>(int)>(
            QStringLiteral("RecognitionPersistence.fetchRecentListensWithContext")),
        .fetchLastSavedListen = unimplemented<QCoro::Task<std::optional<ListenEvent>>()>(
            QStringLiteral("RecognitionPersistence.fetchLastSavedListen")),
        .deleteListen = unimplemented<QCoro::Task<void>(QUuid)>(QStringLiteral("RecognitionPersistence.deleteListen")),
        .fetchLatestListenDate = unimplemented<QCoro::Task<std::optional<QDateTime>>(QUuid)>(
            QStringLiteral("RecognitionPersistence.fetchLatestListenDate")),
        .isDuplicate = unimplemented<QCoro::Task<bool>(QUuid, double, QDateTime)>(
            QStringLiteral("RecognitionPersistence.isDuplicate")),
        .fetchListenCount
        = unimplemented<QCoro::Task<int>()>(QStringLiteral("RecognitionPersistence.fetchListenCount")),
        .markPublished
        = unimplemented<QCoro::Task<void>(QUuid)>(QStringLiteral("RecognitionPersistence.markPublished")),
        .fetchListenContext = unimplemented<QCoro::Task<std::optional<TrackWithContext>>(ListenEvent)>(
            QStringLiteral("RecognitionPersistence.fetchListenContext")),
    };
}

} // namespace tunestead
