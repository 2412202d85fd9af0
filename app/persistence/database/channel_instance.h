/*
 * Maps a configured channel to and from its database row. fieldValues() flattens the identifier
 * and the type to their raw texts, and read() rebuilds them by column name. Columns, columnNames
 * and fieldValues() list the seven columns in the same order, so a new column needs the same place
 * in each, plus a line in read().
 */
#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/record_reader.h"
#include "app/persistence/database/stored_form.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>

namespace tunestead {

/// One configured channel (table "channel_instances").
struct ChannelInstance
{
    ChannelInstanceID instanceID;
    // Only a starting value; read() replaces it with the stored type.
    ChannelType channelType = ChannelType::lastfm;
    QString displayName;
    bool isEnabled = false;
    /// The instance's options; Boolean options hold "true" or "false".
    TextMap config;
    /// Position in the user's order; lists are read in ascending order.
    qint64 sortOrder = 0;
    QDateTime createdAt;

    const ChannelInstanceID &id() const { return instanceID; }

    enum class Columns
    {
        instanceID,
        channelType,
        displayName,
        isEnabled,
        config,
        sortOrder,
        createdAt
    };
    static constexpr const char *tableName = "channel_instances";
    static constexpr const char *recordName = "ChannelInstance";
    static constexpr std::array<const char *, 7> columnNames = {
        "instance_id",
        "channel_type",
        "display_name",
        "is_enabled",
        "config",
        "sort_order",
        "created_at",
    };
    static constexpr std::array<Columns, 1> primaryKey = { Columns::instanceID };

    QList<FieldValue> fieldValues() const
    {
        // For a ListenBrainz-compatible channel the first two values could be "lbCompatible:07be"
        // and "lbCompatible".
        return { instanceID.rawValue, rawValue(channelType), displayName, isEnabled, config, sortOrder, createdAt };
    }

    /// `config` is optional on reading: an absent column or NULL gives an empty map.
    static ChannelInstance read(const RecordReader &row)
    {
        ChannelInstance instance;
        instance.instanceID = ChannelInstanceID(row.text("instance_id"));
        // The type comes from its own column and is not compared with the type that instanceID
        // names.
        instance.channelType = row.enumeration<ChannelType>("channel_type");
        instance.displayName = row.text("display_name");
        instance.isEnabled = row.boolean("is_enabled");
        instance.sortOrder = row.integer("sort_order");
        instance.createdAt = row.date("created_at");
        instance.config = row.optionalTextMap("config").value_or(TextMap());
        return instance;
    }

    // Compares every field, so two copies that differ only in sortOrder are unequal.
    bool operator==(const ChannelInstance &) const = default;
};

} // namespace tunestead
