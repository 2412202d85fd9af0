/*
 * Maps the delivery state of a listen for a channel instance to and from its database row. A
 * default entry is pending, with no attempts, no attempt time and no error. fieldValues() and
 * read() convert the channel identifier and the status between their types and stored texts.
 * Columns, columnNames and fieldValues() share one order, which a new column must keep.
 */
#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/outbox_status.h"
#include "app/persistence/database/record_reader.h"
#include "app/persistence/database/stored_form.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace tunestead {

/// One delivery of one listen to one channel instance (table "channel_outbox").
struct ChannelOutbox
{
    QUuid id;
    QUuid listenID;
    ChannelInstanceID channelID;
    OutboxStatus status = OutboxStatus::pending;
    qint64 attempts = 0;
    std::optional<QDateTime> lastAttemptAt;
    std::optional<QString> errorMessage;

    enum class Columns
    {
        id,
        listenID,
        channelID,
        status,
        attempts,
        lastAttemptAt,
        errorMessage
    };
    static constexpr const char *tableName = "channel_outbox";
    static constexpr const char *recordName = "ChannelOutbox";
    static constexpr std::array<const char *, 7> columnNames = {
        "id",
        "listen_id",
        "channel_id",
        "status",
        "attempts",
        "last_attempt_at",
        "error_message",
    };
    // The key is the entry's own id, not the pair of listen and channel.
    static constexpr std::array<Columns, 1> primaryKey = { Columns::id };

    QList<FieldValue> fieldValues() const
    {
        // The status is written as its raw text, such as "inFlight", so renaming a raw value would
        // leave stored rows with the old text.
        return { id, listenID, channelID.rawValue, rawValue(status), attempts, optionalField(lastAttemptAt),
            optionalField(errorMessage) };
    }

    static ChannelOutbox read(const RecordReader &row)
    {
        ChannelOutbox entry;
        entry.id = row.uuid("id");
        entry.listenID = row.uuid("listen_id");
        entry.channelID = ChannelInstanceID(row.text("channel_id"));
        entry.status = row.enumeration<OutboxStatus>("status");
        entry.attempts = row.integer("attempts");
        // The time and the error stay optional on reading, unlike the fields above, which use the
        // plain readers.
        entry.lastAttemptAt = row.optionalDate("last_attempt_at");
        entry.errorMessage = row.optionalText("error_message");
        return entry;
    }

    bool operator==(const ChannelOutbox &) const = default;
};

} // namespace tunestead
