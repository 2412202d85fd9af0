#pragma once

#include <QByteArray>
#include <QMimeType>
#include <QString>

#include <concepts>
#include <type_traits>

namespace tunestead {

/// An enumeration offered to workflows whose raw value is text: `rawValue(value)` is found by
/// argument-dependent lookup and returns the case's raw text.
template<typename E>
concept AppEnum = std::is_enum_v<E> && requires(E value)
{
    {
        rawValue(value)
        } -> std::convertible_to<QString>;
};

/// An `AppEnum` whose raw texts are numbers.
template<typename E>
concept DoubleAppEnum = AppEnum<E>;

/// An `AppEnum` whose raw texts are integers.
template<typename E>
concept IntAppEnum = AppEnum<E>;

/// The whole text read as a floating-point number ("2.5", "-1e3", "inf"); 0 when it is not one,
/// whitespace around it included.
double doubleValueOf(const QString &text);

/// The text read as a signed decimal integer: an optional "+" or "-", then only the digits 0 to 9,
/// within 64 bits; 0 for anything else, the empty text included.
qint64 intValueOf(const QString &text);

template<DoubleAppEnum E> double doubleValue(E value)
{
    return doubleValueOf(rawValue(value));
}

template<IntAppEnum E> qint64 intValue(E value)
{
    return intValueOf(rawValue(value));
}

/// A file handed to or received from a workflow: bytes, a file name and a content type.
struct IntentFile
{
    QByteArray data;
    QString filename;
    QMimeType type;
};

/// The file name an intent file gets when none is given.
QString defaultIntentFileName();

} // namespace tunestead
