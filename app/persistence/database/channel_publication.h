#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/record_reader.h"
#include "app/persistence/database/stored_form.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace tunestead {

/// A listen delivered to a channel instance, as the channel reports it; at most one per listen
/// and instance (table "channel_publications").
struct ChannelPublication
{
    QUuid id;
    QUuid listenID;
    ChannelInstanceID channelID;
    QDateTime publishedAt;
    /// The service's identifier of the delivered item.
    std::optional<QString> externalID;
    /// Further data in a form chosen by the channel that stored it.
    std::optional<QString> externalMetadata;

    enum class Columns
    {
        id,
        listenID,
        channelID,
        publishedAt,
        externalID,
        externalMetadata
    };
    static constexpr const char *tableName = "channel_publications";
    static constexpr const char *recordName = "ChannelPublication";
    static constexpr std::array<const char *, 6> columnNames = {
        "id",
        "listen_id",
        "channel_id",
        "published_at",
        "external_id",
        "external_metadata",
    };
    static constexpr std::array<Columns, 1> primaryKey = { Columns::id };

    QList<FieldValue> fieldValues() const
    {
        return { id, listenID, channelID.rawValue, publishedAt, optionalField(externalID),
            optionalField(externalMetadata) };
    }

    static ChannelPublication read(const RecordReader &row)
    {
        ChannelPublication publication;
        publication.id = row.uuid("id");
        publication.listenID = row.uuid("listen_id");
        publication.channelID = ChannelInstanceID(row.text("channel_id"));
        publication.publishedAt = row.date("published_at");
        publication.externalID = row.optionalText("external_id");
        publication.externalMetadata = row.optionalText("external_metadata");
        return publication;
    }

    bool operator==(const ChannelPublication &) const = default;
};

} // namespace tunestead
