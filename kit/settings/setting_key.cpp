/*
 * Turns stored variants back into typed values for Settings::value(). Each decoder switches on the
 * type the variant really holds instead of trusting QVariant's broad conversions. A form it does
 * not accept gives std::nullopt, which makes the key read as its default.
 */
#include "kit/settings/setting_key.h"

namespace tunestead {

// An INI file gives most values back as text, so each decoder takes the typed form and the text.

std::optional<bool> SettingCodec<bool>::decode(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Bool:
        return stored.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Numbers and text differ here: the number 2 reads as true, but the text "2" is refused.
        return stored.toLongLong() != 0;
    case QMetaType::QString: {
        const QString text = stored.toString().trimmed().toLower();
        if (text == u"true" || text == u"1")
            return true;
        if (text == u"false" || text == u"0")
            return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<int> SettingCodec<int>::decode(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Int:
        return stored.toInt();
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::QString: {
        bool ok = false;
        const int value
            = stored.typeId() == QMetaType::QString ? stored.toString().trimmed().toInt(&ok) : stored.toInt(&ok);
        // Text must be a whole number that fits an int: " 42 " gives 42, while "12.5" and
        // "3000000000" give std::nullopt.
        return ok ? std::optional<int>(value) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> SettingCodec<double>::decode(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return stored.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double value = stored.toString().trimmed().toDouble(&ok);
        return ok ? std::optional<double>(value) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> SettingCodec<QString>::decode(const QVariant &stored)
{
    // A string with a comma reads back from INI as a list only when it was written as one.
    if (stored.typeId() == QMetaType::QString)
        return stored.toString();
    return std::nullopt;
}

std::optional<QStringList> SettingCodec<QStringList>::decode(const QVariant &stored)
{
    // INI gives a one-item list back as a plain string and an empty list as an invalid value.
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    // The text is not split: "a" becomes a list holding "a", and an empty text becomes a list of
    // one empty string.
    if (stored.typeId() == QMetaType::QString)
        return QStringList { stored.toString() };
    if (!stored.isValid())
        return QStringList {};
    return std::nullopt;
}

std::optional<QByteArray> SettingCodec<QByteArray>::decode(const QVariant &stored)
{
    // QSettings marks byte arrays in an INI file, so they come back with their own type and plain
    // text is not taken for one.
    if (stored.typeId() == QMetaType::QByteArray)
        return stored.toByteArray();
    return std::nullopt;
}

QVariant SettingCodec<QDateTime>::encode(const QDateTime &value)
{
    // An invalid date is stored as empty text, which decode() cannot parse, so the key then reads
    // as its default.
    if (!value.isValid())
        return QString();
    // Converting to UTC keeps the instant independent of the time zone: 12:00 at +02:00 is written
    // as 10:00:00.000Z.
    return value.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> SettingCodec<QDateTime>::decode(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QDateTime)
        return stored.toDateTime();
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    const QDateTime value = QDateTime::fromString(stored.toString(), Qt::ISODateWithMs);
    return value.isValid() ? std::optional<QDateTime>(value) : std::nullopt;
}

} // namespace tunestead
