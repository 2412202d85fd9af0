/*
 * Reads and writes the catalog baseline in the track database through four coroutines, which
 * live() wraps as replaceable functions. A null baseline_enriched_at is what puts a track in the
 * backlog, and both write operations fill it, so either one takes the track out again. Each
 * operation waits for the database first and then hands it a single job, so the statements in a
 * job belong together.
 */
#include "app/channels/enrichment/music_kit_baseline_persistence.h"

#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database.h"
#include "kit/deps/unimplemented.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace tunestead {

namespace {

// Free coroutines: each frame keeps its own copy of the context while the access runs.
QCoro::Task<QList<QUuid>> fetchUnenrichedTrackIDs(PersistenceContext context)
{
    const std::shared_ptr<TrackDatabase> database = co_await context.database();
    const auto job = [](SQLite::Database &db) {
        // The service appends these in order, so sorting by the latest first_heard_at means recent
        // tracks are looked up before old ones.
        SQLite::Statement query(db, "SELECT id FROM tracks WHERE baseline_enriched_at IS NULL ORDER BY first_heard_at DESC");
        QList<QUuid> result;
        while (query.executeStep())
            result.append(StoredForm::readUuid(StoredForm::columnValue(query.getColumn(0))));
        return result;
    };
    QList<QUuid> ids = co_await database->read(job);
    co_return ids;
}

QCoro::Task<std::optional<Track>> fetchTrack(PersistenceContext context, QUuid trackID)
{
    const std::shared_ptr<TrackDatabase> database = co_await context.database();
    const auto job = [trackID](SQLite::Database &db) { return records::fetchByKey<Track>(db, { trackID }); };
    std::optional<Track> track = co_await database->read(job);
    co_return track;
}

QCoro::Task<void> updateMusicKitBaseline(PersistenceContext context, QUuid trackID, MusicKitBaselineResult result)
{
    // The day as written in the proleptic Gregorian calendar, like the catalog's own dates.
    const FieldValue releaseDate = result.releaseDate ? FieldValue(result.releaseDate->toString(Qt::ISODate)) : FieldValue();
    const FieldValue albumTitle = optionalField(result.albumTitle);
    const DateGenerator date = context.date;
    const std::shared_ptr<TrackDatabase> database = co_await context.database();
    // Captures copies, so the job does not depend on the coroutine's locals. date() is called
    // inside it, which makes the stored time that of the write and not of the request.
    const auto job = [=](SQLite::Database &db) {
        // A hit without album or date keeps what the track has: the catalog knowing less
        // than an earlier source is no reason to forget it.
        SQLite::Statement track(db,
            "UPDATE tracks SET album_title = COALESCE(?, album_title), "
            "first_release_date = COALESCE(?, first_release_date), baseline_enriched_at = ? WHERE id = ?");
        // An absent value is bound as NULL, and COALESCE then picks the stored column. With no
        // album and the date 2019-05-03, the album title stays and the release date becomes
        // 2019-05-03.
        records::bindAll(track, { albumTitle, releaseDate, date(), trackID });
        track.exec();

        // Here the stored value wins, the reverse of album and date: a track with 201.0 seconds
        // keeps it when the catalog says 203.5, and only a NULL duration is filled.
        if (result.duration) {
            SQLite::Statement duration(db, "UPDATE tracks SET duration = ? WHERE id = ? AND duration IS NULL");
            records::bindAll(duration, { *result.duration, trackID });
            duration.exec();
        }

        // A list with entries replaces the track's links completely, while an empty one leaves
        // them alone, so a hit without artists does not erase known ones.
        if (!result.artists.isEmpty()) {
            SQLite::Statement clear(db, "DELETE FROM track_artists WHERE track_id = ?");
            records::bindAll(clear, { trackID });
            clear.exec();
            // The artist row is written before the link that refers to it. For a known identifier
            // the name is updated, which shows on every track linked to that artist.
            SQLite::Statement artist(db,
                "INSERT INTO artists (artist_id, name) VALUES (?, ?) "
                "ON CONFLICT (artist_id) DO UPDATE SET name = excluded.name");
            // OR IGNORE skips a link that would break a uniqueness constraint, such as an artist
            // listed twice, where a plain INSERT would fail the whole job.
            SQLite::Statement link(db, "INSERT OR IGNORE INTO track_artists (track_id, artist_id) VALUES (?, ?)");
            for (const MusicKitBaselineResult::ArtistInfo &info : result.artists) {
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so both prepared statements are reset on each pass. Clearing the bindings keeps
                // values of the previous artist from carrying over.
                artist.reset();
                artist.clearBindings();
                records::bindAll(artist, { info.id, info.name });
                artist.exec();
                link.reset();
                link.clearBindings();
                records::bindAll(link, { trackID, info.id });
                link.exec();
            }
        }
    };
    co_await database->write(job);
}

QCoro::Task<void> markBaselineEnriched(PersistenceContext context, QUuid trackID)
{
    const DateGenerator date = context.date;
    const std::shared_ptr<TrackDatabase> database = co_await context.database();
    const auto job = [=](SQLite::Database &db) {
        // Touches only the time column. An identifier without a row updates nothing and raises no
        // error.
        SQLite::Statement track(db, "UPDATE tracks SET baseline_enriched_at = ? WHERE id = ?");
        records::bindAll(track, { date(), trackID });
        track.exec();
    };
    co_await database->write(job);
}

} // namespace

MusicKitBaselinePersistence MusicKitBaselinePersistence::live(PersistenceContext context)
{
    // The namespace qualification is needed: inside this member function the fields of the same
    // names would hide the free coroutines. Each closure keeps its own copy of the context, so the
    // functions stay usable after live() returns.
    return {
        .fetchUnenrichedTrackIDs = [context] { return tunestead::fetchUnenrichedTrackIDs(context); },
        .fetchTrack = [context](QUuid trackID) { return tunestead::fetchTrack(context, trackID); },
        .updateMusicKitBaseline = [context](QUuid trackID, MusicKitBaselineResult result) {
            return tunestead::updateMusicKitBaseline(context, trackID, std::move(result));
        },
        .markBaselineEnriched = [context](QUuid trackID) { return tunestead::markBaselineEnriched(context, trackID); },
    };
}

MusicKitBaselinePersistence MusicKitBaselinePersistence::liveValue()
{
    return live(PersistenceContext::live());
}

MusicKitBaselinePersistence MusicKitBaselinePersistence::testValue()
{
    // Each operation gets its own name, so a test that reaches one it did not replace can tell
    // which it was.
    return {
        .fetchUnenrichedTrackIDs
        = unimplemented<QCoro::Task<QList<QUuid>>()>(QStringLiteral("MusicKitBaselinePersistence.fetchUnenrichedTrackIDs")),
        .fetchTrack = unimplemented<QCoro::Task<std::optional<Track>>(QUuid)>(
            QStringLiteral("MusicKitBaselinePersistence.fetchTrack")),
        .updateMusicKitBaseline = unimplemented<QCoro::Task<void>(QUuid, MusicKitBaselineResult)>(
            QStringLiteral("MusicKitBaselinePersistence.updateMusicKitBaseline")),
        .markBaselineEnriched = unimplemented<QCoro::Task<void>(QUuid)>(
            QStringLiteral("MusicKitBaselinePersistence.markBaselineEnriched")),
    };
}

} // namespace tunestead
