/*
 * Reads typed values out of JSON answers and turns each mismatch into one exception type that
 * names the key. The readers check the JSON type before converting, because Qt's own conversions
 * quietly return a default for a wrong type. Optional readers first sort out absent values, then
 * are as strict as the required ones.
 */
#include "app/channels/web_service/json_fields.h"

#include <cmath>

namespace tunestead {

WireFormatError::WireFormatError(const QString &detail)
    : std::runtime_error(detail.toStdString())
{
}

namespace JsonFields {

namespace {

[[noreturn]] void fail(const QString &key, const char *expected)
{
    // Both texts go into one `arg` call, so a "%2" inside the key is not taken for a placeholder.
    // Key "id" may give: "id" is not a number.
    throw WireFormatError(QStringLiteral("\"%1\" is not %2").arg(key, QString::fromLatin1(expected)));
}

bool absent(const QJsonValue &value)
{
    // Qt returns an undefined value for a key the object lacks, which is distinct from an explicit
    // null.
    return value.isUndefined() || value.isNull();
}

} // namespace

QJsonObject object(const QJsonDocument &document)
{
    if (!document.isObject())
        throw WireFormatError(QStringLiteral("the answer is not a JSON object"));
    return document.object();
}

QJsonObject object(const QJsonValue &value, const QString &what)
{
    if (!value.isObject())
        fail(what, "an object");
    return value.toObject();
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        fail(key, "a text");
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isString())
        fail(key, "a text");
    return value.toString();
}

bool requiredBool(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        fail(key, "a boolean");
    return value.toBool();
}

qint64 requiredInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        fail(key, "a number");
    const double number = value.toDouble();
    // The bound lies just below 2^63 (about 9.223e18), which keeps the cast below in range. 1e3
    // passes as 1000, while 3.5 is refused because it truncates to 3.
    if (!std::isfinite(number) || std::trunc(number) != number || std::abs(number) > 9.2e18)
        fail(key, "a whole number");
    // Reads the stored integer instead of using `number`, since a double is exact only up to 2^53:
    // 9007199254740993 would come back ending in 992. The cast value is just the fallback.
    return value.toInteger(qint64(number));
}

QJsonArray requiredArray(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        fail(key, "an array");
    return value.toArray();
}

std::optional<QJsonArray> optionalArray(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isArray())
        fail(key, "an array");
    return value.toArray();
}

QJsonObject requiredObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        fail(key, "an object");
    return value.toObject();
}

std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isObject())
        fail(key, "an object");
    return value.toObject();
}

} // namespace JsonFields

} // namespace tunestead
