/*
 * Flattens a listen or a track, with its enrichments and sentiment, into one record and writes
 * that record as JSON or as CSV cells. Both from() overloads share fromTrack() for the common
 * fields and then add the identifier and time themselves. toJson() and fromJson() mirror each
 * other, while csvHeaders() and csvFields() must agree column by column when given the same
 * channel list. A new field therefore has to be added to all four, and to fromTrack() if it comes
 * from the track.
 */
#include "app/channels/exportable_track.h"

#include "basics/codable_extensions/json_coding.h"
#include "basics/codable_extensions/json_encoder.h"
#include "kit/async/generators.h"

#include <QJsonObject>

#include <cmath>

namespace tunestead {

namespace {

// An absent value leaves the key out altogether; no null is written.
template<typename T> void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    if (value)
        object.insert(key, JsonCoding<T>::encode(*value));
}

// Being no template, this overload wins over the one above for URLs, so they are written
// percent-encoded: a space in a path becomes %20.
void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<QUrl> &value)
{
    if (value)
        object.insert(key, value->toString(QUrl::FullyEncoded));
}

// Uses the same encoding as the JSON overload for URLs, so a URL reads the same in a CSV cell as
// in JSON.
std::optional<QString> absoluteText(const std::optional<QUrl> &url)
{
    if (!url)
        return std::nullopt;
    return url->toString(QUrl::FullyEncoded);
}

QString internetDate(const QDateTime &date)
{
    // The conversion to UTC must come first because the Z is appended as plain text. The format
    // has no fraction, so 12:34:56.789 UTC gives 12:34:56Z.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// A duration that is not finite or does not fit has no whole-second value and is left out.
std::optional<qint64> wholeSeconds(const std::optional<double> &duration)
{
    if (!duration || !std::isfinite(*duration))
        return std::nullopt;
    // Cuts towards zero and does not round: 215.9 gives 215, and 59.99 gives 59.
    const double truncated = std::trunc(*duration);
    // The bounds lie just inside the range of qint64; converting a double beyond that range would
    // be undefined behaviour.
    if (truncated < -9.2e18 || truncated > 9.2e18)
        return std::nullopt;
    return qint64(truncated);
}

std::optional<QUrl> decodeUrl(const QJsonObject &object, const QString &key)
{
    const std::optional<QString> text = decodeValue<std::optional<QString>>(object, key);
    if (!text)
        return std::nullopt;
    // Text that is no valid URL does not throw here: the optional is set but holds an invalid
    // QUrl. Only a missing value gives none.
    return QUrl(*text, QUrl::StrictMode);
}

QJsonObject requireObject(const QJsonValue &json)
{
    // toObject() alone would turn any other kind of value into an empty object, which a reader
    // with only optional keys would accept as an empty entry.
    if (!json.isObject())
        detail::throwTypeMismatch("an object", json);
    return json.toObject();
}

// Leaves id and recognizedAt for the caller to set, since they differ between a listen and a bare
// track. explicitContent stays unset.
ExportableTrack fromTrack(const Track &track, const QMap<ChannelType, ServiceEnrichment> &enrichments,
    const std::optional<TrackSentiment> &sentiment, const QList<ChannelType> &channels)
{
    ExportableTrack record;
    record.shazamID = track.shazamID;
    record.title = track.title;
    record.artist = track.artist;
    record.artworkURL = track.artworkURL;
    record.isrc = track.isrc;
    if (track.genre)
        record.genres = { *track.genre };
    record.durationSeconds = wholeSeconds(track.duration);
    record.appleMusicID = track.appleMusicID;
    record.appleMusicURL = track.appleMusicURL;
    if (const std::optional<int> year = TrackWithEnrichments::releaseYearOf(track))
        record.releaseYear = *year;
    // Looks at all enrichments, not just those of the listed channels, so the album title does not
    // depend on which channels are exported.
    record.albumTitle = TrackWithEnrichments::albumTitleOf(track, enrichments);
    // The presence of a sentiment decides; its value is not read.
    record.isLiked = sentiment.has_value();
    record.enrichments = ExportableTrack::enrichmentExports(enrichments, channels);
    return record;
}

} // namespace

ServiceEnrichmentExport ServiceEnrichmentExport::from(const ServiceEnrichment &enrichment)
{
    // Filled by position, so the order must follow the members of ServiceEnrichmentExport. A row
    // that has no data yet gives an export with every field absent, written as {}.
    return { absoluteText(enrichment.url), enrichment.externalID, enrichment.releaseYear, enrichment.albumTitle,
        absoluteText(enrichment.artworkURL) };
}

QJsonValue ServiceEnrichmentExport::toJson() const
{
    QJsonObject object;
    insertIfPresent(object, QStringLiteral("url"), url);
    insertIfPresent(object, QStringLiteral("id"), id);
    insertIfPresent(object, QStringLiteral("releaseYear"), releaseYear);
    insertIfPresent(object, QStringLiteral("albumTitle"), albumTitle);
    insertIfPresent(object, QStringLiteral("artworkURL"), artworkURL);
    return object;
}

