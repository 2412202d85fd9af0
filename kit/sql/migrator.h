#pragma once

#include <QString>
#include <QStringList>
#include <SQLiteCpp/Database.h>

#include <functional>
#include <vector>

namespace tunestead {

/// Brings a database schema up to date with migrations registered by identifier. A file's
/// version is the set of identifiers recorded in the bookkeeping table, one row each; a recorded
/// identifier is never run again, so identifiers must never be renamed.
///
/// Each migration runs in its own immediate transaction, which also records its identifier: a
/// migration that throws leaves nothing behind, and later ones do not run. When foreign keys are
/// enforced as the migrator starts, it switches them off for the run (so tables can be rebuilt)
/// and checks every foreign key before each commit; when they are already off, the caller owns
/// that check.
class Migrator
{
public:
    using Migration = std::function<void(SQLite::Database &db)>;

    explicit Migrator(QString tableName = QStringLiteral("schema_migrations"));

    /// Adds a migration after the ones registered so far. Throws std::logic_error when the
    /// identifier is already registered.
    void registerMigration(const QString &identifier, Migration migration);

    QString tableName() const { return m_tableName; }
    /// Registered identifiers, in registration order.
    QStringList identifiers() const;
    /// Identifiers recorded in the database, in the order they were applied.
    QStringList appliedIdentifiers(SQLite::Database &db) const;

    /// Runs every registered migration that is not recorded yet, in registration order. Must run
    /// outside a transaction.
    void migrate(SQLite::Database &db) const;
    /// The same, stopping after the migration `lastIdentifier` (which must be registered).
    void migrate(SQLite::Database &db, const QString &lastIdentifier) const;

private:
    struct Entry
    {
        QString identifier;
        Migration migration;
    };

    void run(SQLite::Database &db, std::size_t count) const;
    void apply(SQLite::Database &db, const Entry &entry, bool checkForeignKeys) const;
    void createTable(SQLite::Database &db) const;

    QString m_tableName;
    std::vector<Entry> m_migrations;
};

} // namespace tunestead
