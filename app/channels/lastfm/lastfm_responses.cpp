/*
 * Reads Last.fm's JSON answers in two stages. The decode functions check the shape strictly and
 * throw with the path of the offending key; TrackInfo::from then turns the raw texts into usable
 * values and treats unusable ones as absent. Error objects and ignored scrobbles are read
 * leniently instead, returning none when the expected parts are not there.
 */
#include "app/channels/lastfm/lastfm_responses.h"

#include "kit/http/http_response.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

namespace tunestead {

// The UTF-8 copy is stored because what() hands out a raw pointer, which must stay valid as long
// as the exception does.
LastFMDecodingError::LastFMDecodingError(QString detail)
    : m_detail(std::move(detail))
    , m_what(m_detail.toUtf8())
{
}

namespace {

// Path "track.album" and key "title" give "track.album.title"; at the root the path is empty and
// the key stands alone.
QString keyPath(const QString &path, const char *key)
{
    return path.isEmpty() ? QString::fromLatin1(key) : path + QLatin1Char('.') + QString::fromLatin1(key);
}

// Marked noreturn because the helpers below go on to use the value right after their checks,
// relying on a failed check never coming back.
[[noreturn]] void fail(const QString &path, const char *problem)
{
    throw LastFMDecodingError(QLatin1Char('"') + path + QStringLiteral("\" ") + QString::fromLatin1(problem));
}

QJsonObject rootObject(const QJsonDocument &document)
{
    if (!document.isObject())
        throw LastFMDecodingError(QStringLiteral("the answer is not a JSON object"));
    return document.object();
}

// An explicit null is treated just like a key that is not there, for required and optional keys
// alike.
bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

QJsonObject requiredObject(const QJsonObject &object, const char *key, const QString &path)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        fail(keyPath(path, key), "is missing");
    if (!value.isObject())
        fail(keyPath(path, key), "is not an object");
    return value.toObject();
}

// Only absence gives none. A present value of the wrong type still throws, so a changed answer
// format is noticed rather than read as missing data.
std::optional<QJsonObject> optionalObject(const QJsonObject &object, const char *key, const QString &path)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isObject())
        fail(keyPath(path, key), "is not an object");
    return value.toObject();
}

QString requiredString(const QJsonObject &object, const char *key, const QString &path)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        fail(keyPath(path, key), "is missing");
    if (!value.isString())
        fail(keyPath(path, key), "is not a text");
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject &object, const char *key, const QString &path)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isString())
        fail(keyPath(path, key), "is not a text");
    return value.toString();
}

// Accepts 5 and 5.0, but not 5.5 or the text "5". Returning none instead of throwing lets strict
// and lenient callers share it.
std::optional<qint64> integralNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Beyond 2^53 a JSON number has lost its digits already; it is not an exact integer.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    // The checks above leave only whole values within 2^53, so this conversion is exact and cannot
    // overflow.
    return qint64(number);
}

qint64 requiredInteger(const QJsonObject &object, const char *key, const QString &path)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        fail(keyPath(path, key), "is missing");
    const std::optional<qint64> number = integralNumber(value);
    if (!number)
        fail(keyPath(path, key), "is not an integer");
    return *number;
}

std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QUrl> parsedURL(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // Strict parsing rejects an address with stray spaces or broken percent escapes, where the
    // tolerant mode would try to repair it.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

std::optional<qint64> parsedDuration(const std::optional<QString> &text)
{
    // Checked before converting because toLongLong skips leading white space, so " 240" would
    // otherwise pass. A sign is allowed: "+5" gives 5.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!text || !pattern.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern sets no limit on length, so overflow is caught here: 9223372036854775808 is one
    // above the largest qint64 and gives none.
    const qint64 value = text->toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

/// A count Last.fm writes as a number or as decimal text.
std::optional<qint64> countValue(const QJsonValue &value)
{
    if (value.isString()) {
        bool ok = false;
        const qint64 count = value.toString().toLongLong(&ok);
        return ok ? std::optional(count) : std::nullopt;
    }
    return integralNumber(value);
}

// Brings the code to text whether it came as 5 or "5", so that callers compare one form. Anything
// else, a missing value included, becomes the empty text.
QString codeText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (const std::optional<qint64> number = integralNumber(value))
        return QString::number(*number);
    return {};
}

// The fallback wording for when Last.fm sent no text of its own. An unlisted code such as "8"
// still shows up, as "ignored with code 8".
QString ignoredCodeReason(const QString &code)
{
    if (code == u"1")
        return QStringLiteral("Artist was ignored");
    if (code == u"2")
        return QStringLiteral("Track was ignored");
    if (code == u"3")
        return QStringLiteral("Timestamp was too old");
    if (code == u"4")
        return QStringLiteral("Timestamp was too new");
    if (code == u"5")
        return QStringLiteral("Daily scrobble limit exceeded");
    if (code.isEmpty())
        return QStringLiteral("no reason given");
    return QStringLiteral("ignored with code ") + code;
}

} // namespace

TokenResponse TokenResponse::decode(const QJsonDocument &document)
{
    return { requiredString(rootObject(document), "token", {}) };
}

SessionResponse SessionResponse::decode(const QJsonDocument &document)
{
    const QString path = QStringLiteral("session");
    const QJsonObject session = requiredObject(rootObject(document), "session", {});
    // Braced initialisers run from left to right, so when several keys are wrong the error names
    // the first of them in this order.
    return { { requiredString(session, "name", path), requiredString(session, "key", path),
        requiredInteger(session, "subscriber", path) } };
}

