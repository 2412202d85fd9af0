#pragma once

#include "app/persistence/database/record_not_found_error.h"
#include "app/persistence/database/record_reader.h"
#include "app/persistence/database/stored_form.h"
#include "kit/sql/prepared_statement.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tunestead::records {

// A record type R provides:
//   static constexpr const char *tableName, *recordName;
//   enum class Columns { ... };                        one case per field, in field order
//   static constexpr std::array<const char *, N> columnNames;   the column of each case
//   static constexpr std::array<Columns, K> primaryKey;
//   QList<FieldValue> fieldValues() const;             in field order
//   static R read(const RecordReader &row);            by column name

enum class Conflict
{
    abort,
    replace
};

template<typename R> const char *columnName(typename R::Columns column)
{
    return R::columnNames[static_cast<std::size_t>(column)];
}

template<typename R> constexpr int columnCount()
{
    return int(R::columnNames.size());
}

/// Binds `values` to the statement's parameters 1, 2, ... in their stored forms.
inline void bindAll(SQLite::Statement &statement, std::initializer_list<FieldValue> values)
{
    int index = 1;
    for (const FieldValue &value : values)
        StoredForm::bindField(statement, index++, value);
}

/// Runs one statement with `values` bound to its parameters; answers the number of rows changed.
inline int execute(SQLite::Database &db, const char *sql, std::initializer_list<FieldValue> values)
{
    const PreparedStatement statement(db, sql);
    bindAll(*statement, values);
    return statement->exec();
}

/// "alias.column, ..." for every column of R in field order: a join names each record's columns,
/// so the row is cut into one range per record by the records' own widths.
template<typename R> std::string qualifiedColumns(const char *alias)
{
    std::string columns;
    for (const char *name : R::columnNames) {
        if (!columns.empty())
            columns += ", ";
        columns += alias;
        columns += '.';
        columns += name;
    }
    return columns;
}

/// Reads one record from the current row (or from a range of its columns, for joins).
template<typename R> R read(const SQLite::Statement &statement, int first = 0, int count = -1)
{
    const StatementRow row(statement, first, count);
    return R::read(RecordReader(row, R::recordName));
}

/// Steps `statement` to its end and reads every row.
template<typename R> QList<R> fetchAll(SQLite::Statement &statement)
{
    QList<R> result;
    if (!statement.executeStep())
        return result;
    // One column lookup table for all rows of the statement.
    const StatementRow row(statement);
    const RecordReader reader(row, R::recordName);
    do {
        result.append(R::read(reader));
    } while (statement.executeStep());
    return result;
}

/// The first row of `statement`, if any.
template<typename R> std::optional<R> fetchOne(SQLite::Statement &statement)
{
    if (!statement.executeStep())
        return std::nullopt;
    return read<R>(statement);
}

