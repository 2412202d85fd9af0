/*
 * Brings a database up to date by running registered migrations in order and recording each one in
 * a bookkeeping table. Both public entry points reduce to a count of leading entries, which one
 * loop walks, skipping identifiers found in the table at the start. Each remaining entry gets a
 * transaction of its own that also holds its record. Foreign key enforcement belongs to the
 * connection and not to a transaction, so it is switched outside the loop and restored on success
 * and on failure.
 */
#include "kit/sql/migrator.h"

#include "kit/sql/foreign_key_check.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QSet>

#include <stdexcept>

namespace tunestead {

namespace {

// A table name cannot be bound as a parameter, so it is written into the SQL text. Doubling inner
// quotes keeps it one identifier: a"b becomes "a""b".
std::string quoted(const QString &identifier)
{
    QString text = identifier;
    text.replace(u'"', QStringLiteral("\"\""));
    return QString(u'"' + text + u'"').toStdString();
}

bool foreignKeysEnforced(SQLite::Database &db)
{
    return db.execAndGet("PRAGMA foreign_keys").getInt() != 0;
}

} // namespace

Migrator::Migrator(QString tableName)
    : m_tableName(std::move(tableName))
{
}

void Migrator::registerMigration(const QString &identifier, Migration migration)
{
    if (identifiers().contains(identifier))
        throw std::logic_error("Migration " + identifier.toStdString() + " is already registered");
    m_migrations.push_back(Entry { identifier, std::move(migration) });
}

QStringList Migrator::identifiers() const
{
    QStringList list;
    for (const Entry &entry : m_migrations)
        list << entry.identifier;
    return list;
}

QStringList Migrator::appliedIdentifiers(SQLite::Database &db) const
{
    QStringList list;
    // Before the first run there is no table to select from, so a plain query would throw. Asking
    // for the list does not create it.
    if (!db.tableExists(m_tableName.toStdString()))
        return list;
    // The text primary key leaves the table with a separate rowid, which grows with each insert
    // and so gives the order of application.
    SQLite::Statement query(db, "SELECT identifier FROM " + quoted(m_tableName) + " ORDER BY rowid");
    while (query.executeStep())
        list << QString::fromStdString(query.getColumn(0).getString());
    return list;
}

void Migrator::migrate(SQLite::Database &db) const
{
    run(db, m_migrations.size());
}

void Migrator::migrate(SQLite::Database &db, const QString &lastIdentifier) const
{
    const qsizetype index = identifiers().indexOf(lastIdentifier);
    if (index < 0)
        throw std::logic_error("Migration " + lastIdentifier.toStdString() + " is not registered");
    // The index counts from zero and the count includes the named migration: the second one has
    // index 1 and gives 2.
    run(db, std::size_t(index) + 1);
}

void Migrator::createTable(SQLite::Database &db) const
{
    db.exec("CREATE TABLE IF NOT EXISTS " + quoted(m_tableName) + " (identifier TEXT NOT NULL PRIMARY KEY)");
}

void Migrator::run(SQLite::Database &db, std::size_t count) const
{
    // Autocommit is off exactly while a transaction is open, and BEGIN would then fail in apply.
    if (sqlite3_get_autocommit(db.getHandle()) == 0)
        throw std::logic_error("Migrations must run outside a transaction");
    createTable(db);
    const QStringList applied = appliedIdentifiers(db);
    const QSet<QString> done(applied.begin(), applied.end());

    // SQLite ignores this pragma inside a transaction, so it is switched around the whole run.
    const bool enforced = foreignKeysEnforced(db);
    if (enforced)
        db.exec("PRAGMA foreign_keys = OFF");
    try {
        for (std::size_t i = 0; i < count; ++i) {
            if (!done.contains(m_migrations[i].identifier))
                apply(db, m_migrations[i], enforced);
        }
    } catch (...) {
        // tryExec returns an error code where exec would throw, so the migration's own exception
        // is the one that reaches the caller.
        if (enforced)
            db.tryExec("PRAGMA foreign_keys = ON");
        throw;
    }
    if (enforced)
        db.exec("PRAGMA foreign_keys = ON");
}

void Migrator::apply(SQLite::Database &db, const Entry &entry, bool checkForeignKeys) const
{
    // IMMEDIATE takes the write lock at once, so a competing writer is met here and not halfway
    // through the migration.
    db.exec("BEGIN IMMEDIATE");
    try {
        entry.migration(db);
        if (checkForeignKeys) {
            // The check covers the whole database, so a violation that was there before this
            // migration stops it too.
            const auto violations = foreignKeyViolations(db);
            if (!violations.empty())
                throw SQLite::Exception("Foreign key violations in migration " + entry.identifier.toStdString() + ": "
                        + describe(violations).toStdString(),
                    SQLITE_CONSTRAINT);
        }
        {
            SQLite::Statement record(db, "INSERT INTO " + quoted(m_tableName) + " (identifier) VALUES (?)");
            record.bind(1, entry.identifier.toStdString());
            record.exec();
        }
        // COMMIT sits inside the try because it can fail, for instance when the database is busy,
        // and leave the transaction open.
        db.exec("COMMIT");
    } catch (...) {
        // Some errors make SQLite end the transaction by itself, and then there is nothing left to
        // roll back.
        if (sqlite3_get_autocommit(db.getHandle()) == 0)
            db.tryExec("ROLLBACK");
        throw;
    }
}

} // namespace tunestead