// The two URLs stay text here and are not parsed, unlike the record's own artworkURL and
// appleMusicURL.
ServiceEnrichmentExport ServiceEnrichmentExport::fromJson(const QJsonValue &json)
{
    const QJsonObject object = requireObject(json);
    ServiceEnrichmentExport result;
    result.url = decodeValue<std::optional<QString>>(object, QStringLiteral("url"));
    result.id = decodeValue<std::optional<QString>>(object, QStringLiteral("id"));
    result.releaseYear = decodeValue<std::optional<qint64>>(object, QStringLiteral("releaseYear"));
    result.albumTitle = decodeValue<std::optional<QString>>(object, QStringLiteral("albumTitle"));
    result.artworkURL = decodeValue<std::optional<QString>>(object, QStringLiteral("artworkURL"));
    return result;
}

ExportableTrack ExportableTrack::from(const TrackWithContext &context, const QList<ChannelType> &enrichmentChannels)
{
    ExportableTrack record = fromTrack(context.track, context.enrichments, context.sentiment, enrichmentChannels);
    // Two listens of one track thus give two records with different identifiers.
    record.id = context.listen.id;
    record.recognizedAt = context.listen.recognizedAt;
    return record;
}

ExportableTrack ExportableTrack::from(const TrackWithEnrichments &track, const QList<ChannelType> &enrichmentChannels)
{
    ExportableTrack record = fromTrack(track.track, track.enrichments, track.sentiment, enrichmentChannels);
    record.id = track.track.id;
    record.recognizedAt = track.track.firstHeardAt;
    return record;
}

QMap<QString, ServiceEnrichmentExport> ExportableTrack::enrichmentExports(
    const QMap<ChannelType, ServiceEnrichment> &enrichments, const QList<ChannelType> &channels)
{
    // The map is ordered by raw value, so the order of the channel list does not show in the
    // result, and a type listed twice still gives one entry.
    QMap<QString, ServiceEnrichmentExport> exports;
    for (ChannelType type : channels) {
        const auto found = enrichments.constFind(type);
        // Tells a type without an enrichment, which is left out, from one whose enrichment is
        // empty, which gets an entry.
        if (found != enrichments.constEnd())
            exports.insert(rawValue(type), ServiceEnrichmentExport::from(*found));
    }
    return exports;
}

// The keys inserted without a condition are the ones fromJson() demands, so an empty genre list or
// enrichment map must still be written.
QJsonValue ExportableTrack::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), uuidString(id));
    insertIfPresent(object, QStringLiteral("shazamID"), shazamID);
    object.insert(QStringLiteral("recognizedAt"), internetDate(recognizedAt));
    insertIfPresent(object, QStringLiteral("title"), title);
    insertIfPresent(object, QStringLiteral("artist"), artist);
    insertIfPresent(object, QStringLiteral("artworkURL"), artworkURL);
    insertIfPresent(object, QStringLiteral("isrc"), isrc);
    object.insert(QStringLiteral("genres"), JsonCoding<QList<QString>>::encode(genres));
    insertIfPresent(object, QStringLiteral("explicitContent"), explicitContent);
    insertIfPresent(object, QStringLiteral("durationSeconds"), durationSeconds);
    insertIfPresent(object, QStringLiteral("appleMusicID"), appleMusicID);
    insertIfPresent(object, QStringLiteral("appleMusicURL"), appleMusicURL);
    insertIfPresent(object, QStringLiteral("releaseYear"), releaseYear);
    insertIfPresent(object, QStringLiteral("albumTitle"), albumTitle);
    object.insert(QStringLiteral("isLiked"), isLiked);
    object.insert(
        QStringLiteral("enrichments"), JsonCoding<QMap<QString, ServiceEnrichmentExport>>::encode(enrichments));
    return object;
}

