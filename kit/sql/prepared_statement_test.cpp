#include "kit/sql/database_queue.h"
#include "kit/sql/prepared_statement.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>

using namespace tunestead;
using tunestead::testing::waitForTask;

namespace {

const char *const kNumbersFrom = "SELECT n FROM numbers WHERE n >= ? ORDER BY n";

/// A queue on a WAL file in `dir` with the numbers 1 to 3.
std::unique_ptr<DatabaseQueue> numbersQueue(const QTemporaryDir &dir)
{
    auto queue = waitForTask(DatabaseQueue::open(
        dir.filePath(QStringLiteral("numbers.sqlite")), { QStringLiteral("PRAGMA journal_mode = WAL") }));
    waitForTask(queue->write([](SQLite::Database &db) {
        db.exec("CREATE TABLE numbers (n INTEGER NOT NULL)");
        db.exec("INSERT INTO numbers VALUES (1), (2), (3)");
    }));
    return queue;
}

const char *const kAddNumber = "INSERT INTO numbers VALUES (?)";

/// How often SQLite compiled the connection's statement for `sql` again; -1 when it has none.
int recompilations(SQLite::Database &db, const char *sql)
{
    for (sqlite3_stmt *statement = sqlite3_next_stmt(db.getHandle(), nullptr); statement;
         statement = sqlite3_next_stmt(db.getHandle(), statement)) {
        if (std::strcmp(sqlite3_sql(statement), sql) == 0)
            return sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
    }
    return -1;
}

} // namespace

class PreparedStatementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptForTheConnection()
    {
        QTemporaryDir dir;
        auto queue = numbersQueue(dir);
        auto address = [](SQLite::Database &db) {
            const PreparedStatement statement(db, kNumbersFrom);
            return reinterpret_cast<std::uintptr_t>(&*statement);
        };
        const std::uintptr_t first = waitForTask(queue->read(address));
        const std::uintptr_t second = waitForTask(queue->write(address));
        QCOMPARE(second, first);
    }

    // Accesses in any order, reads among them, keep the statement compiled: a read that set
    // a connection flag such as PRAGMA query_only would make SQLite compile every kept
    // statement again at its next step.
    void keptStatementsStayCompiledAcrossReadsAndWrites()
    {
        QTemporaryDir dir;
        auto queue = numbersQueue(dir);
        auto recompiled = [](SQLite::Database &db) {
            const PreparedStatement statement(db, kNumbersFrom);
            statement->bind(1, 1);
            statement->executeStep();
            return recompilations(db, kNumbersFrom);
        };
        auto add = [](SQLite::Database &db) {
            const PreparedStatement statement(db, kAddNumber);
            statement->bind(1, 4);
            statement->exec();
            return recompilations(db, kAddNumber);
        };
        QCOMPARE(waitForTask(queue->read(recompiled)), 0);
        QCOMPARE(waitForTask(queue->write(add)), 0);
        QCOMPARE(waitForTask(queue->read(recompiled)), 0);
        QCOMPARE(waitForTask(queue->write(add)), 0);
        QCOMPARE(waitForTask(queue->write(recompiled)), 0);
    }

    // The next use starts from the first row with nothing bound, whatever the last one left.
    void handedOutResetWithoutBindings()
    {
        QTemporaryDir dir;
        auto queue = numbersQueue(dir);
        auto stopEarly = [](SQLite::Database &db) {
            const PreparedStatement statement(db, kNumbersFrom);
            statement->bind(1, 2);
            statement->executeStep();
            return statement->getColumn(0).getInt();
        };
        QCOMPARE(waitForTask(queue->read(stopEarly)), 2);
        auto unbound = [](SQLite::Database &db) {
            const PreparedStatement statement(db, kNumbersFrom);
            return statement->executeStep(); // n >= NULL matches nothing
        };
        QVERIFY(!waitForTask(queue->read(unbound)));
        auto fromOne = [](SQLite::Database &db) {
            const PreparedStatement statement(db, kNumbersFrom);
            statement->bind(1, 1);
            statement->executeStep();
            return statement->getColumn(0).getInt();
        };
        QCOMPARE(waitForTask(queue->read(fromOne)), 1);
    }

    // Reusing the statement an outer loop is stepping would reset that loop.
    void aNestedUseOfTheSameTextGetsItsOwn()
    {
        QTemporaryDir dir;
        auto queue = numbersQueue(dir);
        auto nested = [](SQLite::Database &db) {
            QList<int> seen;
            const PreparedStatement outer(db, kNumbersFrom);
            outer->bind(1, 1);
            while (seen.size() < 10 && outer->executeStep()) { // a reset outer loop would never end
                const int n = outer->getColumn(0).getInt();
                const PreparedStatement inner(db, kNumbersFrom);
                inner->bind(1, n);
                int above = 0;
                while (inner->executeStep())
                    ++above;
                seen << n * 10 + above;
            }
            return seen;
        };
        QCOMPARE(waitForTask(queue->read(nested)), (QList<int> { 13, 22, 31 }));
    }

    // A kept statement left on a row would hold its read open, and no checkpoint could finish.
    void aReadThatStopsEarlyKeepsNothingOpen()
    {
        QTemporaryDir dir;
        auto queue = numbersQueue(dir);
        waitForTask(queue->read([](SQLite::Database &db) {
            const PreparedStatement statement(db, kNumbersFrom);
            statement->bind(1, 1);
            return statement->executeStep();
        }));
        SQLite::Database other(queue->path().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("INSERT INTO numbers VALUES (4)");
        SQLite::Statement checkpoint(other, "PRAGMA wal_checkpoint(TRUNCATE)");
        QVERIFY(checkpoint.executeStep());
        QCOMPARE(checkpoint.getColumn(0).getInt(), 0); // not blocked
    }

    void schemaChangesOutsideATransactionDropKeptStatements()
    {
        QTemporaryDir dir;
        auto queue = numbersQueue(dir);
        auto columns = [](SQLite::Database &db) {
            const PreparedStatement statement(db, "SELECT * FROM numbers");
            return statement->getColumnCount();
        };
        QCOMPARE(waitForTask(queue->read(columns)), 1);
        waitForTask(queue->writeWithoutTransaction(
            [](SQLite::Database &db) { db.exec("ALTER TABLE numbers ADD COLUMN m INTEGER"); }));
        QCOMPARE(waitForTask(queue->read(columns)), 2);
    }

    // Elsewhere the statement is simply prepared for the one use.
    void worksOnAnyConnection()
    {
        SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE numbers (n INTEGER NOT NULL)");
        db.exec("INSERT INTO numbers VALUES (5)");
        for (int i = 0; i < 2; ++i) {
            const PreparedStatement statement(db, kNumbersFrom);
            statement->bind(1, 5);
            QVERIFY(statement->executeStep());
            QCOMPARE(statement->getColumn(0).getInt(), 5);
        }
    }
};

TUNESTEAD_TEST(PreparedStatementTest)
#include "prepared_statement_test.moc"
