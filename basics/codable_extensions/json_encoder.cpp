#include "basics/codable_extensions/json_encoder.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace tunestead {

namespace {

void requireRepresentable(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Double:
        // Qt would write such a number as null without a word.
        if (!std::isfinite(json.toDouble()))
            throw JsonEncodingError(QStringLiteral("The number %1 cannot be written as JSON.").arg(json.toDouble()));
        break;
    case QJsonValue::Array:
        for (const QJsonValue &element : json.toArray())
            requireRepresentable(element);
        break;
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            requireRepresentable(it.value());
        break;
    }
    case QJsonValue::Undefined:
        throw JsonEncodingError(QStringLiteral("An undefined value cannot be written as JSON."));
    default:
        break;
    }
}

} // namespace

QByteArray JsonEncoder::write(const QJsonValue &json) const
{
    requireRepresentable(json);
    const auto format
        = outputFormatting.testFlag(OutputFormat::prettyPrinted) ? QJsonDocument::Indented : QJsonDocument::Compact;
    if (json.isObject())
        return QJsonDocument(json.toObject()).toJson(format).trimmed();
    if (json.isArray())
        return QJsonDocument(json.toArray()).toJson(format).trimmed();
    // A document holds an object or an array only: write the value as the one element of an
    // array and take the brackets off.
    const QByteArray wrapped = QJsonDocument(QJsonArray { json }).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace tunestead
