#pragma once

#include "app/persistence/database/raw_values.h"
#include "app/persistence/database/record_decoding_error.h"
#include "app/persistence/database/stored_form.h"

#include <QJsonObject>

#include <optional>
#include <vector>

namespace SQLite {
class Column;
class Statement;
} // namespace SQLite

namespace tunestead {

/// The values of one row, reached by column name.
class RowValues
{
public:
    virtual ~RowValues() = default;
    /// Whether the row has the column at all (a NULL value counts as present).
    virtual bool contains(const char *column) const = 0;
    /// The value under `column`; NULL when the row lacks it.
    virtual StoredValue value(const char *column) const = 0;
    /// The column itself, for reading its usual stored forms without going through `value`;
    /// null when the row has no such column or no columns at all.
    virtual const SQLite::Column *column(const char * /*name*/) const { return nullptr; }
};

/// The current row of a statement, or a range of its columns: a join that selects `a.*, b.*`
/// is cut into one range per table so that each `id` falls into its own record. Columns are
/// asked for by names that outlive the row (the records' literals): a name is remembered by its
/// address.
class StatementRow : public RowValues
{
public:
    /// `count` < 0: up to the last column.
    explicit StatementRow(const SQLite::Statement &statement, int first = 0, int count = -1);
    ~StatementRow() override;

    bool contains(const char *column) const override;
    StoredValue value(const char *column) const override;
    const SQLite::Column *column(const char *name) const override;

    int first() const { return m_first; }
    int count() const { return int(m_names.size()); }

private:
    // Index into m_columns, -1 when the row has no such column.
    int indexOf(const char *column) const;

    int m_first;
    std::vector<QByteArray> m_names;
    // The last pointer each column was asked for by.
    mutable std::vector<const char *> m_askedAs;
    // The column found last: a reader that found a form it cannot take asks again at once.
    mutable std::size_t m_last = 0;
    // One column object each, made once: a column reads the statement's current row.
    std::vector<SQLite::Column> m_columns;
    // Records read their fields mostly in column order: where the next lookup likely hits.
    mutable std::size_t m_next = 0;
};

/// A JSON object keyed by column names, as records encode themselves.
class JsonRow : public RowValues
{
public:
    explicit JsonRow(QJsonObject object)
        : m_object(std::move(object))
    {
    }

    bool contains(const char *column) const override;
    StoredValue value(const char *column) const override;

private:
    QJsonObject m_object;
};

/// Reads typed fields of one record from a row; every failure names the record and the column.
class RecordReader
{
public:
    RecordReader(const RowValues &row, const char *recordName)
        : m_row(row)
        , m_recordName(recordName)
    {
    }

    bool contains(const char *column) const { return m_row.contains(column); }
    bool isNull(const char *column) const { return StoredForm::isNull(m_row.value(column)); }

    QUuid uuid(const char *column) const
    {
        return required(column, &StoredForm::readUuidColumn, &StoredForm::readUuid);
    }
    QDateTime date(const char *column) const
    {
        return required(column, &StoredForm::readDateColumn, &StoredForm::readDate);
    }
    QString text(const char *column) const
    {
        return required(column, &StoredForm::readTextColumn, &StoredForm::readText);
    }
    qint64 integer(const char *column) const { return required(column, &StoredForm::readInteger); }
    double real(const char *column) const { return required(column, &StoredForm::readReal); }
    bool boolean(const char *column) const { return required(column, &StoredForm::readBoolean); }
    QUrl url(const char *column) const { return required(column, &StoredForm::readUrlColumn, &StoredForm::readUrl); }
    TextMap textMap(const char *column) const { return required(column, &StoredForm::readTextMap); }

    std::optional<QUuid> optionalUuid(const char *column) const
    {
        return optional(column, &StoredForm::readUuidColumn, &StoredForm::readUuid);
    }
    std::optional<QDateTime> optionalDate(const char *column) const
    {
        return optional(column, &StoredForm::readDateColumn, &StoredForm::readDate);
    }
    std::optional<QString> optionalText(const char *column) const
    {
        return optional(column, &StoredForm::readTextColumn, &StoredForm::readText);
    }
    std::optional<qint64> optionalInteger(const char *column) const
    {
        return optional(column, &StoredForm::readInteger);
    }
    std::optional<double> optionalReal(const char *column) const { return optional(column, &StoredForm::readReal); }
    std::optional<QUrl> optionalUrl(const char *column) const
    {
        return optional(column, &StoredForm::readUrlColumn, &StoredForm::readUrl);
    }
    std::optional<TextMap> optionalTextMap(const char *column) const
    {
        return optional(column, &StoredForm::readTextMap);
    }

    /// A text column holding one of the raw values of `E`.
    template<typename E> E enumeration(const char *column) const
    {
        const QString raw = text(column);
        if (const auto value = fromRawValue<E>(raw))
            return *value;
        throw RecordDecodingError(
            QStringLiteral("%1.%2: \"%3\" is not a valid %4")
                .arg(QLatin1String(m_recordName), QLatin1String(column), raw, QLatin1String(RawValues<E>::typeName)));
    }

private:
    using ColumnRead = StoredForm::ColumnRead;
    template<typename T> using ColumnReader = ColumnRead (*)(const SQLite::Column &, T &);

    // The column's usual form first; anything else, and every error, through its stored value.
    template<typename T> T required(const char *column, ColumnReader<T> fast, T (*read)(const StoredValue &)) const
    {
        if (const SQLite::Column *found = m_row.column(column)) {
            T out;
            if (fast(*found, out) == ColumnRead::Value)
                return out;
        }
        return required(column, read);
    }

    template<typename T>
    std::optional<T> optional(const char *column, ColumnReader<T> fast, T (*read)(const StoredValue &)) const
    {
        if (const SQLite::Column *found = m_row.column(column)) {
            T out;
            switch (fast(*found, out)) {
            case ColumnRead::Value:
                return out;
            case ColumnRead::Null:
                return std::nullopt;
            case ColumnRead::Other:
                break;
            }
        }
        return optional(column, read);
    }

    template<typename T> T required(const char *column, T (*read)(const StoredValue &)) const
    {
        const StoredValue value = m_row.value(column);
        if (StoredForm::isNull(value))
            throw decodingError(column, QStringLiteral("required value is missing"));
        return convert(column, value, read);
    }

    template<typename T> std::optional<T> optional(const char *column, T (*read)(const StoredValue &)) const
    {
        const StoredValue value = m_row.value(column);
        if (StoredForm::isNull(value))
            return std::nullopt;
        return convert(column, value, read);
    }

    template<typename T> T convert(const char *column, const StoredValue &value, T (*read)(const StoredValue &)) const
    {
        try {
            return read(value);
        } catch (const RecordDecodingError &error) {
            throw decodingError(column, error.message());
        }
    }

    RecordDecodingError decodingError(const char *column, const QString &what) const;

    const RowValues &m_row;
    const char *m_recordName;
};

} // namespace tunestead
