/*
 * Turns the body of a Deezer answer into typed optional fields and reads a year from a release
 * date. decode() first makes sure the body is a JSON object, then reads each key through a helper
 * for its type. The helpers share one rule: absent or null gives an empty optional, a wrong type
 * throws with the key's path. The year reading is more lenient and answers with an empty optional
 * instead of throwing.
 */
#include "app/channels/deezer/deezer_track_response.h"

#include "kit/http/http_response.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace tunestead {

namespace {

// Builds the key's name for error texts: path "album" and key "title" give "album.title", while an
// empty path gives the key alone.
QString where(const QString &path, const char *key)
{
    return path.isEmpty() ? QString::fromLatin1(key) : path + u'.' + QLatin1String(key);
}

std::optional<QString> textField(const QJsonObject &object, const char *key, const QString &path)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw DeezerDecodingError(QStringLiteral("\"%1\" is not a text").arg(where(path, key)));
    return value.toString();
}

std::optional<qint64> integerField(const QJsonObject &object, const char *key, const QString &path)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // JSON has a single number type, so whole values are told apart by calculation: 180.0 passes
    // as 180, but 180.5 is refused because truncation changes it. NaN stands in for a value that
    // is no number and never gets past the check below.
    const double number = value.toDouble(std::nan(""));
    // 2^63 itself does not fit; anything with a fraction is not an integer.
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9.2233720368547758e18)
        throw DeezerDecodingError(QStringLiteral("\"%1\" is not an integer").arg(where(path, key)));
    // Large identifiers lose nothing when read from the text form.
    return value.toInteger(qint64(number));
}

std::optional<QJsonObject> objectField(const QJsonObject &object, const char *key, const QString &path)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw DeezerDecodingError(QStringLiteral("\"%1\" is not an object").arg(where(path, key)));
    return value.toObject();
}

} // namespace

DeezerTrackResponse DeezerTrackResponse::decode(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonAnswer(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw DeezerDecodingError(QStringLiteral("the answer is not JSON: ") + parseError.errorString());
    // Valid JSON can also be an array, which has no keys to read.
    if (!document.isObject())
        throw DeezerDecodingError(QStringLiteral("the answer is not a JSON object"));
    const QJsonObject root = document.object();

    DeezerTrackResponse response;
    response.id = integerField(root, "id", {});
    response.title = textField(root, "title", {});
    response.link = textField(root, "link", {});
    response.duration = integerField(root, "duration", {});
    response.releaseDate = textField(root, "release_date", {});
    // An empty "album" object still gives an album, with both members empty, so its presence
    // promises neither a title nor a cover.
    if (const auto album = objectField(root, "album", {})) {
        const QString path = QStringLiteral("album");
        response.album = Album { textField(*album, "title", path), textField(*album, "cover_xl", path) };
    }
    // An error object is stored like other data and does not make decode() throw, so the caller
    // has to look at this member before relying on the rest.
    if (const auto error = objectField(root, "error", {})) {
        const QString path = QStringLiteral("error");
        response.error
            = DeezerErrorResponse { textField(*error, "type", path), textField(*error, "message", path), integerField(*error, "code", path) };
    }
    return response;
}

std::optional<int> DeezerTrackResult::yearOf(const QString &releaseDate)
{
    // Skipping empty parts means a leading "-" is ignored: "2004-11-08" and "-2004" both give
    // 2004, while "" and "--" leave no piece.
    const QStringList pieces = releaseDate.split(u'-', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString &first = pieces.first();
    // A whole decimal number, as the integer reading takes it: digits after an optional "+".
    const QStringView digits = first.startsWith(u'+') ? QStringView(first).mid(1) : QStringView(first);
    if (digits.isEmpty())
        return std::nullopt;
    // The digits are checked by hand because toInt() accepts a sign of its own: "++2004" still has
    // a "+" here and must give no year.
    for (const QChar character : digits) {
        if (character < u'0' || character > u'9')
            return std::nullopt;
    }
    // Digits alone can still be too large for an int, as in "99999999999"; that gives no year
    // either.
    bool ok = false;
    const int year = digits.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return year;
}

} // namespace tunestead
