/*
 * Describes one row of "tracks" as a plain value together with the metadata that maps it to SQL.
 * Columns, columnNames and fieldValues() run in parallel, so a new field needs an entry at the
 * same position in all three, plus a line in read().
 */
#pragma once

#include "app/persistence/database/record_reader.h"
#include "app/persistence/database/stored_form.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <array>
#include <optional>

namespace tunestead {

/// A recognized song (table "tracks").
struct Track
{
    QUuid id;
    /// The recognition service's identifier; a new recognition is matched to a track by it.
    std::optional<QString> shazamID;
    std::optional<QString> isrc;
    QString title;
    QString artist;
    std::optional<QString> genre;
    std::optional<QUrl> artworkURL;
    std::optional<QString> appleMusicID;
    std::optional<QUrl> appleMusicURL;
    /// Seconds.
    std::optional<double> duration;
    std::optional<QString> albumTitle;
    /// Any text; the catalog enrichment writes "yyyy-MM-dd".
    std::optional<QString> firstReleaseDate;
    std::optional<QDateTime> baselineEnrichedAt;
    QDateTime firstHeardAt;

    // Enumerators count from 0 in the order of columnNames: Columns::title is 3 and columnNames[3]
    // is "title".
    enum class Columns
    {
        id,
        shazamID,
        isrc,
        title,
        artist,
        genre,
        artworkURL,
        appleMusicID,
        appleMusicURL,
        duration,
        albumTitle,
        firstReleaseDate,
        baselineEnrichedAt,
        firstHeardAt,
    };
    static constexpr const char *tableName = "tracks";
    static constexpr const char *recordName = "Track";
    // The array size is written out, so a fifteenth name does not compile until the 14 is raised.
    static constexpr std::array<const char *, 14> columnNames = {
        "id",
        "shazam_id",
        "isrc",
        "title",
        "artist",
        "genre",
        "artwork_url",
        "apple_music_id",
        "apple_music_url",
        "duration",
        "album_title",
        "first_release_date",
        "baseline_enriched_at",
        "first_heard_at",
    };
    static constexpr std::array<Columns, 1> primaryKey = { Columns::id };

    QList<FieldValue> fieldValues() const;
    static Track read(const RecordReader &row);

    // Compares each data member, so two tracks with the same id but different genres are unequal.
    bool operator==(const Track &) const = default;
};

} // namespace tunestead
