/*
 * Maps a catalog artist to and from a two-column row, writing through fieldValues() and reading
 * back by column name. Columns, columnNames and fieldValues() keep one order.
 */
#pragma once

#include "app/persistence/database/record_reader.h"
#include "app/persistence/database/stored_form.h"

#include <QList>
#include <QString>

#include <array>

namespace tunestead {

/// An artist of the music catalog (table "artists").
struct Artist
{
    QString artistID;
    QString name;

    enum class Columns
    {
        artistID,
        name
    };
    static constexpr const char *tableName = "artists";
    static constexpr const char *recordName = "Artist";
    static constexpr std::array<const char *, 2> columnNames = { "artist_id", "name" };
    static constexpr std::array<Columns, 1> primaryKey = { Columns::artistID };

    QList<FieldValue> fieldValues() const { return { artistID, name }; }
    // Fills the members in declaration order; both are strings, so swapping them would still
    // compile.
    static Artist read(const RecordReader &row) { return { row.text("artist_id"), row.text("name") }; }

    bool operator==(const Artist &) const = default;
};

} // namespace tunestead
