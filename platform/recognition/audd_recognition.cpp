/*
 * Builds the upload that asks AudD to identify a WAV sample, and turns the reply into a session
 * result. The two halves are static functions that share no state: makeRequest returns a request
 * without sending it, and parseAnswer needs nothing but the response. Parsing checks from the
 * outside in: HTTP status, JSON, the status field, then either the result or the error code. The
 * first check that fails decides the outcome. A match goes through auddMediaItem, which combines
 * AudD's own fields with the Apple Music and Spotify blocks.
 */
#include "platform/recognition/audd_recognition.h"

#include "kit/http/http_response.h"
#include "platform/recognition/multipart_form_data.h"
#include "platform/recognition/recognition_error.h"
#include "platform/recognition/recognition_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tunestead {

namespace {

using namespace recognition_json;

SessionResult auddMalformed(const QString &detail)
{
    return RecognitionError::local(RecognitionError::Code::malformedAnswer,
        QStringLiteral("AudD sent an answer that could not be read: ") + detail);
}

// "https://lis.tn/<id>" gives <id>; another kind of link stands for the song as a whole.
std::optional<QString> songLinkID(const QJsonValue &value)
{
    const auto link = text(value);
    if (!link)
        return std::nullopt;
    const QUrl url(*link);
    if (url.host() == u"lis.tn") {
        const QStringList segments = url.path().split(u'/', Qt::SkipEmptyParts);
        if (segments.isEmpty())
            return std::nullopt;
        return segments.last();
    }
    return *link;
}

MatchedMediaItem auddMediaItem(const QJsonObject &result)
{
    MatchedMediaItem item;
    if (const auto id = songLinkID(result.value(u"song_link")))
        item.shazamID = QStringLiteral("audd:") + *id;
    item.title = text(result.value(u"title"));
    item.artist = text(result.value(u"artist"));
    // AudD reports no confidence: a match is a match.
    item.confidence = 1.0;

    // toObject() gives an empty object for a block that is absent or null, so the lookups below
    // find nothing and need no check of their own.
    const QJsonObject appleMusic = result.value(u"apple_music").toObject();
    const QJsonObject spotify = result.value(u"spotify").toObject();
    // Apple Music's ISRC wins; Spotify's is read only when that one is missing.
    item.isrc = text(appleMusic.value(u"isrc"));
    if (!item.isrc)
        item.isrc = text(spotify.value(u"external_ids").toObject().value(u"isrc"));
    for (const QJsonValue genre : appleMusic.value(u"genreNames").toArray()) {
        if (const auto name = text(genre))
            item.genres.append(*name);
    }
    if (const QJsonValue artwork = appleMusic.value(u"artwork").toObject().value(u"url"); artwork.isString()) {
        // The address as sent: webURL refuses one that cleaning would change.
        QString filled = artwork.toString();
        // The address is a template: ".../{w}x{h}.jpg" becomes ".../600x600.jpg". It has to be
        // filled in before webURL judges it.
        filled.replace(QStringLiteral("{w}"), QStringLiteral("600"))
            .replace(QStringLiteral("{h}"), QStringLiteral("600"));
        item.artworkURL = webURL(filled);
    }
    item.appleMusicID = identifier(appleMusic.value(u"playParams").toObject().value(u"id"));
    item.appleMusicURL = webURL(appleMusic.value(u"url"));
    // Milliseconds become seconds: 215500 gives 215.5. A missing, zero or negative duration adds
    // no song entry.
    if (const auto milliseconds = number(appleMusic.value(u"durationInMillis")); milliseconds && *milliseconds > 0)
        item.songs.append(MatchedMediaItem::Song { *milliseconds / 1000.0 });
    return item;
}

} // namespace

HttpRequest AudDRecognition::makeRequest(const QUrl &api, const QString &token, const QByteArray &wav)
{
    MultipartFormData form;
    form.addField("api_token", token);
    form.addFile("file", "sample.wav", "audio/wav", wav);
    form.addField("return", QByteArrayLiteral("apple_music,spotify"));
    QUrl url = api;
    // Replaces whatever path the configured address has, keeping its scheme, host and port.
    url.setPath(QStringLiteral("/"));
    // The content type must name the same boundary as the body, so both come from one form object.
    return HttpRequest::post(url, form.contentType(), form.body());
}

SessionResult AudDRecognition::parseAnswer(const HttpResponse &response)
{
    if (!response.isSuccess())
        return RecognitionError::local(RecognitionError::Code::unexpectedStatus,
            QStringLiteral("AudD answered with HTTP status ") + QString::number(response.statusCode));
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonAnswer(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return auddMalformed(QStringLiteral("not a JSON object"));
    const QJsonObject answer = document.object();
    const QString status = answer.value(u"status").toString();

    if (status == u"success") {
        const QJsonValue result = answer.value(u"result");
        // A null result means that nothing matched. A missing key is undefined rather than null in
        // Qt, so it falls through to the malformed answer below.
        if (result.isNull())
            return SessionResult::noMatch();
        if (!result.isObject())
            return auddMalformed(QStringLiteral("no result"));
        return SessionResult::match({ auddMediaItem(result.toObject()) });
    }
    if (status != u"error")
        return auddMalformed(QStringLiteral("no status"));

    const QJsonObject error = answer.value(u"error").toObject();
    const QJsonValue codeValue = error.value(u"error_code");
    const std::optional<qint64> code = integer(codeValue);
    // A numeric code that integer() refuses is reported differently from one that is absent or no
    // number.
    if (!code)
        return auddMalformed(number(codeValue) ? QStringLiteral("an error code that cannot be read")
                                               : QStringLiteral("an error without a code"));
    const qint64 errorCode = *code;
    const QString message = text(error.value(u"error_message")).value_or(QString());
    switch (errorCode) {
    case notFingerprintedCode:
        // Too little to fingerprint: nothing was recognized.
        return SessionResult::noMatch();
    case invalidTokenCode:
        return SessionResult::error(RecognitionError::auddDomain(), errorCode,
            QStringLiteral("AudD did not accept the API token: enter a valid AudD API token in the recognition "
                           "settings"));
    case requestLimitCode:
    case requestLimitCode2:
        return SessionResult::error(RecognitionError::auddDomain(), errorCode,
            QStringLiteral("The AudD request limit is reached") + (message.isEmpty() ? QString() : u": " + message));
    default:
        // Other codes keep AudD's own message; without one, code 19 reads "AudD reported error
        // 19".
        return SessionResult::error(RecognitionError::auddDomain(), errorCode,
            message.isEmpty() ? QStringLiteral("AudD reported error ") + QString::number(errorCode) : message);
    }
}

} // namespace tunestead
