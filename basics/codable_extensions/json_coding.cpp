#include "basics/codable_extensions/json_coding.h"

#include <cmath>
#include <limits>

namespace tunestead {

namespace detail {

QString jsonKindName(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a truth value");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

void throwTypeMismatch(const char *expected, const QJsonValue &found)
{
    throw JsonDecodingError(
        QStringLiteral("Expected %1 but found %2.").arg(QString::fromUtf8(expected), jsonKindName(found)));
}

qint64 decodeInteger(const QJsonValue &json, qint64 minimum, qint64 maximum)
{
    if (!json.isDouble())
        throwTypeMismatch("an integer", json);
    // Qt keeps integers that JSON wrote without a fraction exactly; toInteger() gives the default
    // for anything else (a fraction, or a value outside 64 bits).
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 integer = json.toInteger(sentinel);
    const double number = json.toDouble();
    const bool exact = integer != sentinel || number == double(sentinel);
    if (!exact || std::trunc(number) != number)
        throw JsonDecodingError(QStringLiteral("The number %1 is not an integer.").arg(number));
    if (integer < minimum || integer > maximum)
        throw JsonDecodingError(QStringLiteral("The number %1 does not fit the integer type.").arg(integer));
    return integer;
}

} // namespace detail

bool JsonCoding<bool>::decode(const QJsonValue &json)
{
    if (!json.isBool())
        detail::throwTypeMismatch("a truth value", json);
    return json.toBool();
}

int JsonCoding<int>::decode(const QJsonValue &json)
{
    return int(detail::decodeInteger(json, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

qint64 JsonCoding<qint64>::decode(const QJsonValue &json)
{
    return detail::decodeInteger(json, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

double JsonCoding<double>::decode(const QJsonValue &json)
{
    if (!json.isDouble())
        detail::throwTypeMismatch("a number", json);
    return json.toDouble();
}

QString JsonCoding<QString>::decode(const QJsonValue &json)
{
    if (!json.isString())
        detail::throwTypeMismatch("a text", json);
    return json.toString();
}

QJsonObject JsonCoding<QJsonObject>::decode(const QJsonValue &json)
{
    if (!json.isObject())
        detail::throwTypeMismatch("an object", json);
    return json.toObject();
}

} // namespace tunestead