ExportableTrack ExportableTrack::fromJson(const QJsonValue &json)
{
    const QJsonObject object = requireObject(json);
    ExportableTrack record;
    const QString idText = decodeValue<QString>(object, QStringLiteral("id"));
    record.id = QUuid::fromString(idText);
    // QUuid::fromString() reports malformed text by returning the null UUID, so a null UUID
    // written out in full is refused as well.
    if (record.id.isNull())
        throw JsonDecodingError(QStringLiteral("The value for the key \"id\" is not a UUID."));
    const QString dateText = decodeValue<QString>(object, QStringLiteral("recognizedAt"));
    record.recognizedAt = QDateTime::fromString(dateText, Qt::ISODate);
    if (!record.recognizedAt.isValid())
        throw JsonDecodingError(QStringLiteral("The value for the key \"recognizedAt\" is not a date."));
    // Text with an offset is accepted and moved to UTC: 13:34:56+01:00 becomes 12:34:56Z.
    record.recognizedAt = record.recognizedAt.toUTC();
    record.shazamID = decodeValue<std::optional<QString>>(object, QStringLiteral("shazamID"));
    record.title = decodeValue<std::optional<QString>>(object, QStringLiteral("title"));
    record.artist = decodeValue<std::optional<QString>>(object, QStringLiteral("artist"));
    record.artworkURL = decodeUrl(object, QStringLiteral("artworkURL"));
    record.isrc = decodeValue<std::optional<QString>>(object, QStringLiteral("isrc"));
    record.genres = decodeValue<QList<QString>>(object, QStringLiteral("genres"));
    record.explicitContent = decodeValue<std::optional<bool>>(object, QStringLiteral("explicitContent"));
    record.durationSeconds = decodeValue<std::optional<qint64>>(object, QStringLiteral("durationSeconds"));
    record.appleMusicID = decodeValue<std::optional<QString>>(object, QStringLiteral("appleMusicID"));
    record.appleMusicURL = decodeUrl(object, QStringLiteral("appleMusicURL"));
    record.releaseYear = decodeValue<std::optional<qint64>>(object, QStringLiteral("releaseYear"));
    record.albumTitle = decodeValue<std::optional<QString>>(object, QStringLiteral("albumTitle"));
    record.isLiked = decodeValue<bool>(object, QStringLiteral("isLiked"));
    record.enrichments = decodeValue<QMap<QString, ServiceEnrichmentExport>>(object, QStringLiteral("enrichments"));
    return record;
}

// Without prettyPrinted the text stays on one line, and it carries no line ending of its own.
// Sorted keys make equal records give equal bytes.
QByteArray ExportableTrack::jsonLine() const
{
    JsonEncoder encoder;
    encoder.outputFormatting
        = JsonEncoder::OutputFormat::sortedKeys | JsonEncoder::OutputFormat::withoutEscapingSlashes;
    return encoder.encode(*this);
}

QStringList ExportableTrack::csvHeaders(const QList<ChannelType> &enrichmentChannels)
{
    QStringList headers { QStringLiteral("id"), QStringLiteral("shazamID"), QStringLiteral("recognizedAt"),
        QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("artworkURL"), QStringLiteral("isrc"),
        QStringLiteral("genres"), QStringLiteral("explicitContent"), QStringLiteral("durationSeconds"),
        QStringLiteral("appleMusicID"), QStringLiteral("appleMusicURL"), QStringLiteral("releaseYear"),
        QStringLiteral("albumTitle"), QStringLiteral("isLiked") };
    // Columns follow the list as given, repeats included: four types make 15 + 4 * 5 = 35 columns,
    // with names such as lastfmURL and lastfmID.
    for (ChannelType type : enrichmentChannels) {
        const QString raw = rawValue(type);
        headers << raw + QStringLiteral("URL") << raw + QStringLiteral("ID") << raw + QStringLiteral("ReleaseYear")
                << raw + QStringLiteral("AlbumTitle") << raw + QStringLiteral("ArtworkURL");
    }
    return headers;
}

// Cells are returned raw; a comma or quote in a title is not escaped here.
QStringList ExportableTrack::csvFields(const QList<ChannelType> &enrichmentChannels) const
{
    const auto text = [](const std::optional<QString> &value) { return value.value_or(QString()); };
    const auto number = [](const std::optional<qint64> &value) { return value ? QString::number(*value) : QString(); };
    const auto truth = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };

    // The order must match the fixed names in csvHeaders(). An unknown explicitContent gives an
    // empty cell, not "false".
    QStringList cells { uuidString(id), text(shazamID), internetDate(recognizedAt), text(title), text(artist),
        text(absoluteText(artworkURL)), text(isrc), genres.join(QStringLiteral("; ")),
        explicitContent ? truth(*explicitContent) : QString(), number(durationSeconds), text(appleMusicID),
        text(absoluteText(appleMusicURL)), number(releaseYear), text(albumTitle), truth(isLiked) };
    for (ChannelType type : enrichmentChannels) {
        // value() gives a default export for a missing type, and its five empty cells keep later
        // columns aligned. In CSV, a missing entry and an empty one therefore look the same, while
        // JSON keeps them apart.
        const ServiceEnrichmentExport entry = enrichments.value(rawValue(type));
        cells << text(entry.url) << text(entry.id) << number(entry.releaseYear) << text(entry.albumTitle)
              << text(entry.artworkURL);
    }
    return cells;
}

QByteArray ExportableTrack::prettyJson() const
{
    JsonEncoder encoder;
    encoder.outputFormatting = JsonEncoder::OutputFormat::prettyPrinted | JsonEncoder::OutputFormat::sortedKeys
        | JsonEncoder::OutputFormat::withoutEscapingSlashes;
    return encoder.encode(*this);
}

} // namespace tunestead