UserInfoResponse UserInfoResponse::decode(const QJsonDocument &document)
{
    const QJsonObject user = requiredObject(rootObject(document), "user", {});
    return { { requiredString(user, "name", QStringLiteral("user")) } };
}

TrackInfoResponse TrackInfoResponse::decode(const QJsonDocument &document)
{
    QString path = QStringLiteral("track");
    const QJsonObject object = requiredObject(rootObject(document), "track", {});
    TrackInfoResponse response;
    Track &track = response.track;
    track.mbid = optionalString(object, "mbid", path);
    track.url = optionalString(object, "url", path);
    track.duration = optionalString(object, "duration", path);
    track.userloved = optionalString(object, "userloved", path);
    if (const std::optional<QJsonObject> album = optionalObject(object, "album", path)) {
        // The path changes for the messages below, so the track's own keys have to be read before
        // this point.
        path = QStringLiteral("track.album");
        Track::Album decoded;
        decoded.title = optionalString(*album, "title", path);
        // A missing or null list leaves image unset, while an empty list is stored as empty. Both
        // end up without artwork.
        const QJsonValue images = album->value(QLatin1String("image"));
        if (!isAbsent(images)) {
            if (!images.isArray())
                fail(path + QStringLiteral(".image"), "is not a list");
            QList<Track::Album::Image> list;
            const QJsonArray array = images.toArray();
            for (qsizetype i = 0; i < array.size(); ++i) {
                // The index goes into the path, so a bad second entry is reported as
                // "track.album.image[1]". One bad entry fails the whole answer.
                const QString imagePath = path + QStringLiteral(".image[") + QString::number(i) + QLatin1Char(']');
                if (!array.at(i).isObject())
                    fail(imagePath, "is not an object");
                const QJsonObject image = array.at(i).toObject();
                list.append({ requiredString(image, "#text", imagePath), requiredString(image, "size", imagePath) });
            }
            decoded.image = std::move(list);
        }
        track.album = std::move(decoded);
    }
    return response;
}

TrackInfo TrackInfo::from(const TrackInfoResponse::Track &track)
{
    TrackInfo info;
    info.mbid = nonEmpty(track.mbid);
    info.url = parsedURL(track.url);
    // An absent value never equals "1", so it counts as not loved, as do "0" and "true".
    info.userLoved = track.userloved == QStringLiteral("1");
    if (track.album)
        info.albumTitle = nonEmpty(track.album->title);
    info.artworkURL = bestArtworkURL(track);
    if (track.duration && !track.duration->isEmpty())
        info.durationMs = parsedDuration(track.duration);
    return info;
}

std::optional<QUrl> bestArtworkURL(const TrackInfoResponse::Track &track)
{
    if (!track.album || !track.album->image)
        return std::nullopt;
    const QList<TrackInfoResponse::Track::Album::Image> &images = *track.album->image;
    // The outer loop goes by size, so preference wins over the order in the answer: a "medium"
    // listed first still loses to a usable "extralarge".
    for (const QString &size : { QStringLiteral("extralarge"), QStringLiteral("large"), QStringLiteral("medium") }) {
        for (const auto &image : images) {
            if (image.size != size)
                continue;
            if (const std::optional<QUrl> url = parsedURL(image.text))
                return url;
            break; // later images of the same size are not considered
        }
    }
    return std::nullopt;
}

std::optional<LastFMServiceError> LastFMServiceError::read(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonAnswer(body, &parseError);
    // A body that is not a JSON object, such as an HTML page or nothing at all, is no error
    // object. Callers get none, not an exception.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<qint64> code = integralNumber(object.value(QLatin1String("error")));
    if (!code)
        return std::nullopt;
    // A missing message, or one that is not text, becomes an empty string; the code alone makes
    // the error.
    return LastFMServiceError { *code, object.value(QLatin1String("message")).toString() };
}

std::optional<QString> ignoredScrobbleReason(const QJsonDocument &document)
{
    if (!document.isObject())
        return std::nullopt;
    // On a value of another type toObject() gives an empty object, so the chain of lookups runs
    // through missing levels without checks and ends in an undefined value.
    const QJsonObject scrobbles = document.object().value(QLatin1String("scrobbles")).toObject();
    const std::optional<qint64> ignored
        = countValue(scrobbles.value(QLatin1String("@attr")).toObject().value(QLatin1String("ignored")));

    // The scrobble may be a single object or a list, of which only the first entry is read. An
    // empty list yields an undefined value, and so no message.
    QJsonValue scrobble = scrobbles.value(QLatin1String("scrobble"));
    if (scrobble.isArray())
        scrobble = scrobble.toArray().at(0);
    const QJsonObject ignoredMessage = scrobble.toObject().value(QLatin1String("ignoredMessage")).toObject();
    const QString code = codeText(ignoredMessage.value(QLatin1String("code")));

    // Either sign is enough: a count of 1 without any code, or code "5" without a count. A count
    // of 0 with code "0" means accepted.
    const bool wasIgnored = (ignored && *ignored > 0) || (!code.isEmpty() && code != u"0");
    if (!wasIgnored)
        return std::nullopt;
    const QString text = ignoredMessage.value(QLatin1String("#text")).toString().trimmed();
    // Last.fm's own wording is preferred. The text was trimmed first, so one made of blanks falls
    // back to the reason for the code.
    return text.isEmpty() ? ignoredCodeReason(code) : text;
}

} // namespace tunestead
