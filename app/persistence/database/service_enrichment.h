/*
 * Holds one row as a plain value and converts it in both directions. fieldValues() turns the
 * members into FieldValues for writing, and read() rebuilds a record from a RecordReader. Columns,
 * columnNames and fieldValues() list the columns in one shared order, so a position means the same
 * column in all three. The two enumerations travel as raw text, and empty optionals become NULL.
 */
#pragma once

#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/record_reader.h"
#include "app/persistence/database/service_enrichment_status.h"
#include "app/persistence/database/stored_form.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <array>
#include <optional>

namespace tunestead {

/// One service's data about one track (table "service_enrichments"), keyed by track and
/// channel type. Its "channel_id" is a channel kind, not an instance identifier.
struct ServiceEnrichment
{
    QUuid trackID;
    ChannelType channelID = ChannelType::lastfm;
    ServiceEnrichmentStatus status = ServiceEnrichmentStatus::pending;
    std::optional<QUrl> url;
    std::optional<QString> externalID;
    std::optional<qint64> releaseYear;
    std::optional<QString> albumTitle;
    std::optional<QUrl> artworkURL;
    qint64 attempts = 0;
    std::optional<QDateTime> lastAttemptAt;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Numbered from 0 in step with columnNames: albumTitle is 6, columnNames[6] is "album_title",
    // and the seventh entry of fieldValues() is that title.
    enum class Columns
    {
        trackID,
        channelID,
        status,
        url,
        externalID,
        releaseYear,
        albumTitle,
        artworkURL,
        attempts,
        lastAttemptAt,
        createdAt,
        updatedAt,
    };
    static constexpr const char *tableName = "service_enrichments";
    static constexpr const char *recordName = "ServiceEnrichment";
    // A name too many fails to compile, but one too few leaves a null pointer in the last place.
    static constexpr std::array<const char *, 12> columnNames = {
        "track_id",
        "channel_id",
        "status",
        "url",
        "external_id",
        "release_year",
        "album_title",
        "artwork_url",
        "attempts",
        "last_attempt_at",
        "created_at",
        "updated_at",
    };
    static constexpr std::array<Columns, 2> primaryKey = { Columns::trackID, Columns::channelID };

    QList<FieldValue> fieldValues() const
    {
        // The entries share the type FieldValue, so swapping two of them, such as url and
        // artworkURL, still compiles and writes each to the other's column.
        return { trackID, rawValue(channelID), rawValue(status), optionalField(url), optionalField(externalID),
            optionalField(releaseYear), optionalField(albumTitle), optionalField(artworkURL), attempts,
            optionalField(lastAttemptAt), createdAt, updatedAt };
    }

    // Looks fields up by column name, not position, so these names must match columnNames. The
    // optional readers go with the std::optional members.
    static ServiceEnrichment read(const RecordReader &row)
    {
        ServiceEnrichment enrichment;
        enrichment.trackID = row.uuid("track_id");
        enrichment.channelID = row.enumeration<ChannelType>("channel_id");
        enrichment.status = row.enumeration<ServiceEnrichmentStatus>("status");
        enrichment.url = row.optionalUrl("url");
        enrichment.externalID = row.optionalText("external_id");
        enrichment.releaseYear = row.optionalInteger("release_year");
        enrichment.albumTitle = row.optionalText("album_title");
        enrichment.artworkURL = row.optionalUrl("artwork_url");
        enrichment.attempts = row.integer("attempts");
        enrichment.lastAttemptAt = row.optionalDate("last_attempt_at");
        enrichment.createdAt = row.date("created_at");
        enrichment.updatedAt = row.date("updated_at");
        return enrichment;
    }

    // Compares all members, timestamps included, so records differing only in updatedAt are
    // unequal.
    bool operator==(const ServiceEnrichment &) const = default;
};

} // namespace tunestead
