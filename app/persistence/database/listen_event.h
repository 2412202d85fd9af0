/*
 * Maps one row of the "listens" table to a value and back: `read` picks the fields out by column
 * name, while `fieldValues` hands them over by position.
 */
#pragma once

#include "app/persistence/database/record_reader.h"
#include "app/persistence/database/stored_form.h"

#include <QDateTime>
#include <QList>
#include <QUuid>

#include <array>

namespace tunestead {

/// One confirmed hearing of a track (table "listens").
struct ListenEvent
{
    QUuid id;
    QUuid trackID;
    QDateTime recognizedAt;

    enum class Columns
    {
        id,
        trackID,
        recognizedAt
    };
    static constexpr const char *tableName = "listens";
    static constexpr const char *recordName = "ListenEvent";
    static constexpr std::array<const char *, 3> columnNames = { "id", "track_id", "recognized_at" };
    static constexpr std::array<Columns, 1> primaryKey = { Columns::id };

    // The values carry no names, so their order has to stay that of `columnNames` and `Columns`:
    // id, track_id, recognized_at.
    QList<FieldValue> fieldValues() const { return { id, trackID, recognizedAt }; }
    static ListenEvent read(const RecordReader &row)
    {
        return { row.uuid("id"), row.uuid("track_id"), row.date("recognized_at") };
    }

    bool operator==(const ListenEvent &) const = default;
};

} // namespace tunestead
