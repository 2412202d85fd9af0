/*
 * Builds the signed identify request for ACRCloud and turns the service's answer into a
 * SessionResult. makeRequest() puts the audio into a form together with the values that
 * signature() signs. parseAnswer() works from the outside in, through HTTP status, JSON, status
 * code and music list, and returns at the first part it cannot use. Entries of a match become
 * media items through mediaItem(). Sending the request is left to the caller, and no state is kept
 * between calls.
 */
#include "platform/recognition/acrcloud_recognition.h"

#include "kit/http/http_response.h"
#include "platform/recognition/multipart_form_data.h"
#include "platform/recognition/recognition_error.h"
#include "platform/recognition/recognition_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace tunestead {

namespace {

using namespace recognition_json;

// Used in the signed text and in the URL; the two must agree for the service to accept the
// signature.
const QString kIdentifyPath = QStringLiteral("/v1/identify");

SessionResult malformed(const QString &detail)
{
    return RecognitionError::local(RecognitionError::Code::malformedAnswer,
        QStringLiteral("ACRCloud sent an answer that could not be read: ") + detail);
}

// Catalogs give one ISRC or several.
std::optional<QString> firstISRC(const QJsonValue &value)
{
    // In a list the first entry that text() can read wins, and unreadable ones before it are
    // passed over.
    if (value.isArray()) {
        for (const QJsonValue entry : value.toArray()) {
            if (const auto isrc = text(entry))
                return isrc;
        }
        return std::nullopt;
    }
    return text(value);
}

MatchedMediaItem mediaItem(const QJsonObject &music)
{
    MatchedMediaItem item;
    // The prefix marks the identifier as ACRCloud's in a field that carries another service's
    // name.
    if (const auto acrid = text(music.value(u"acrid")))
        item.shazamID = QStringLiteral("acr:") + *acrid;
    item.title = text(music.value(u"title"));
    QStringList artists;
    // A missing or mistyped list becomes an empty array, so the loop does not run and the artist
    // stays unset. Two names are joined as "A, B".
    for (const QJsonValue artist : music.value(u"artists").toArray()) {
        if (const auto name = text(artist.toObject().value(u"name")))
            artists.append(*name);
    }
    if (!artists.isEmpty())
        item.artist = cleanedText(artists.join(QStringLiteral(", ")));
    // Scales a score out of 100 to the range 0 to 1: 87 gives 0.87, and 120 is held at 1.0.
    if (const auto score = number(music.value(u"score")))
        item.confidence = std::clamp(*score / 100.0, 0.0, 1.0);
    item.isrc = firstISRC(music.value(u"external_ids").toObject().value(u"isrc"));
    for (const QJsonValue genre : music.value(u"genres").toArray()) {
        if (const auto name = text(genre.toObject().value(u"name")))
            item.genres.append(*name);
    }
    // Milliseconds become seconds, so 215000 gives 215.0. Zero or a negative length adds no song.
    if (const auto milliseconds = number(music.value(u"duration_ms")); milliseconds && *milliseconds > 0)
        item.songs.append(MatchedMediaItem::Song { *milliseconds / 1000.0 });
    return item;
}

} // namespace

QByteArray ACRCloudRecognition::signature(const Credentials &credentials, qint64 timestamp)
{
    // Method, path, access key, data type, signature version and timestamp, one per line in this
    // order and without a final newline. "audio" and "1" must match the data_type and
    // signature_version fields of the form.
    const QByteArray stringToSign = "POST\n" + kIdentifyPath.toUtf8() + '\n' + credentials.accessKey.toUtf8()
        + "\naudio\n1\n" + QByteArray::number(timestamp);
    // Base64 of the raw 20-byte digest, not of its hexadecimal text, which gives 28 characters.
    return QMessageAuthenticationCode::hash(stringToSign, credentials.secret.toUtf8(), QCryptographicHash::Sha1)
        .toBase64();
}

HttpRequest ACRCloudRecognition::makeRequest(
    const QUrl &host, const Credentials &credentials, qint64 timestamp, const QByteArray &wav)
{
    MultipartFormData form;
    form.addFile("sample", "sample.wav", "audio/wav", wav);
    // The size of the audio alone, not of the whole form.
    form.addField("sample_bytes", QByteArray::number(wav.size()));
    form.addField("access_key", credentials.accessKey);
    form.addField("data_type", QByteArrayLiteral("audio"));
    form.addField("signature_version", QByteArrayLiteral("1"));
    form.addField("timestamp", QByteArray::number(timestamp));
    // Signed with the same timestamp as the field above; a second reading of the clock could
    // differ and spoil the signature.
    form.addField("signature", signature(credentials, timestamp));
    QUrl url = host;
    // Replaces a path the host URL may have, while its scheme, host and port stay.
    url.setPath(kIdentifyPath);
    return HttpRequest::post(url, form.contentType(), form.body());
}

SessionResult ACRCloudRecognition::parseAnswer(const HttpResponse &response)
{
    if (!response.isSuccess())
        return RecognitionError::local(RecognitionError::Code::unexpectedStatus,
            QStringLiteral("ACRCloud answered with HTTP status ") + QString::number(response.statusCode));
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonAnswer(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return malformed(QStringLiteral("not a JSON object"));
    const QJsonObject answer = document.object();
    // A missing status becomes an empty object and is reported below as having no status code.
    const QJsonObject status = answer.value(u"status").toObject();
    const QJsonValue codeValue = status.value(u"code");
    const std::optional<qint64> code = integer(codeValue);
    // A number that integer() cannot take gets its own message, apart from a code that is absent
    // or not a number.
    if (!code)
        return malformed(
            number(codeValue) ? QStringLiteral("a status code that cannot be read") : QStringLiteral("no status code"));
    const qint64 statusCode = *code;
    const QString message = text(status.value(u"msg")).value_or(QString());

    switch (statusCode) {
    case successCode: {
        const QJsonValue music = answer.value(u"metadata").toObject().value(u"music");
        // A success without a music array is malformed, whereas an empty array passes here and
        // ends as no match below.
        if (!music.isArray())
            return malformed(QStringLiteral("a match without music"));
        QList<MatchedMediaItem> items;
        for (const QJsonValue entry : music.toArray()) {
            if (entry.isObject())
                items.append(mediaItem(entry.toObject()));
        }
        if (items.isEmpty())
            return SessionResult::noMatch();
        return SessionResult::match(std::move(items));
    }
    // Both codes count as an ordinary miss, not as an error.
    case noResultCode:
    case notFingerprintedCode:
        return SessionResult::noMatch();
    // The service's own message is replaced by what the user can do about it.
    case invalidAccessKeyCode:
    case invalidSignatureCode:
        return SessionResult::error(RecognitionError::acrcloudDomain(), statusCode,
            QStringLiteral("ACRCloud did not accept the access key or its signature: enter the access key and secret "
                           "of your ACRCloud project in the recognition settings"));
    case limitExceededCode:
        return SessionResult::error(RecognitionError::acrcloudDomain(), statusCode,
            QStringLiteral("The ACRCloud request limit is exceeded")
                + (message.isEmpty() ? QString() : u": " + message));
    // The code stays in the result, and the service's message is used as it stands; without one
    // the text names the number.
    default:
        return SessionResult::error(RecognitionError::acrcloudDomain(), statusCode,
            message.isEmpty() ? QStringLiteral("ACRCloud reported error ") + QString::number(statusCode) : message);
    }
}

} // namespace tunestead
