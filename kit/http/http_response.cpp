/*
 * Checks an answer's status and decodes its JSON. decodeJson settles blank bodies by status code
 * and hands the rest to parseJsonAnswer, which parses first and then repairs texts only if the raw
 * body holds an escape that could be a surrogate. The repair rebuilds the value tree recursively;
 * a name clash at any depth travels up as nullopt and ends as a parse error, which decodeJson
 * throws.
 */
#include "kit/http/http_response.h"

#include "kit/http/http_error.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace tunestead {

void validateStatus(const HttpResponse &response, int first, int last)
{
    if (response.statusCode < first || response.statusCode > last)
        throw HttpError::unacceptableStatus(response);
}

QJsonDocument decodeJson(const HttpResponse &response, const QSet<int> &emptyResponseCodes)
{
    // Whitespace counts as empty: under the default codes a body of "\n" gives a null document
    // with a 204 but throws with a 200.
    if (response.body.trimmed().isEmpty()) {
        if (emptyResponseCodes.contains(response.statusCode))
            return {};
        throw HttpError::decoding(QStringLiteral("the body is empty"), response);
    }
    QJsonParseError parseError;
    QJsonDocument document = parseJsonAnswer(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw HttpError::decoding(
            parseError.errorString() + u" at offset " + QString::number(parseError.offset), response);
    return document;
}

QString withoutUnpairedSurrogates(const QString &text)
{
    QString kept = text;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        // A high surrogate followed by a low one is a valid pair, so both are skipped; D83D 0041
        // instead becomes FFFD 0041. One unit replaces one, so the length never changes.
        if (kept.at(i).isHighSurrogate() && i + 1 < kept.size() && kept.at(i + 1).isLowSurrogate())
            ++i;
        else if (kept.at(i).isSurrogate())
            kept[i] = QChar::ReplacementCharacter;
    }
    return kept;
}

namespace {

/// The value with every text made whole, or none where two member names of one object would
/// become the same name: one member would be lost.
std::optional<QJsonValue> withoutUnpairedSurrogatesIn(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return withoutUnpairedSurrogates(value.toString());
    case QJsonValue::Array: {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray()) {
            const std::optional<QJsonValue> kept = withoutUnpairedSurrogatesIn(element);
            if (!kept)
                return std::nullopt;
            array.append(*kept);
        }
        return array;
    }
    case QJsonValue::Object: {
        QJsonObject object;
        const QJsonObject source = value.toObject();
        for (auto it = source.begin(); it != source.end(); ++it) {
            const QString name = withoutUnpairedSurrogates(it.key());
            const std::optional<QJsonValue> kept = withoutUnpairedSurrogatesIn(it.value());
            if (!kept || object.contains(name))
                return std::nullopt;
            object.insert(name, *kept);
        }
        return object;
    }
    default:
        return value;
    }
}

} // namespace

QJsonDocument parseJsonAnswer(const QByteArray &body, QJsonParseError *error)
{
    QJsonDocument document = QJsonDocument::fromJson(body, error);
    // A surrogate reaches the texts only through an escape: the parser refuses its raw bytes.
    const qsizetype lower = body.indexOf("\\ud");
    const qsizetype upper = body.indexOf("\\uD");
    const qsizetype escape = lower < 0 ? upper : upper < 0 ? lower : std::min(lower, upper);
    if (escape < 0 || !(document.isObject() || document.isArray()))
        return document;
    const std::optional<QJsonValue> kept = withoutUnpairedSurrogatesIn(
        document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
    if (!kept) {
        if (error) {
            error->error = QJsonParseError::IllegalEscapeSequence;
            // The first such escape in the body, which need not be the one in the clashing name.
            error->offset = int(escape);
        }
        return {};
    }
    return kept->isObject() ? QJsonDocument(kept->toObject()) : QJsonDocument(kept->toArray());
}

} // namespace tunestead
