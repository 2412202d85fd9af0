#pragma once

#include <QString>

#include <stdexcept>

namespace tunestead {

/// An update by primary key that found no row to change.
class RecordNotFoundError : public std::runtime_error
{
public:
    RecordNotFoundError(const QString &table, const QString &key)
        : std::runtime_error(QStringLiteral("Record not found in table %1: %2").arg(table, key).toStdString())
        , m_table(table)
        , m_key(key)
    {
    }

    QString table() const { return m_table; }
    QString key() const { return m_key; }

private:
    QString m_table;
    QString m_key;
};

} // namespace tunestead
