#pragma once

#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/service_enrichment.h"
#include "app/persistence/database/track_with_context.h"
#include "app/persistence/database/track_with_enrichments.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace tunestead {

/// One service's enrichment of a track as it is exported.
struct ServiceEnrichmentExport
{
    std::optional<QString> url;
    std::optional<QString> id;
    std::optional<qint64> releaseYear;
    std::optional<QString> albumTitle;
    std::optional<QString> artworkURL;

    /// Field by field, whatever the enrichment's status.
    static ServiceEnrichmentExport from(const ServiceEnrichment &enrichment);

    /// Absent fields are left out.
    QJsonValue toJson() const;
    /// Every key is optional; throws JsonDecodingError for a value of the wrong kind.
    static ServiceEnrichmentExport fromJson(const QJsonValue &json);

    bool operator==(const ServiceEnrichmentExport &) const = default;
};

/// The flat form in which a listen, or a track, leaves the application as data: the Files
/// channel writes it as a JSON line and a CSV row, the Shortcuts channel hands it to workflows.
struct ExportableTrack
{
    /// The listen's identifier (the track's for a record built from a track).
    QUuid id;
    std::optional<QString> shazamID;
    /// The listen's recognition time (the track's first-heard time for a record built from a track).
    QDateTime recognizedAt;
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QUrl> artworkURL;
    std::optional<QString> isrc;
    /// The track's genre, or empty.
    QStringList genres;
    /// Never known here.
    std::optional<bool> explicitContent;
    /// Whole seconds, the fraction cut off.
    std::optional<qint64> durationSeconds;
    std::optional<QString> appleMusicID;
    std::optional<QUrl> appleMusicURL;
    std::optional<qint64> releaseYear;
    std::optional<QString> albumTitle;
    bool isLiked = false;
    /// Keyed by channel-type raw value.
    QMap<QString, ServiceEnrichmentExport> enrichments;

    /// From a listen; `enrichmentChannels` are the channel types whose enrichment is active.
    static ExportableTrack from(const TrackWithContext &context, const QList<ChannelType> &enrichmentChannels);
    /// From a track without a listen.
    static ExportableTrack from(const TrackWithEnrichments &track, const QList<ChannelType> &enrichmentChannels);
    /// The entries of the listed types that have an enrichment, in list order; others are left out.
    static QMap<QString, ServiceEnrichmentExport> enrichmentExports(
        const QMap<ChannelType, ServiceEnrichment> &enrichments, const QList<ChannelType> &channels);

    /// The JSON object: absent optional fields are left out; `id` in upper case with hyphens,
    /// `recognizedAt` as an internet date-time in UTC with whole seconds.
    QJsonValue toJson() const;
    /// Requires id, recognizedAt, genres, isLiked and enrichments; throws JsonDecodingError.
    static ExportableTrack fromJson(const QJsonValue &json);

    /// One line of JSON with sorted keys and unescaped slashes, as the Files channel writes it.
    QByteArray jsonLine() const;
    /// The same, indented, as the Shortcuts channel hands it to a workflow.
    QByteArray prettyJson() const;

    /// The CSV header: the 15 fixed fields, then five columns per listed type, named from its raw
    /// value r: rURL, rID, rReleaseYear, rAlbumTitle, rArtworkURL.
    static QStringList csvHeaders(const QList<ChannelType> &enrichmentChannels);
    /// The record's cells under `csvHeaders(enrichmentChannels)`: absent values are empty, genres
    /// joined with "; ", truth values "true" or "false"; a type without an entry gives five empty
    /// cells.
    QStringList csvFields(const QList<ChannelType> &enrichmentChannels) const;

    bool operator==(const ExportableTrack &) const = default;
};

} // namespace tunestead
