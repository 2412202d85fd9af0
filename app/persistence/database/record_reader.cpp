/*
 * Gives records one way to read values by column name, from a SQLite statement or from a JSON
 * object. A statement row caches names and column objects once and then serves successive rows,
 * remembering where the last lookup hit. JSON values are turned into the same stored kinds that a
 * database column would give.
 */
#include "app/persistence/database/record_reader.h"

#include <QJsonDocument>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace tunestead {

StatementRow::StatementRow(const SQLite::Statement &statement, int first, int count)
    : m_first(first)
{
    // The range is cut at the statement's last column: with 5 columns, first 3 and count 4, end is
    // 5 and two columns remain. A start beyond the end gives an empty row.
    const int end = count < 0 ? statement.getColumnCount() : std::min(first + count, statement.getColumnCount());
    m_names.reserve(std::max(0, end - first));
    m_columns.reserve(std::max(0, end - first));
    m_askedAs.assign(std::size_t(std::max(0, end - first)), nullptr);
    for (int i = first; i < end; ++i) {
        m_names.emplace_back(statement.getColumnName(i));
        m_columns.push_back(statement.getColumn(i));
    }
}

StatementRow::~StatementRow() = default;

int StatementRow::indexOf(const char *column) const
{
    const std::size_t count = m_names.size();
    // Records name their columns with the same literals row after row: the pointer of the
    // column read next usually matches, and no text is compared.
    if (m_next < count && m_askedAs[m_next] == column) {
        m_last = m_next;
        m_next = m_next + 1 == count ? 0 : m_next + 1;
        return int(m_last);
    }
    // `m_next` has already moved past the column found last, so asking for that one again needs
    // its own check.
    if (m_last < count && m_askedAs[m_last] == column)
        return int(m_last);
    // Starts at the expected column and wraps round: with 3 columns and `m_next` 2 the order is 2,
    // 0, 1. A miss leaves the remembered positions alone.
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t i = (m_next + step) % count;
        if (m_askedAs[i] == column || std::strcmp(m_names[i].constData(), column) == 0) {
            m_askedAs[i] = column;
            m_last = i;
            m_next = i + 1 == count ? 0 : i + 1;
            return int(i);
        }
    }
    return -1;
}

bool StatementRow::contains(const char *column) const
{
    return indexOf(column) >= 0;
}

StoredValue StatementRow::value(const char *column) const
{
    const int index = indexOf(column);
    if (index < 0)
        return std::monostate {};
    return StoredForm::columnValue(m_columns[std::size_t(index)]);
}

const SQLite::Column *StatementRow::column(const char *name) const
{
    const int index = indexOf(name);
    // The pointer refers into `m_columns`, so it is valid no longer than this row.
    return index < 0 ? nullptr : &m_columns[std::size_t(index)];
}

bool JsonRow::contains(const char *column) const
{
    return m_object.contains(QLatin1String(column));
}

StoredValue JsonRow::value(const char *column) const
{
    const QJsonValue value = m_object.value(QLatin1String(column));
    switch (value.type()) {
    case QJsonValue::Bool:
        return qint64(value.toBool() ? 1 : 0);
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // JSON has one number type, so whole numbers come back as integers: 3.0 gives 3, 2.5 stays
        // real. The size test comes first because casting a double outside the qint64 range is
        // undefined; below 9.0e15 whole numbers are also exact in a double.
        if (std::abs(number) < 9.0e15 && number == double(qint64(number)))
            return qint64(number);
        return number;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Object:
        // Maps encode as nested objects; they read back through their text form.
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Null, arrays and missing keys all read as NULL.
    default:
        return std::monostate {};
    }
}

RecordDecodingError RecordReader::decodingError(const char *column, const QString &what) const
{
    // Gives, for example, "ListenEvent.id: required value is missing".
    return RecordDecodingError(
        QStringLiteral("%1.%2: %3").arg(QLatin1String(m_recordName), QLatin1String(column), what));
}

} // namespace tunestead
