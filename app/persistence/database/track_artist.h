/*
 * Maps one row of the link table between tracks and artists to a pair of keys, with the column
 * metadata and both conversions inline. The enumerators, columnNames, the members and
 * fieldValues() share one order, track first.
 */
#pragma once

#include "app/persistence/database/record_reader.h"
#include "app/persistence/database/stored_form.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <array>

namespace tunestead {

/// Links a track to one of its catalog artists (table "track_artists").
struct TrackArtist
{
    QUuid trackID;
    QString artistID;

    enum class Columns
    {
        trackID,
        artistID
    };
    static constexpr const char *tableName = "track_artists";
    static constexpr const char *recordName = "TrackArtist";
    static constexpr std::array<const char *, 2> columnNames = { "track_id", "artist_id" };
    // Both columns form the key, so a track may have several artists but each pair only once.
    static constexpr std::array<Columns, 2> primaryKey = { Columns::trackID, Columns::artistID };

    QList<FieldValue> fieldValues() const { return { trackID, artistID }; }
    static TrackArtist read(const RecordReader &row) { return { row.uuid("track_id"), row.text("artist_id") }; }

    bool operator==(const TrackArtist &) const = default;
};

} // namespace tunestead
