#include "kit/http/http_response.h"

#include "kit/http/http_error.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tunestead {

void validateStatus(const HttpResponse &response, int first, int last)
{
    if (response.statusCode < first || response.statusCode > last)
        throw HttpError::unacceptableStatus(response);
}

QJsonDocument decodeJson(const HttpResponse &response, const QSet<int> &emptyResponseCodes)
{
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
        if (kept.at(i).isHighSurrogate() && i + 1 < kept.size() && kept.at(i + 1).isLowSurrogate())
            ++i;
        else if (kept.at(i).isSurrogate())
            kept[i] = QChar::ReplacementCharacter;
    }
    return kept;
}

namespace {

QJsonValue withoutUnpairedSurrogatesIn(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return withoutUnpairedSurrogates(value.toString());
    case QJsonValue::Array: {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray())
            array.append(withoutUnpairedSurrogatesIn(element));
        return array;
    }
    case QJsonValue::Object: {
        QJsonObject object;
        const QJsonObject source = value.toObject();
        for (auto it = source.begin(); it != source.end(); ++it)
            object.insert(withoutUnpairedSurrogates(it.key()), withoutUnpairedSurrogatesIn(it.value()));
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
    if (!body.contains("\\ud") && !body.contains("\\uD"))
        return document;
    if (document.isObject())
        return QJsonDocument(withoutUnpairedSurrogatesIn(QJsonValue(document.object())).toObject());
    if (document.isArray())
        return QJsonDocument(withoutUnpairedSurrogatesIn(QJsonValue(document.array())).toArray());
    return document;
}

} // namespace tunestead
