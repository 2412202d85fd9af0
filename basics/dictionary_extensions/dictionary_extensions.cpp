/*
 * Converts a dictionary to JSON in two steps: jsonObject() and jsonValue() call each other to turn
 * nested variants into a QJsonObject, then JsonEncoder writes it out. Both public functions take
 * this path, so they accept the same values and differ only in layout and packaging.
 */
#include "basics/dictionary_extensions/dictionary_extensions.h"

#include "basics/codable_extensions/json_encoder.h"

#include <QJsonArray>
#include <QMimeDatabase>

#include <limits>

namespace tunestead {

namespace {

// Declared ahead because the two helpers are mutually recursive.
QJsonValue jsonValue(const QVariant &value);

QJsonObject jsonObject(const QVariantMap &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), jsonValue(it.value()));
    return object;
}

/// QJsonValue::fromVariant() turns what it does not know into null without a word; here such
/// a value is the caller's error and is reported.
QJsonValue jsonValue(const QVariant &value)
{
    switch (value.typeId()) {
    // A default-constructed QVariant has this type, so an unset value is written as null instead
    // of being refused.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    case QMetaType::Bool:
        return value.toBool();
    // These types all fit into qint64 and stay integers; going through double would lose digits
    // beyond 2^53.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong:
        // Values above 9223372036854775807 do not fit into qint64, so they become the nearest
        // double: 2^64 - 1 turns into 2^64.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return value.toDouble();
        return value.toLongLong();
    // NaN gets through here as a double; it is turned down later, when the encoder writes the
    // object.
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QString &text : value.toStringList())
            array.append(text);
        return array;
    }
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(jsonValue(element));
        return array;
    }
    case QMetaType::QVariantMap:
        return jsonObject(value.toMap());
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        // Copied into a map so that jsonObject() can treat both containers alike.
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return jsonObject(map);
    }
    case QMetaType::QJsonValue:
        return value.toJsonValue();
    case QMetaType::QJsonObject:
        return value.toJsonObject();
    case QMetaType::QJsonArray:
        return value.toJsonArray();
    default:
        break;
    }
    // Thrown from whatever depth the value sits at, so one bad list element ends the whole
    // conversion and no partial JSON is returned.
    throw JsonEncodingError(
        QStringLiteral("A value of type %1 cannot be written as JSON.").arg(QString::fromUtf8(value.typeName())));
}

} // namespace

IntentFile toIntentFile(const QVariantMap &dictionary, const std::optional<QString> &filename)
{
    // The default name applies only when no filename is given; an empty one that is given is kept.
    const QByteArray json = JsonEncoder().write(jsonObject(dictionary));
    return IntentFile { json, filename.value_or(defaultIntentFileName()),
        QMimeDatabase().mimeTypeForName(QStringLiteral("application/json")) };
}

QString toJSONString(const QVariantMap &dictionary)
{
    JsonEncoder encoder;
    encoder.outputFormatting = JsonEncoder::OutputFormat::prettyPrinted;
    return QString::fromUtf8(encoder.write(jsonObject(dictionary)));
}

} // namespace tunestead
