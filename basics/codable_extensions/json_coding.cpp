/*
 * Turns JSON values into C++ types by checking and never coercing: a value of the wrong kind
 * throws JsonDecodingError. Both integer types share decodeInteger, which asks jsonWholeNumber for
 * an exact 64-bit value and then applies the limits of the target type. Errors thrown here carry
 * no key; decodeValue adds it on the way out.
 */
#include "basics/codable_extensions/json_coding.h"

#include <cmath>
#include <limits>

namespace tunestead {

std::optional<qint64> wholeNumber(double number)
{
    // -2^63 fits and 2^63 does not; both comparisons are false for NaN.
    constexpr double limit = 9223372036854775808.0;
    // Truncation alone would let infinity through, since it equals its own truncation. A fraction
    // fails there: 2.5 truncates to 2.
    if (!(number >= -limit && number < limit) || std::trunc(number) != number)
        return std::nullopt;
    return qint64(number);
}

std::optional<qint64> jsonWholeNumber(const QJsonValue &json)
{
    if (!json.isDouble())
        return std::nullopt;
    // toInteger() gives the default for a fraction or a number beyond 64 bits.
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 exact = json.toInteger(sentinel);
    // A real -2^63 also equals the sentinel, so that result is ambiguous and the double decides.
    // It holds -2^63 exactly, while 0.75 or 1e300 is turned down there.
    if (exact != sentinel)
        return exact;
    return wholeNumber(json.toDouble());
}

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

// Never returns, and the decoders rely on that: past their check, Qt's conversions would quietly
// give a default such as false or an empty text.
void throwTypeMismatch(const char *expected, const QJsonValue &found)
{
    throw JsonDecodingError(
        QStringLiteral("Expected %1 but found %2.").arg(QString::fromUtf8(expected), jsonKindName(found)));
}

qint64 decodeInteger(const QJsonValue &json, qint64 minimum, qint64 maximum)
{
    // jsonWholeNumber gives none for a text and for a fraction alike, so the kind is checked first
    // to give each its own message.
    if (!json.isDouble())
        throwTypeMismatch("an integer", json);
    const std::optional<qint64> integer = jsonWholeNumber(json);
    if (!integer)
        throw JsonDecodingError(QStringLiteral("The number %1 is not an integer.").arg(json.toDouble()));
    // The comparison is made in 64 bits, before the caller narrows the value.
    if (*integer < minimum || *integer > maximum)
        throw JsonDecodingError(QStringLiteral("The number %1 does not fit the integer type.").arg(*integer));
    return *integer;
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
    // The cast loses nothing, because decodeInteger has already thrown for a value outside these
    // limits.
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
    // Whole numbers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 reads
    // as 9007199254740992.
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
