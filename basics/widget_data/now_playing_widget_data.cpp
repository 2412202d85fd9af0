/*
 * Turns the record into its stored JSON and back. toJson() writes what fromJson() reads, and the
 * date passes through a pair of opposite conversions, so a change to a key or a unit has to be
 * made on both sides. Reading is all or nothing: the required keys are checked before a record is
 * begun, and a bad optional value after that still discards the whole result.
 */
#include "basics/widget_data/now_playing_widget_data.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace tunestead {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double kReferenceDateOffset = 978307200.0;

/// A present, non-null value of a key; none when missing or null.
std::optional<QJsonValue> present(const QJsonObject &object, const char *key)
{
    // A missing key gives Undefined; treating null alike lets an optional be null, while a
    // required key fails either way.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

} // namespace

QString NowPlayingWidgetData::storageKey()
{
    return QStringLiteral("nowPlayingWidgetData");
}

QString NowPlayingWidgetData::widgetKind()
{
    return QStringLiteral("NowPlayingWidget");
}

double NowPlayingWidgetData::referenceSeconds(const QDateTime &date)
{
    // 1714564800900 ms becomes 1714564800.9 s, less the offset 736257600.9: the milliseconds stay
    // as a fraction.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

QDateTime NowPlayingWidgetData::fromReferenceSeconds(double seconds)
{
    // Rounds, since the product may land just below a whole millisecond and cutting it off would
    // lose one.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + kReferenceDateOffset) * 1000.0)), Qt::UTC);
}

QByteArray NowPlayingWidgetData::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("title"), title);
    object.insert(QStringLiteral("artist"), artist);
    if (artworkData)
        object.insert(QStringLiteral("artworkData"), QString::fromLatin1(artworkData->toBase64()));
    if (releaseYear)
        object.insert(QStringLiteral("releaseYear"), *releaseYear);
    if (albumTitle)
        object.insert(QStringLiteral("albumTitle"), *albumTitle);
    object.insert(QStringLiteral("recognizedAt"), referenceSeconds(recognizedAt));
    // QUuid writes lower-case letters, hence the conversion.
    object.insert(QStringLiteral("trackID"), trackID.toString(QUuid::WithoutBraces).toUpper());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<NowPlayingWidgetData> NowPlayingWidgetData::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // An array is valid JSON too, so parsing without an error is not enough.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const auto title = present(object, "title");
    const auto artist = present(object, "artist");
    const auto recognizedAt = present(object, "recognizedAt");
    const auto trackID = present(object, "trackID");
    if (!title || !title->isString() || !artist || !artist->isString() || !recognizedAt || !recognizedAt->isDouble()
        || !trackID || !trackID->isString())
        return std::nullopt;

    NowPlayingWidgetData data;
    data.title = title->toString();
    data.artist = artist->toString();
    data.recognizedAt = fromReferenceSeconds(recognizedAt->toDouble());
    data.trackID = QUuid::fromString(trackID->toString());
    // fromString() gives the null UUID both for text it cannot parse and for the all-zero UUID;
    // comparing the text lets the latter through.
    if (data.trackID.isNull() && trackID->toString() != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;

    if (const auto artwork = present(object, "artworkData")) {
        if (!artwork->isString())
            return std::nullopt;
        // Without the abort flag Qt skips characters outside the alphabet, and "***" would decode
        // to empty data.
        const auto decoded = QByteArray::fromBase64Encoding(
            artwork->toString().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        data.artworkData = *decoded;
    }
    if (const auto year = present(object, "releaseYear")) {
        // Text gives NaN here and is refused; 2001.5 truncates to 2001, differs and is refused
        // too, while 2001.0 passes.
        const double number = year->toDouble(std::nan(""));
        if (!year->isDouble() || std::trunc(number) != number)
            return std::nullopt;
        data.releaseYear = year->toInteger();
    }
    if (const auto album = present(object, "albumTitle")) {
        if (!album->isString())
            return std::nullopt;
        data.albumTitle = album->toString();
    }
    return data;
}

} // namespace tunestead
