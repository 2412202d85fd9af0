#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <type_traits>

namespace tunestead {

/// A user-default key: its stored name and the value it reads as while nothing (or nothing
/// readable) is stored under that name.
template<typename T> struct SettingKey
{
    QString name;
    T defaultValue {};
};

/// The raw texts of an enumeration stored in settings. Specialise for each stored enumeration:
///
///     template<> struct EnumRawText<WidgetClickAction> {
///         static QString toText(WidgetClickAction value);
///         static std::optional<WidgetClickAction> fromText(const QString &text);
///     };
template<typename E> struct EnumRawText;

/// How a value of T is kept in a settings store and read back. The stored form must survive an
/// INI file, where most values come back as text; a stored value that cannot be read as T gives
/// std::nullopt and the key then reads as its default. Specialise for types of your own.
template<typename T, typename Enable = void> struct SettingCodec
{
    static QVariant encode(const T &value) { return QVariant::fromValue(value); }
    static std::optional<T> decode(const QVariant &stored)
    {
        if (stored.metaType() == QMetaType::fromType<T>())
            return stored.value<T>();
        if (!stored.canConvert<T>())
            return std::nullopt;
        QVariant copy = stored;
        if (!copy.convert(QMetaType::fromType<T>()))
            return std::nullopt;
        return copy.value<T>();
    }
};

template<> struct SettingCodec<bool>
{
    static QVariant encode(bool value) { return value; }
    static std::optional<bool> decode(const QVariant &stored);
};

template<> struct SettingCodec<int>
{
    static QVariant encode(int value) { return value; }
    static std::optional<int> decode(const QVariant &stored);
};

template<> struct SettingCodec<double>
{
    static QVariant encode(double value) { return value; }
    static std::optional<double> decode(const QVariant &stored);
};

template<> struct SettingCodec<QString>
{
    static QVariant encode(const QString &value) { return value; }
    static std::optional<QString> decode(const QVariant &stored);
};

template<> struct SettingCodec<QStringList>
{
    static QVariant encode(const QStringList &value) { return value; }
    static std::optional<QStringList> decode(const QVariant &stored);
};

template<> struct SettingCodec<QByteArray>
{
    static QVariant encode(const QByteArray &value) { return value; }
    static std::optional<QByteArray> decode(const QVariant &stored);
};

/// Dates are kept as ISO 8601 text in UTC with milliseconds, readable in the settings file.
template<> struct SettingCodec<QDateTime>
{
    static QVariant encode(const QDateTime &value);
    static std::optional<QDateTime> decode(const QVariant &stored);
};

template<typename E> struct SettingCodec<E, std::enable_if_t<std::is_enum_v<E>>>
{
    static QVariant encode(E value) { return EnumRawText<E>::toText(value); }
    static std::optional<E> decode(const QVariant &stored)
    {
        if (stored.typeId() != QMetaType::QString)
            return std::nullopt;
        return EnumRawText<E>::fromText(stored.toString());
    }
};

/// An optional value is stored as its value; storing std::nullopt removes the key.
template<typename T> struct SettingCodec<std::optional<T>>
{
    static QVariant encode(const std::optional<T> &value)
    {
        return value ? SettingCodec<T>::encode(*value) : QVariant();
    }
    static std::optional<std::optional<T>> decode(const QVariant &stored)
    {
        auto inner = SettingCodec<T>::decode(stored);
        if (!inner)
            return std::nullopt;
        return std::optional<T>(std::move(*inner));
    }
};

template<typename T> struct IsOptionalSetting : std::false_type
{
};
template<typename T> struct IsOptionalSetting<std::optional<T>> : std::true_type
{
};

} // namespace tunestead
