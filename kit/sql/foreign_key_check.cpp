/*
 * Runs SQLite's foreign key check over a whole database, turns each result row into a value, and
 * joins such values into one line of text for error messages.
 */
#include "kit/sql/foreign_key_check.h"

#include <QStringList>
#include <SQLiteCpp/Statement.h>

namespace tunestead {

std::vector<ForeignKeyViolation> foreignKeyViolations(SQLite::Database &db)
{
    std::vector<ForeignKeyViolation> violations;
    SQLite::Statement check(db, "PRAGMA foreign_key_check");
    while (check.executeStep()) {
        ForeignKeyViolation violation;
        violation.table = QString::fromStdString(check.getColumn(0).getString());
        // SQLite reports NULL for a row that has no rowid. Reading it as an integer would give 0,
        // which is also a possible rowid, so the optional stays empty.
        if (!check.getColumn(1).isNull())
            violation.rowid = check.getColumn(1).getInt64();
        violation.parent = QString::fromStdString(check.getColumn(2).getString());
        violation.foreignKeyIndex = check.getColumn(3).getInt();
        violations.push_back(violation);
    }
    return violations;
}

QString describe(const std::vector<ForeignKeyViolation> &violations)
{
    QStringList rows;
    for (const ForeignKeyViolation &violation : violations) {
        const QString rowid = violation.rowid ? QString::number(*violation.rowid) : QStringLiteral("NULL");
        rows << violation.table + u" rowid " + rowid + u" -> " + violation.parent + u" (foreign key "
                + QString::number(violation.foreignKeyIndex) + u')';
    }
    // With no violations the join is empty and the text is "[]".
    return u'[' + rows.join(QStringLiteral(", ")) + u']';
}

} // namespace tunestead
