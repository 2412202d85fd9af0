#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>
#include <stdexcept>

namespace tunestead {

/// A JSON value that does not have the shape the type asked for.
class JsonDecodingError : public std::runtime_error
{
public:
    explicit JsonDecodingError(const QString &description)
        : std::runtime_error(description.toStdString())
    {
    }
    QString description() const { return QString::fromStdString(what()); }
};

/// A value that JSON cannot represent (a number that is not finite, say).
class JsonEncodingError : public std::runtime_error
{
public:
    explicit JsonEncodingError(const QString &description)
        : std::runtime_error(description.toStdString())
    {
    }
    QString description() const { return QString::fromStdString(what()); }
};

/// How a type becomes JSON and is read back. A type of our own either has the members
/// `QJsonValue toJson() const` and `static T fromJson(const QJsonValue &)` (which throws
/// JsonDecodingError), or specialises this template.
template<typename T> struct JsonCoding
{
    static QJsonValue encode(const T &value) requires requires
    {
        {
            value.toJson()
            } -> std::convertible_to<QJsonValue>;
    }
    {
        return value.toJson();
    }
    static T decode(const QJsonValue &json) requires requires
    {
        {
            T::fromJson(json)
            } -> std::same_as<T>;
    }
    {
        return T::fromJson(json);
    }
};

template<typename T>
concept JsonEncodable = requires(const T &value)
{
    {
        JsonCoding<T>::encode(value)
        } -> std::same_as<QJsonValue>;
};

template<typename T>
concept JsonDecodable = requires(const QJsonValue &json)
{
    {
        JsonCoding<T>::decode(json)
        } -> std::same_as<T>;
};

/// `number` as a qint64 when it is whole and within its range; none for a fraction, NaN, an
/// infinity or a number beyond 64 bits. Converting such a number is undefined behaviour, so
/// numbers from outside data go through here.
std::optional<qint64> wholeNumber(double number);
/// The whole number a JSON number holds, to the last digit (Qt keeps integers written without a
/// fraction exactly, where their double would round them); none for a fraction, a number beyond
/// 64 bits or any other kind of value.
std::optional<qint64> jsonWholeNumber(const QJsonValue &json);

namespace detail {
/// "a text", "a number", ... for error messages.
QString jsonKindName(const QJsonValue &json);
[[noreturn]] void throwTypeMismatch(const char *expected, const QJsonValue &found);
qint64 decodeInteger(const QJsonValue &json, qint64 minimum, qint64 maximum);
} // namespace detail

template<> struct JsonCoding<bool>
{
    static QJsonValue encode(bool value) { return value; }
    static bool decode(const QJsonValue &json);
};

template<> struct JsonCoding<int>
{
    static QJsonValue encode(int value) { return value; }
    static int decode(const QJsonValue &json);
};

template<> struct JsonCoding<qint64>
{
    static QJsonValue encode(qint64 value) { return value; }
    static qint64 decode(const QJsonValue &json);
};

template<> struct JsonCoding<double>
{
    static QJsonValue encode(double value) { return value; }
    static double decode(const QJsonValue &json);
};

template<> struct JsonCoding<QString>
{
    static QJsonValue encode(const QString &value) { return value; }
    static QString decode(const QJsonValue &json);
};

template<> struct JsonCoding<QJsonValue>
{
    static QJsonValue encode(const QJsonValue &value) { return value; }
    static QJsonValue decode(const QJsonValue &json) { return json; }
};

template<> struct JsonCoding<QJsonObject>
{
    static QJsonValue encode(const QJsonObject &value) { return value; }
    static QJsonObject decode(const QJsonValue &json);
};

template<typename T> struct JsonCoding<QList<T>>
{
    static QJsonValue encode(const QList<T> &values) requires JsonEncodable<T>
    {
        QJsonArray array;
        for (const T &value : values)
            array.append(JsonCoding<T>::encode(value));
        return array;
    }
    static QList<T> decode(const QJsonValue &json) requires JsonDecodable<T>
    {
        if (!json.isArray())
            detail::throwTypeMismatch("an array", json);
        QList<T> values;
        const QJsonArray array = json.toArray();
        values.reserve(array.size());
        for (const QJsonValue &element : array)
            values.append(JsonCoding<T>::decode(element));
        return values;
    }
};

template<typename T> struct JsonCoding<QMap<QString, T>>
{
    static QJsonValue encode(const QMap<QString, T> &values) requires JsonEncodable<T>
    {
        QJsonObject object;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            object.insert(it.key(), JsonCoding<T>::encode(it.value()));
        return object;
    }
    static QMap<QString, T> decode(const QJsonValue &json) requires JsonDecodable<T>
    {
        if (!json.isObject())
            detail::throwTypeMismatch("an object", json);
        QMap<QString, T> values;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            values.insert(it.key(), JsonCoding<T>::decode(it.value()));
        return values;
    }
};

/// No value is JSON null, and null (or an absent key, see `decodeValue`) reads as no value.
template<typename T> struct JsonCoding<std::optional<T>>
{
    static QJsonValue encode(const std::optional<T> &value) requires JsonEncodable<T>
    {
        return value ? JsonCoding<T>::encode(*value) : QJsonValue(QJsonValue::Null);
    }
    static std::optional<T> decode(const QJsonValue &json) requires JsonDecodable<T>
    {
        if (json.isNull() || json.isUndefined())
            return std::nullopt;
        return JsonCoding<T>::decode(json);
    }
};

template<typename T> inline constexpr bool isOptionalJson = false;
template<typename T> inline constexpr bool isOptionalJson<std::optional<T>> = true;

/// The value under `key` of a JSON object; throws JsonDecodingError when the key is absent
/// (an optional T then reads as no value) or its value does not decode as T.
template<JsonDecodable T> T decodeValue(const QJsonObject &object, const QString &key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd()) {
        if constexpr (isOptionalJson<T>)
            return std::nullopt;
        else
            throw JsonDecodingError(QStringLiteral("No value for the key \"%1\".").arg(key));
    }
    try {
        return JsonCoding<T>::decode(*found);
    } catch (const JsonDecodingError &error) {
        throw JsonDecodingError(
            QStringLiteral("The value for the key \"%1\" is not valid: %2").arg(key, error.description()));
    }
}

} // namespace tunestead