namespace detail {

template<typename R> std::string primaryKeyCondition()
{
    std::string sql;
    for (const auto column : R::primaryKey) {
        if (!sql.empty())
            sql += " AND ";
        sql += columnName<R>(column);
        sql += " = ?";
    }
    return sql;
}

template<typename R> void bindKey(SQLite::Statement &statement, int firstIndex, const QList<FieldValue> &key)
{
    for (int i = 0; i < int(key.size()); ++i)
        StoredForm::bindField(statement, firstIndex + i, key.at(i));
}

template<typename R> QList<FieldValue> keyOf(const R &record)
{
    const QList<FieldValue> values = record.fieldValues();
    QList<FieldValue> key;
    for (const auto column : R::primaryKey)
        key.append(values.at(static_cast<qsizetype>(column)));
    return key;
}

template<typename R> QString describeKey(const QList<FieldValue> &key)
{
    QStringList parts;
    for (int i = 0; i < int(key.size()); ++i) {
        parts.append(QLatin1String(columnName<R>(R::primaryKey[std::size_t(i)])) + QLatin1Char(':')
            + StoredForm::describe(StoredForm::stored(key.at(i))));
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace detail

/// "SELECT * FROM <table>": fetching selects all columns.
template<typename R> std::string selectAllSql()
{
    std::string sql = "SELECT * FROM ";
    return sql.append(R::tableName);
}

/// Plain insert of every column; a broken constraint throws the database's error. With
/// `Conflict::replace` the row that conflicts is replaced (INSERT OR REPLACE).
template<typename R> void insert(SQLite::Database &db, const R &record, Conflict conflict = Conflict::abort)
{
    static const std::string sql = [] {
        std::string columns, placeholders;
        for (const char *name : R::columnNames) {
            if (!columns.empty()) {
                columns += ", ";
                placeholders += ", ";
            }
            columns += name;
            placeholders += '?';
        }
        // Appended one by one: GCC 12 warns falsely on the chain of `+` here.
        std::string target = R::tableName;
        target.append(" (").append(columns).append(") VALUES (").append(placeholders).append(")");
        return target;
    }();
    static const std::string insertSql = "INSERT INTO " + sql;
    static const std::string replaceSql = "INSERT OR REPLACE INTO " + sql;
    const PreparedStatement statement(db, conflict == Conflict::replace ? replaceSql : insertSql);
    const QList<FieldValue> values = record.fieldValues();
    for (int i = 0; i < int(values.size()); ++i)
        StoredForm::bindField(*statement, i + 1, values.at(i));
    statement->exec();
}

/// Writes every column over the row with the record's primary key; throws RecordNotFoundError
/// when there is no such row.
template<typename R> void update(SQLite::Database &db, const R &record)
{
    static const std::string sql = [] {
        std::string assignments;
        for (const char *name : R::columnNames) {
            if (!assignments.empty())
                assignments += ", ";
            assignments += name;
            assignments += " = ?";
        }
        // Appended one by one, as above.
        std::string statementText = "UPDATE ";
        statementText.append(R::tableName).append(" SET ").append(assignments).append(" WHERE ");
        statementText.append(detail::primaryKeyCondition<R>());
        return statementText;
    }();
    const PreparedStatement statement(db, sql);
    const QList<FieldValue> values = record.fieldValues();
    for (int i = 0; i < int(values.size()); ++i)
        StoredForm::bindField(*statement, i + 1, values.at(i));
    const QList<FieldValue> key = detail::keyOf(record);
    detail::bindKey<R>(*statement, int(values.size()) + 1, key);
    if (statement->exec() == 0)
        throw RecordNotFoundError(QLatin1String(R::tableName), detail::describeKey<R>(key));
}

/// Update when the row exists, insert otherwise.
template<typename R> void save(SQLite::Database &db, const R &record)
{
    try {
        update(db, record);
    } catch (const RecordNotFoundError &) {
        insert(db, record);
    }
}

/// Deletes the row with the record's primary key; true when one was deleted.
template<typename R> bool remove(SQLite::Database &db, const QList<FieldValue> &key)
{
    static const std::string sql = [] {
        std::string statementText = "DELETE FROM ";
        statementText.append(R::tableName).append(" WHERE ").append(detail::primaryKeyCondition<R>());
        return statementText;
    }();
    const PreparedStatement statement(db, sql);
    detail::bindKey<R>(*statement, 1, key);
    return statement->exec() > 0;
}

template<typename R> bool remove(SQLite::Database &db, const R &record)
{
    return remove<R>(db, detail::keyOf(record));
}

/// The row with the given primary key values (in key order), if any.
template<typename R> std::optional<R> fetchByKey(SQLite::Database &db, const QList<FieldValue> &key)
{
    static const std::string sql = selectAllSql<R>() + " WHERE " + detail::primaryKeyCondition<R>();
    const PreparedStatement statement(db, sql);
    detail::bindKey<R>(*statement, 1, key);
    return fetchOne<R>(*statement);
}

template<typename R> bool exists(SQLite::Database &db, const QList<FieldValue> &key)
{
    static const std::string sql
        = std::string("SELECT 1 FROM ") + R::tableName + " WHERE " + detail::primaryKeyCondition<R>();
    const PreparedStatement statement(db, sql);
    detail::bindKey<R>(*statement, 1, key);
    return statement->executeStep();
}

/// The record as a JSON object keyed by its column names.
template<typename R> QJsonObject toJson(const R &record)
{
    QJsonObject object;
    const QList<FieldValue> values = record.fieldValues();
    for (int i = 0; i < int(values.size()); ++i)
        object.insert(QLatin1String(R::columnNames[std::size_t(i)]), StoredForm::json(values.at(i)));
    return object;
}

template<typename R> R fromJson(const QJsonObject &object)
{
    const JsonRow row(object);
    return R::read(RecordReader(row, R::recordName));
}

} // namespace tunestead::records
