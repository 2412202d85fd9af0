#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtGlobal>

#include <optional>
#include <variant>

namespace SQLite {
class Column;
class Statement;
} // namespace SQLite

namespace tunestead {

/// A map of text to text, stored as one compact JSON object with sorted keys.
using TextMap = QMap<QString, QString>;

/// A column value as SQLite holds it: NULL, INTEGER, REAL, TEXT or BLOB.
using StoredValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

/// A record field's value before it takes its stored form. Enumerations and instance
/// identifiers are passed as their raw text.
using FieldValue = std::variant<std::monostate, bool, qint64, double, QString, QUuid, QDateTime, QUrl, TextMap>;

/// The file format of the track database: how each kind of field value is written to a column
/// and what is accepted when reading one back (data written by earlier versions must read).
class StoredForm
{
public:
    StoredForm() = delete;

    // Writing.
    /// The UUID's 16 bytes in order.
    static QByteArray uuidBlob(const QUuid &uuid);
    /// "yyyy-MM-dd HH:mm:ss.SSS" in UTC.
    static QString dateText(const QDateTime &date);
    /// One compact JSON object, keys ascending, values JSON strings.
    static QString textMapJson(const TextMap &map);
    /// The address's absolute text, percent escapes kept.
    static QString urlText(const QUrl &url);
    /// The column value a field is written as; an invalid date or URL is written as NULL.
    static StoredValue stored(const FieldValue &value);
    /// The value a field encodes as in a JSON object keyed by column names.
    static QJsonValue json(const FieldValue &value);

    static void bind(SQLite::Statement &statement, int index, const StoredValue &value);
    /// Binds a field in its stored form (a UUID as its blob, a date as its text, ...).
    static void bindField(SQLite::Statement &statement, int index, const FieldValue &value);

    // Reading; each throws RecordDecodingError when the value does not read as the kind asked for.
    static StoredValue columnValue(const SQLite::Column &column);
    /// The usual stored forms (a 16-byte blob, the written date text, text, an address) read
    /// straight from a column. `Other` leaves the column to `columnValue` and the readers below,
    /// which also say what is wrong with it.
    enum class ColumnRead
    {
        Value,
        Null,
        Other
    };
    static ColumnRead readUuidColumn(const SQLite::Column &column, QUuid &out);
    static ColumnRead readDateColumn(const SQLite::Column &column, QDateTime &out);
    static ColumnRead readTextColumn(const SQLite::Column &column, QString &out);
    static ColumnRead readUrlColumn(const SQLite::Column &column, QUrl &out);
    /// The written date text (or the same without fraction, or with a "T" and a "Z") as UTF-8.
    static std::optional<QDateTime> dateFromText(QByteArrayView utf8);
    /// A 16-byte blob, or text holding a hyphenated UUID.
    static QUuid readUuid(const StoredValue &value);
    /// The written text, the same without fraction (or with a "T" and a "Z"), or a number of
    /// seconds since 1970-01-01 00:00:00 UTC.
    static QDateTime readDate(const StoredValue &value);
    static QString readText(const StoredValue &value);
    static qint64 readInteger(const StoredValue &value);
    /// REAL or INTEGER.
    static double readReal(const StoredValue &value);
    /// An integer; non-zero is true.
    static bool readBoolean(const StoredValue &value);
    static QUrl readUrl(const StoredValue &value);
    /// Any JSON object whose values are strings, whatever its key order and spacing.
    static TextMap readTextMap(const StoredValue &value);

    static bool isNull(const StoredValue &value) { return std::holds_alternative<std::monostate>(value); }
    /// A short description of a stored value for error messages (never the whole text).
    static QString describe(const StoredValue &value);
};

/// An optional field: NULL when it has no value.
template<typename T> FieldValue optionalField(const std::optional<T> &value)
{
    return value ? FieldValue(*value) : FieldValue();
}

} // namespace tunestead
