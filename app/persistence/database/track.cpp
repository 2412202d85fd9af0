/*
 * Converts a Track to and from its database row. Writing goes by position: fieldValues() lists 14
 * values in the order of Track::columnNames. Reading goes by column name, so a renamed column must
 * change in both places.
 */
#include "app/persistence/database/track.h"

namespace tunestead {

QList<FieldValue> Track::fieldValues() const
{
    // Moving one entry here without moving its column name would pair values with the wrong
    // columns.
    return {
        id,
        optionalField(shazamID),
        optionalField(isrc),
        title,
        artist,
        optionalField(genre),
        optionalField(artworkURL),
        optionalField(appleMusicID),
        optionalField(appleMusicURL),
        optionalField(duration),
        optionalField(albumTitle),
        optionalField(firstReleaseDate),
        optionalField(baselineEnrichedAt),
        firstHeardAt,
    };
}

Track Track::read(const RecordReader &row)
{
    Track track;
    track.id = row.uuid("id");
    track.shazamID = row.optionalText("shazam_id");
    track.isrc = row.optionalText("isrc");
    track.title = row.text("title");
    track.artist = row.text("artist");
    track.genre = row.optionalText("genre");
    track.artworkURL = row.optionalUrl("artwork_url");
    track.appleMusicID = row.optionalText("apple_music_id");
    track.appleMusicURL = row.optionalUrl("apple_music_url");
    track.duration = row.optionalReal("duration");
    track.albumTitle = row.optionalText("album_title");
    track.firstReleaseDate = row.optionalText("first_release_date");
    track.baselineEnrichedAt = row.optionalDate("baseline_enriched_at");
    // Read as required, like id, title and artist; the other ten columns may be NULL.
    track.firstHeardAt = row.date("first_heard_at");
    return track;
}

} // namespace tunestead
