/*
 * Converts between Rocksky's JSON and the program's types, and links a local listen to its record
 * on the service. Listens go out through `RockskyListenPayload::toJson`, and the readers in
 * `RockskyAnswers` bring token checks and scrobble lists back in. `bestMatchingScrobble` then
 * picks a listen's scrobble from such a list, using `rfc3339Seconds` to compare times, and
 * `pageURL` turns a record's URI into a web address. The functions keep no state between calls
 * apart from constant patterns.
 */
#include "app/channels/web_service/protocols/rocksky_wire_format.h"

#include "app/channels/web_service/json_fields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace tunestead {

QString RockskyListenPayload::text(ListenType type)
{
    return type == ListenType::playingNow ? QStringLiteral("playing_now") : QStringLiteral("single");
}

QByteArray RockskyListenPayload::toJson() const
{
    // An empty `payload` still writes the key, as an empty array.
    QJsonArray listens;
    for (const RockskyListen &listen : payload)
        listens.append(listen.toJson());
    return QJsonDocument(
        QJsonObject { { QStringLiteral("listen_type"), text(listenType) }, { QStringLiteral("payload"), listens } })
        .toJson(QJsonDocument::Compact);
}

RockskyListen makeRockskyListen(const TrackWithContext &context, bool includeListenedAt)
{
    // `RockskyListen` is an alias of `Listen`, so the shared builder's result needs no conversion.
    return makeListen(context, includeListenedAt);
}

namespace RockskyAnswers {

ValidateToken validateToken(const QJsonDocument &document)
{
    const QJsonObject object = JsonFields::object(document);
    // An answer with "valid" false is returned like any other; only a malformed one throws, so
    // callers have to look at `valid`.
    return { JsonFields::requiredBool(object, QStringLiteral("valid")),
        JsonFields::optionalString(object, QStringLiteral("user_name")),
        JsonFields::optionalString(object, QStringLiteral("did")) };
}

QList<RockskyScrobble> actorScrobbles(const QJsonDocument &document)
{
    QList<RockskyScrobble> scrobbles;
    for (const QJsonValue &value :
        JsonFields::requiredArray(JsonFields::object(document), QStringLiteral("scrobbles"))) {
        const QJsonObject item = JsonFields::object(value, QStringLiteral("scrobbles"));
        // The values fill `RockskyScrobble` by position. The four optional fields share one type,
        // so swapping two of them, here or in the struct, would still compile and mix up the data.
        scrobbles.append({ JsonFields::requiredString(item, QStringLiteral("title")),
            JsonFields::requiredString(item, QStringLiteral("artist")),
            JsonFields::optionalString(item, QStringLiteral("album")),
            JsonFields::optionalString(item, QStringLiteral("albumArt")),
            JsonFields::optionalString(item, QStringLiteral("trackUri")),
            JsonFields::optionalString(item, QStringLiteral("createdAt")) });
    }
    return scrobbles;
}

} // namespace RockskyAnswers

std::optional<double> rfc3339Seconds(const QString &text)
{
    // Groups 1 to 6 are date and time, 7 the fraction, 8 a "Z", and 9 to 11 the sign, hours and
    // minutes of an offset. A time with neither "Z" nor offset does not match.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const int second = match.captured(6).toInt();
    // A leap second reads as the last second of its minute.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), std::min(second, 59));
    // The pattern only counts digits, so values such as month 13 or hour 24 are turned away here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 offsetSeconds = 0;
    if (match.captured(8).isEmpty()) {
        const int hours = match.captured(10).toInt();
        const int minutes = match.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The offset is how far local time runs ahead of UTC, hence it is subtracted below.
        // "2024-05-01T13:00:00.400+01:00" is first read as 13:00:00 UTC, 1714568400; less 3600
        // that is 1714564800, and the fraction makes it 1714564800.4.
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.captured(9) == u"-" ? -1 : 1);
    }
    const QDateTime utc(date, time, Qt::UTC);
    double seconds = double(utc.toSecsSinceEpoch() - offsetSeconds);
    if (const QString fraction = match.captured(7); !fraction.isEmpty())
        seconds += QString(QStringLiteral("0.") + fraction).toDouble();
    return seconds;
}

std::optional<RockskyScrobble> bestMatchingScrobble(
    const QList<RockskyScrobble> &scrobbles, const QString &artist, const QString &title, const QDateTime &listenedAt)
{
    // Normalising to NFC makes an "é" stored as one character equal to an "e" followed by a
    // combining accent.
    const auto folded = [](const QString &text) { return text.toLower().normalized(QString::NormalizationForm_C); };
    const QString wantedArtist = folded(artist);
    const QString wantedTitle = folded(title);
    // This pass ignores time: a matching name wins even when its time is missing or far off, and
    // among several matches the first in the list is returned.
    for (const RockskyScrobble &scrobble : scrobbles) {
        if (folded(scrobble.artist) == wantedArtist && folded(scrobble.title) == wantedTitle)
            return scrobble;
    }

    const double listened = double(listenedAt.toMSecsSinceEpoch()) / 1000.0;
    std::optional<RockskyScrobble> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    // The fallback looks at time alone, so it can return a scrobble with quite different names.
    // Entries without a readable time are passed over.
    for (const RockskyScrobble &scrobble : scrobbles) {
        if (!scrobble.createdAt)
            continue;
        const std::optional<double> created = rfc3339Seconds(*scrobble.createdAt);
        if (!created)
            continue;
        const double distance = std::abs(listened - *created);
        // Both comparisons are strict: a distance of exactly 2 seconds is refused, and an equal
        // distance does not replace the earlier entry.
        if (distance < 2.0 && distance < bestDistance) {
            best = scrobble;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<QUrl> pageURL(const QString &atURI, const QString &webBase)
{
    static const QString scheme = QStringLiteral("at://");
    if (!atURI.startsWith(scheme))
        return std::nullopt;
    const QString rest = atURI.mid(scheme.size());

    // Two parts, empty pieces skipped; everything after the second part's separator is the third.
    QStringList parts;
    qsizetype position = 0;
    // For "did:plc:abc//app.rocksky.scrobble/a/b" the first part ends at the first slash, the
    // second slash is skipped as an empty piece, and the loop stops after the collection with
    // `position` at "a/b".
    while (parts.size() < 2 && position < rest.size()) {
        if (rest.at(position) == u'/') {
            ++position;
            continue;
        }
        const qsizetype separator = rest.indexOf(u'/', position);
        if (separator < 0) {
            parts.append(rest.mid(position));
            position = rest.size();
        } else {
            parts.append(rest.mid(position, separator - position));
            position = separator + 1;
        }
    }
    // The rest is taken whole, so slashes in the key survive. After a trailing slash nothing is
    // left, the count stays at two and no page results.
    if (parts.size() == 2 && position < rest.size())
        parts.append(rest.mid(position));
    if (parts.size() != 3)
        return std::nullopt;

    const QStringList collectionPieces = parts.at(1).split(u'.', Qt::SkipEmptyParts);
    // A collection made up only of dots has no pieces; it is then used unchanged, which keeps
    // `last()` off an empty list.
    const QString collection = collectionPieces.isEmpty() ? parts.at(1) : collectionPieces.last();
    // Strict mode refuses characters such as spaces instead of repairing them. `webBase` is joined
    // as given, so a slash at its end shows up doubled.
    const QUrl url(webBase + u'/' + parts.at(0) + u'/' + collection + u'/' + parts.at(2), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace tunestead
