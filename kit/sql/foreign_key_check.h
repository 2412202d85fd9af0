#pragma once

#include <QString>
#include <SQLiteCpp/Database.h>

#include <optional>
#include <vector>

namespace tunestead {

/// One row of "PRAGMA foreign_key_check".
struct ForeignKeyViolation
{
    QString table;
    std::optional<qint64> rowid; // absent for WITHOUT ROWID tables
    QString parent;
    int foreignKeyIndex = 0;

    bool operator==(const ForeignKeyViolation &) const = default;
};

/// Every row that breaks a foreign key of the schema.
std::vector<ForeignKeyViolation> foreignKeyViolations(SQLite::Database &db);

/// "[table rowid 3 -> parent (foreign key 0), ...]", for error messages.
QString describe(const std::vector<ForeignKeyViolation> &violations);

} // namespace tunestead
