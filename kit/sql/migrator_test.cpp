/*
 * Tests the migrator against a real database file in a temporary directory. Each test that needs a
 * database builds its own fixture, which opens a queue and passes work to the connection through
 * it. Migrations note their names in a list outside the database, so a test can compare what was
 * started with what was recorded. The cases cover order, partial runs, rollback and retry, foreign
 * key checks, and the calls that must be refused.
 */
#include "kit/sql/migrator.h"

#include "kit/sql/database_queue.h"
#include "kit/sql/foreign_key_check.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <stdexcept>

using namespace tunestead;
using tunestead::testing::waitForTask;

namespace {

// Owns one database for one test. The helpers hand a callable to the queue and return its result,
// so the tests read as a plain sequence of steps.
struct Fixture
{
    Fixture()
        : queue(waitForTask(DatabaseQueue::open(dir.filePath(QStringLiteral("m.sqlite")))))
    {
    }

    template<typename F> auto unguarded(F fn) { return waitForTask(queue->writeWithoutTransaction(std::move(fn))); }

    void migrate(const Migrator &migrator)
    {
        unguarded([&](SQLite::Database &db) { migrator.migrate(db); });
    }

    QStringList applied(const Migrator &migrator)
    {
        return unguarded([&](SQLite::Database &db) { return migrator.appliedIdentifiers(db); });
    }

    bool tableExists(const char *name)
    {
        return unguarded([name](SQLite::Database &db) { return db.tableExists(name); });
    }

    int count(const char *sql)
    {
        return unguarded([sql](SQLite::Database &db) { return db.execAndGet(sql).getInt(); });
    }

    // Declared before the queue because members are built in this order and destroyed in reverse:
    // the path exists when the database is opened, and the queue goes before the directory is
    // removed.
    QTemporaryDir dir;
    std::unique_ptr<DatabaseQueue> queue;
};

// The returned function keeps only the pointer, so the text must outlive the migrator. String
// literals do.
Migrator::Migration exec(const char *sql)
{
    return [sql](SQLite::Database &db) { db.exec(sql); };
}

/// Three migrations building parents and children, the second rebuilding the parent table.
Migrator threeStepMigrator(QStringList *ran = nullptr)
{
    Migrator migrator;
    migrator.registerMigration(QStringLiteral("a_parents"), [ran](SQLite::Database &db) {
        // Noted before any SQL runs, so the list shows migrations that were started, whether or
        // not they were committed.
        if (ran)
            *ran << QStringLiteral("a_parents");
        db.exec("CREATE TABLE parents (id INTEGER PRIMARY KEY)");
        db.exec("CREATE TABLE children (parent_id INTEGER NOT NULL REFERENCES parents ON DELETE CASCADE)");
        db.exec("INSERT INTO parents VALUES (1)");
        // This child row gives the later rebuild something to lose, and its rowid is 1 as the
        // first row of the table.
        db.exec("INSERT INTO children VALUES (1)");
    });
    migrator.registerMigration(QStringLiteral("b_rebuild_parents"), [ran](SQLite::Database &db) {
        if (ran)
            *ran << QStringLiteral("b_rebuild_parents");
        db.exec("CREATE TABLE parents_new (id INTEGER PRIMARY KEY, name TEXT)");
        db.exec("INSERT INTO parents_new (id) SELECT id FROM parents");
        // With enforcement on, SQLite deletes the rows of a table before dropping it, and the
        // cascade would empty children as well.
        db.exec("DROP TABLE parents");
        // The children table refers to its parent by name, so the reference holds again once the
        // new table takes that name.
        db.exec("ALTER TABLE parents_new RENAME TO parents");
    });
    migrator.registerMigration(QStringLiteral("c_index"), [ran](SQLite::Database &db) {
        if (ran)
            *ran << QStringLiteral("c_index");
        db.exec("CREATE INDEX idx_children_parent ON children (parent_id)");
    });
    return migrator;
}

} // namespace

class MigratorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appliesEachMigrationOnceInRegistrationOrder()
    {
        Fixture f;
        QStringList ran;
        const Migrator migrator = threeStepMigrator(&ran);
        f.migrate(migrator);
        const QStringList all { QStringLiteral("a_parents"), QStringLiteral("b_rebuild_parents"),
            QStringLiteral("c_index") };
        QCOMPARE(ran, all);
        QCOMPARE(f.applied(migrator), all);
        // The table name here is the constructor's default, as threeStepMigrator passes none.
        QCOMPARE(f.count("SELECT COUNT(*) FROM schema_migrations"), 3);

        // Dropping a parent table while children point at it needs enforcement off during the
        // run; it is back on afterwards, and the rebuilt table still cascades.
        QCOMPARE(f.count("PRAGMA foreign_keys"), 1);
        f.unguarded([](SQLite::Database &db) { db.exec("DELETE FROM parents"); });
        QCOMPARE(f.count("SELECT COUNT(*) FROM children"), 0);

        // Clearing the list first means that anything in it after the second run was started
        // again.
        ran.clear();
        f.migrate(migrator);
        QVERIFY(ran.isEmpty());
    }

    void stopsAfterTheNamedMigration()
    {
        Fixture f;
        QStringList ran;
        const Migrator migrator = threeStepMigrator(&ran);
        // The named migration is at index 1, so two entries are walked and the third stays
        // unrecorded.
        f.unguarded([&](SQLite::Database &db) { migrator.migrate(db, QStringLiteral("b_rebuild_parents")); });
        QCOMPARE(ran, (QStringList { QStringLiteral("a_parents"), QStringLiteral("b_rebuild_parents") }));

        ran.clear();
        f.migrate(migrator);
        QCOMPARE(ran, QStringList { QStringLiteral("c_index") });

        // The lookup fails before run is called, so the database is not touched.
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
            f.unguarded([&](SQLite::Database &db) { migrator.migrate(db, QStringLiteral("z_unknown")); }));
    }

    // A failing migration leaves the state of the one before it; the next run retries it.
    void failingMigrationRollsBackAndStopsTheRun_data()
    {
        QTest::addColumn<bool>("foreignKeysOn");
        QTest::newRow("foreign keys on") << true;
        QTest::newRow("foreign keys off") << false;
    }

    void failingMigrationRollsBackAndStopsTheRun()
    {
        QFETCH(bool, foreignKeysOn);
        Fixture f;
        if (!foreignKeysOn)
            f.unguarded([](SQLite::Database &db) { db.exec("PRAGMA foreign_keys = OFF"); });

        // The migration captures this flag by reference, so clearing it later lets the same
        // registered function succeed on the retry.
        bool fail = true;
        QStringList ran;
        Migrator migrator;
        migrator.registerMigration(QStringLiteral("one"), exec("CREATE TABLE one (x)"));
        migrator.registerMigration(QStringLiteral("two"), [&](SQLite::Database &db) {
            ran << QStringLiteral("two");
            db.exec("CREATE TABLE two (x)");
            // Writes into the table of the migration before, so the rollback must undo a change to
            // existing data as well as a new table.
            db.exec("INSERT INTO one VALUES (1)");
            if (fail)
                throw std::runtime_error("broken");
        });
        migrator.registerMigration(QStringLiteral("three"), [&](SQLite::Database &db) {
            ran << QStringLiteral("three");
            db.exec("CREATE TABLE three (x)");
        });

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, f.migrate(migrator));
        QCOMPARE(f.applied(migrator), QStringList { QStringLiteral("one") });
        // The first migration is built by exec and does not add itself to the list. The second is
        // listed although it was rolled back, because the list lives outside the database, and the
        // missing third shows that the run stopped.
        QCOMPARE(ran, QStringList { QStringLiteral("two") });
        QVERIFY(f.tableExists("one"));
        QVERIFY(!f.tableExists("two"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM one"), 0);
        // Reads 1 when the failure path has switched enforcement back on, and 0 when it was off
        // from the start and run left it alone.
        QCOMPARE(f.count("PRAGMA foreign_keys"), foreignKeysOn ? 1 : 0);

        fail = false;
        ran.clear();
        f.migrate(migrator);
        // The first migration is already recorded, so the retry begins at the one that failed.
        QCOMPARE(ran, (QStringList { QStringLiteral("two"), QStringLiteral("three") }));
        QCOMPARE(f.applied(migrator),
            (QStringList { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") }));
    }

    // With enforcement on at the start, a migration may not leave a dangling reference behind;
    // with it off, the caller checks afterwards.
    void foreignKeyCheckBeforeEachCommit_data()
    {
        QTest::addColumn<bool>("foreignKeysOn");
        QTest::addColumn<bool>("rejected");
        QTest::newRow("foreign keys on") << true << true;
        QTest::newRow("foreign keys off") << false << false;
    }

    void foreignKeyCheckBeforeEachCommit()
    {
        QFETCH(bool, foreignKeysOn);
        QFETCH(bool, rejected);
        Fixture f;
        // The setting stays with the connection, so it still holds when the migrator reads it in a
        // later call.
        if (!foreignKeysOn)
            f.unguarded([](SQLite::Database &db) { db.exec("PRAGMA foreign_keys = OFF"); });
        Migrator migrator = threeStepMigrator();
        // Enforcement is off during the run in both cases, so this delete does not cascade. It
        // leaves the child with parent_id 1 and no such parent.
        migrator.registerMigration(QStringLiteral("d_orphan"), exec("DELETE FROM parents"));

        if (rejected) {
            try {
                f.migrate(migrator);
                QFAIL("the orphan was committed");
            } catch (const SQLite::Exception &error) {
                QCOMPARE(error.getErrorCode(), SQLITE_CONSTRAINT);
                QVERIFY(QByteArray(error.what()).contains("d_orphan"));
            }
            // Only the last migration is undone: the three before it were committed separately,
            // and the deleted parent is back.
            QCOMPARE(f.applied(migrator).size(), 3);
            QCOMPARE(f.count("SELECT COUNT(*) FROM parents"), 1);
        } else {
            f.migrate(migrator);
            QCOMPARE(f.applied(migrator).size(), 4);
            // Nothing was checked during this run, so the orphan was committed and the caller's
            // own check finds it.
            const auto violations = f.unguarded([](SQLite::Database &db) { return foreignKeyViolations(db); });
            QCOMPARE(violations.size(), std::size_t(1));
            QCOMPARE(violations[0].table, QStringLiteral("children"));
            QCOMPARE(violations[0].parent, QStringLiteral("parents"));
            QCOMPARE(violations[0].rowid, std::optional<qint64>(1));
            // The only child has rowid 1, and SQLite numbers the foreign keys of a table from 0.
            QCOMPARE(describe(violations), QStringLiteral("[children rowid 1 -> parents (foreign key 0)]"));
        }
    }

    void refusesDuplicateIdentifiers()
    {
        Migrator migrator;
        migrator.registerMigration(QStringLiteral("one"), exec("SELECT 1"));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, migrator.registerMigration(QStringLiteral("one"), exec("SELECT 1")));
        // The duplicate is rejected before it is stored, so the first registration remains alone.
        QCOMPARE(migrator.identifiers(), QStringList { QStringLiteral("one") });
    }

    void refusesToRunInsideATransaction()
    {
        Fixture f;
        const Migrator migrator = threeStepMigrator();
        // Here the work goes through the queue's write call, so that the migrator finds a
        // transaction already open.
        QVERIFY_THROWS_EXCEPTION(
            std::logic_error, waitForTask(f.queue->write([&](SQLite::Database &db) { migrator.migrate(db); })));
        // The refusal comes before the first migration, so its table must be missing.
        QVERIFY(!f.tableExists("parents"));
    }

    void identifiersUnknownToThisBuildAreLeftAlone()
    {
        Fixture f;
        f.migrate(threeStepMigrator());
        Migrator older;
        // Only the identifier is compared with the record, so this different body is never run.
        older.registerMigration(QStringLiteral("a_parents"), exec("SELECT 1"));
        f.migrate(older);
        // The two recorded identifiers that this migrator does not know are neither removed nor
        // treated as an error.
        QCOMPARE(f.applied(older).size(), 3);
    }
};

TUNESTEAD_TEST(MigratorTest)
#include "migrator_test.moc"
