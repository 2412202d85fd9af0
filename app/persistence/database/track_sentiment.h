/*
 * Holds one row of "track_sentiments" together with its mapping to the database. Writing goes
 * through fieldValues() and the static column tables, reading goes through read(), so a new column
 * has to be added to all of them together.
 */
#pragma once

#include "app/persistence/database/record_reader.h"
#include "app/persistence/database/sentiment_value.h"
#include "app/persistence/database/stored_form.h"

#include <QDateTime>
#include <QList>
#include <QUuid>

#include <array>

namespace tunestead {

/// The user's sentiment about a track, at most one per track (table "track_sentiments").
struct TrackSentiment
{
    QUuid trackID;
    SentimentValue sentiment = SentimentValue::liked;
    QDateTime setAt;

    enum class Columns
    {
        trackID,
        sentiment,
        setAt
    };
    static constexpr const char *tableName = "track_sentiments";
    static constexpr const char *recordName = "TrackSentiment";
    // Same order as Columns and as the list fieldValues() returns, which pairs each value with its
    // column by position.
    static constexpr std::array<const char *, 3> columnNames = { "track_id", "sentiment", "set_at" };
    static constexpr std::array<Columns, 1> primaryKey = { Columns::trackID };

    QList<FieldValue> fieldValues() const { return { trackID, rawValue(sentiment), setAt }; }
    static TrackSentiment read(const RecordReader &row)
    {
        // Columns are asked for by name, but the braces fill the members in declaration order.
        return { row.uuid("track_id"), row.enumeration<SentimentValue>("sentiment"), row.date("set_at") };
    }

    bool operator==(const TrackSentiment &) const = default;
};

} // namespace tunestead
