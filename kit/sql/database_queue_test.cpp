/*
 * Exercises the database queue against real SQLite files: opening, commit and rollback, grouping
 * behind a write, read-only accesses, ordering, closing and the end of the program. The tests hand
 * lambdas to the queue, which runs them on its own thread, while the test thread waits for the
 * returned tasks and gets either the result or the rethrown error. State is then checked through a
 * later access or a fresh connection, so that what was committed counts rather than what the
 * lambda saw. The grouping test blocks the database thread to fix what is queued together, and the
 * last test starts this same program again to watch it exit.
 */
#include "kit/sql/database_queue.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <SQLiteCpp/Statement.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace tunestead;
using tunestead::testing::waitForTask;

namespace {

// Blocks until the open has run on the database thread; an error from it is rethrown here, so
// callers can test a failed open as an ordinary exception.
std::unique_ptr<DatabaseQueue> openQueue(const QString &path, QStringList preparation = {})
{
    return waitForTask(DatabaseQueue::open(path, std::move(preparation)));
}

// The UNIQUE column is what lets the tests provoke a constraint error, by inserting one number
// twice.
void createNumbers(DatabaseQueue &queue)
{
    waitForTask(queue.write([](SQLite::Database &db) { db.exec("CREATE TABLE numbers (n INTEGER NOT NULL UNIQUE)"); }));
}

// Counts in a read access of its own, so it sees the outcome of the accesses queued before it,
// after their commit or rollback.
int countNumbers(DatabaseQueue &queue)
{
    return waitForTask(
        queue.read([](SQLite::Database &db) { return db.execAndGet("SELECT COUNT(*) FROM numbers").getInt(); }));
}

// How a write fails after its first insert: with an exception that has nothing to do with SQLite,
// or with SQLite's own error for a duplicate.
enum class Failure
{
    RuntimeError,
    Constraint
};

// What one write of a group does with its number.
enum class GroupedWrite
{
    Insert,
    InsertThenThrow,
    // The second insert breaks the UNIQUE constraint, so the first has to be undone with it.
    InsertTwice,
    // Adds a row whose foreign key is checked only at the commit, and fails it there.
    OrphanCheckedAtCommit,
    // Inserts, then ends the transaction behind the queue's back.
    InsertThenRollBack,
    // A read counting the numbers; it inserts nothing.
    Count,
    // A read that inserts its number.
    ReadThatInserts
};

// SQLite commit hook, called on the database thread. It must return 0: any other value would turn
// the commit into a rollback.
int countCommit(void *counter)
{
    ++*static_cast<int *>(counter);
    return 0;
}

// Sorted, so the comparison depends on which numbers were kept and not on the order they were
// inserted in.
std::vector<int> numbersIn(DatabaseQueue &queue)
{
    return waitForTask(queue.read([](SQLite::Database &db) {
        std::vector<int> numbers;
        SQLite::Statement select(db, "SELECT n FROM numbers ORDER BY n");
        while (select.executeStep())
            numbers.push_back(select.getColumn(0).getInt());
        return numbers;
    }));
}

/// Set in the process that the test of the program's end starts: the folder of its database
/// and of the log of what happened in it.
constexpr const char *kEndingFolderVariable = "TUNESTEAD_QUEUE_ENDING_FOLDER";

/// Appends a line to the log; safe among the process's exit handlers, where Qt may be gone.
void logLine(const std::string &path, const char *line)
{
    // Opened and closed for each line, so a line is in the file even if the process ends right
    // after it. If the file cannot be opened the line is dropped, and the comparison in the
    // starting process fails.
    if (std::FILE *file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line);
        std::fclose(file);
    }
}

/// In the started process: a long write still under way when the test returns and the program
/// ends, its queue left to an owner that waits for it and is never resumed, as a database whose
/// migrations were still running when the user quit.
void leaveAWriteToTheEnd(const QString &folder)
{
    // A std::string, not a QString, because it is still used while static objects are being
    // destroyed.
    const std::string log = QDir(folder).filePath(QStringLiteral("log")).toStdString();
    // Destroyed among the process's static objects, as a migration's logger is; asks the queue
    // for one more write then.
    struct StaticObject
    {
        std::string log;
        DatabaseQueue *queue = nullptr;
        ~StaticObject()
        {
            logLine(log, "static objects destroyed");
            bool refused = false;
            // A QCoro task starts running when it is called, so the write is asked for at once. No
            // event loop is left to resume it later: `refused` becomes true only if the queue
            // fails the access on the spot, as enqueue() does once the queue is stopping.
            auto writing = [&]() -> QCoro::Task<void> {
                try {
                    const auto insert = [](SQLite::Database &db) { db.exec("INSERT INTO numbers VALUES (2)"); };
                    co_await queue->write(insert);
                } catch (const std::runtime_error &) {
                    refused = true;
                }
            };
            const QCoro::Task<void> late = writing();
            logLine(log, refused ? "a later write refused" : "a later write left waiting");
        }
    };
    // A function's static object, so it is destroyed after main() returns, which is later than the
    // end of the application object and the wait for the queues there.
    static StaticObject staticObject { log };
    // Kept where the leak checker sees them, as a suspended frame keeps them.
    staticObject.queue = openQueue(QDir(folder).filePath(QStringLiteral("t.sqlite"))).release();
    // Released from its unique_ptr, the queue is never destroyed. Only the application object's
    // end can finish it, and the pointer stays valid for the static object's destructor.
    DatabaseQueue *const queue = staticObject.queue;
    // Waited for, so the table is committed before the long write is queued.
    createNumbers(*queue);
    // The task is neither awaited nor deleted, so the function returns with the write under way.
    // The access runs after that return, which is why it captures `log` by copy.
    static auto *const writing = new QCoro::Task<void>(queue->write([log](SQLite::Database &db) {
        // Outlasts the rest of the process's end by far, unless that waits for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        db.exec("INSERT INTO numbers VALUES (1)");
        // Logged before the queue's COMMIT, so this line alone does not prove that the row was
        // kept; the starting process reads the table for that.
        logLine(log, "write done");
    }));
    Q_UNUSED(writing);
}

} // namespace

// The tests declare the temporary folder before the queue that uses it, so the queue is destroyed
// first and closes its file before the folder is removed.
class DatabaseQueueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensFileAndFolderWithPreparation()
    {
        QTemporaryDir dir;
        // Neither folder exists yet; openConnection() has to create both before SQLite can create
        // the file.
        const QString path = dir.filePath(QStringLiteral("nested/folder/test.sqlite"));
        auto queue = openQueue(path, { QStringLiteral("PRAGMA journal_mode = WAL") });
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(queue->path(), path);

        const auto settings = waitForTask(queue->read([](SQLite::Database &db) {
            return std::make_pair(
                db.execAndGet("PRAGMA foreign_keys").getInt(), db.execAndGet("PRAGMA journal_mode").getString());
        }));
        // No preparation statement asks for this: the queue turns foreign keys on itself, whereas
        // WAL below comes from the preparation.
        QCOMPARE(settings.first, 1);
        QCOMPARE(settings.second, std::string("wal"));
    }

    void openFailureReachesTheCaller()
    {
        // In both cases execute() stores the error in the job and run() rethrows it inside open(),
        // whose half-made queue is destroyed on the way out, ending its thread.
        QTemporaryDir dir;
        // A folder cannot be opened as a database file.
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception, openQueue(dir.path()));
        // A preparation statement that fails fails the open.
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception,
            openQueue(dir.filePath(QStringLiteral("a.sqlite")), { QStringLiteral("PRAGMA nonsense(") }));
    }

    void writeCommitsOnReturn()
    {
        QTemporaryDir dir;
        auto queue = openQueue(dir.filePath(QStringLiteral("t.sqlite")));
        createNumbers(*queue);
        // exec() returns the number of rows changed, here 3, which also shows that an access's
        // return value travels back through the task.
        const int inserted = waitForTask(
            queue->write([](SQLite::Database &db) { return db.exec("INSERT INTO numbers VALUES (1), (2), (3)"); }));
        QCOMPARE(inserted, 3);
        // Returns only when the thread has ended and the connection is closed, so the next queue
        // reads the file and not this connection's state.
        queue.reset();

        // What was committed is in the file for the next connection.
        queue = openQueue(dir.filePath(QStringLiteral("t.sqlite")));
        QCOMPARE(countNumbers(*queue), 3);
    }

    void writeRollsBackWhenItThrows_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::newRow("own error") << Failure::RuntimeError;
        QTest::newRow("constraint error") << Failure::Constraint;
    }

    void writeRollsBackWhenItThrows()
    {
        QFETCH(Failure, failure);
        QTemporaryDir dir;
        auto queue = openQueue(dir.filePath(QStringLiteral("t.sqlite")));
        createNumbers(*queue);
        // The first insert succeeds in both cases, so there is a row to roll back when the access
        // fails.
        auto failing = [failure](SQLite::Database &db) {
            db.exec("INSERT INTO numbers VALUES (1)");
            if (failure == Failure::RuntimeError)
                throw std::runtime_error("gave up");
            db.exec("INSERT INTO numbers VALUES (1)");
        };
        if (failure == Failure::RuntimeError) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitForTask(queue->write(failing)));
        } else {
            // Written out because the error code matters here, not just the exception's type.
            try {
                waitForTask(queue->write(failing));
                QFAIL("the duplicate was accepted");
            } catch (const SQLite::Exception &error) {
                QCOMPARE(error.getErrorCode(), SQLITE_CONSTRAINT);
            }
        }
        // The row of the first insert is gone as well, so the whole access was undone and not just
        // the failing statement.
        QCOMPARE(countNumbers(*queue), 0);
        // The connection is usable afterwards, outside any transaction.
        waitForTask(queue->write([](SQLite::Database &db) { db.exec("INSERT INTO numbers VALUES (7)"); }));
        QCOMPARE(countNumbers(*queue), 1);
    }

    // Accesses queued behind a write share its commit; each still succeeds or fails alone, and a
    // read sees what was queued before it.
    void accessesQueuedBehindAWriteShareOneCommit_data()
    {
        QTest::addColumn<QList<GroupedWrite>>("accesses");
        QTest::addColumn<QList<int>>("answers"); // -1: failed; a write answers 0, a read its count
        QTest::addColumn<std::vector<int>>("numbers");
        QTest::addColumn<int>("commits");
        using W = GroupedWrite;
        // Number 0 comes from the write that holds the thread; the access at index i uses i + 1.
        // The two commits are that first write's own and the one the group shares.
        QTest::newRow("all succeed") << QList { W::Insert, W::Insert, W::Insert } << QList { 0, 0, 0 }
                                     << std::vector { 0, 1, 2, 3 } << 2;
        // Index 1 would have added 2. Only its savepoint is rolled back, so 1 and 3 stay in the
        // shared transaction.
        QTest::newRow("one throws, the others commit")
            << QList { W::Insert, W::InsertThenThrow, W::Insert } << QList { 0, -1, 0 } << std::vector { 0, 1, 3 } << 2;
        QTest::newRow("one breaks a constraint, the others commit")
            << QList { W::Insert, W::InsertTwice, W::Insert } << QList { 0, -1, 0 } << std::vector { 0, 1, 3 } << 2;
        // The savepoints are all released without error and the shared COMMIT fails, so its error
        // goes to the three jobs. Only the first write's commit is counted, and only its 0 is
        // kept.
        QTest::newRow("a failed commit fails every write of the group") << QList { W::Insert, W::OrphanCheckedAtCommit,
            W::Insert } << QList { -1, -1, -1 } << std::vector { 0 } << 1;
        // The ROLLBACK removes 1 and 2 and the savepoint with them, so the RELEASE that follows
        // fails and both jobs get its error. The loop then begins a new transaction for 3 and 4,
        // whose commit is the second one counted.
        QTest::newRow("a write that ends the transaction takes the earlier ones with it")
            << QList { W::Insert, W::InsertThenRollBack, W::Insert, W::Insert } << QList { -1, -1, 0, 0 }
            << std::vector { 0, 3, 4 } << 2;
        // The first count sees 0 and 1, the second 0, 1 and 3. Indexes 1 and 3 insert nothing, so
        // 2 and 4 are missing. Both reads stand before a later write, so they stay in the group.
        QTest::newRow("reads among writes see what came before them")
            << QList { W::Insert, W::Count, W::Insert, W::Count, W::Insert } << QList { 0, 2, 0, 3, 0 }
            << std::vector { 0, 1, 3, 5 } << 2;
        // runGrouped() notices that the connection's change count has moved, and refuses the read
        // after it ran; rolling back its savepoint removes the 2.
        QTest::newRow("a read that writes fails alone")
            << QList { W::Insert, W::ReadThatInserts, W::Insert } << QList { 0, -1, 0 } << std::vector { 0, 1, 3 } << 2;
    }

    void accessesQueuedBehindAWriteShareOneCommit()
    {
        QFETCH(QList<GroupedWrite>, accesses);
        QFETCH(QList<int>, answers);
        QFETCH(std::vector<int>, numbers);
        QFETCH(int, commits);
        QTemporaryDir dir;
        auto queue = openQueue(dir.filePath(QStringLiteral("t.sqlite")));
        createNumbers(*queue);
        int committed = 0;
        waitForTask(queue->write([&committed](SQLite::Database &db) {
            db.exec("CREATE TABLE parents (id INTEGER PRIMARY KEY)");
            db.exec("CREATE TABLE children (parent INTEGER NOT NULL REFERENCES parents (id))");
            // The hook belongs to the connection, so it stays for the accesses that follow. It
            // already fires for this write's own commit, hence the reset below.
            sqlite3_commit_hook(db.getHandle(), countCommit, &committed);
        }));
        committed = 0;

        // The first write holds the database thread until the others are queued behind it.
        std::promise<void> started;
        std::promise<void> gate;
        auto held = queue->write([&started, opened = gate.get_future().share()](SQLite::Database &db) {
            started.set_value();
            opened.wait();
            db.exec("INSERT INTO numbers VALUES (0)");
        });
        // By now the first write has been taken off the queue alone. Were the others queued
        // earlier, they could join its transaction and the commit count would differ.
        started.get_future().wait();
        std::vector<QCoro::Task<int>> queued;
        for (int i = 0; i < int(accesses.size()); ++i) {
            const GroupedWrite kind = accesses.at(i);
            const std::string insert = "INSERT INTO numbers VALUES (" + std::to_string(i + 1) + ")";
            auto access = [kind, insert](SQLite::Database &db) {
                // The cases that break go on to the insert after the switch; for InsertTwice that
                // is the duplicate, for the orphan its own number.
                switch (kind) {
                case GroupedWrite::Count:
                    return db.execAndGet("SELECT COUNT(*) FROM numbers").getInt();
                case GroupedWrite::Insert:
                case GroupedWrite::ReadThatInserts:
                    break;
                case GroupedWrite::InsertThenThrow:
                    db.exec(insert);
                    throw std::runtime_error("gave up");
                case GroupedWrite::InsertTwice:
                    db.exec(insert);
                    break;
                case GroupedWrite::OrphanCheckedAtCommit:
                    // Moves the foreign key check to the commit, for this transaction only.
                    // Otherwise the insert of 42, which has no parent, would fail at once and only
                    // this access with it.
                    db.exec("PRAGMA defer_foreign_keys = ON");
                    db.exec("INSERT INTO children VALUES (42)");
                    break;
                case GroupedWrite::InsertThenRollBack:
                    db.exec(insert);
                    db.exec("ROLLBACK");
                    return 0;
                }
                db.exec(insert);
                return 0;
            };
            const bool read = kind == GroupedWrite::Count || kind == GroupedWrite::ReadThatInserts;
            queued.push_back(read ? queue->read(access) : queue->write(access));
        }
        // Opened only when everything is queued, so the loop finds all the accesses waiting and
        // takes them together, well below its limit of 64.
        gate.set_value();
        waitForTask(std::move(held));
        // Each task is waited for by itself, so one failure does not hide the outcome of the
        // others.
        QList<int> outcomes;
        for (auto &task : queued) {
            try {
                outcomes << waitForTask(std::move(task));
            } catch (const std::exception &) {
                outcomes << -1;
            }
        }
        QCOMPARE(outcomes, answers);
        QCOMPARE(numbersIn(*queue), numbers);
        // The reads done in between do not disturb the count: SQLite calls the hook only for
        // transactions that wrote.
        QCOMPARE(committed, commits);
        // The connection is outside any transaction afterwards.
        waitForTask(queue->write([](SQLite::Database &db) { db.exec("INSERT INTO numbers VALUES (99)"); }));
        // The numbers come sorted and 99 is above every other, so it is the last one if the write
        // went through.
        QCOMPARE(numbersIn(*queue).back(), 99);
    }

    // With nothing queued before it, the read goes through execute() and its own transaction, not
    // through a group's savepoint.
    void readCannotWrite()
    {
        QTemporaryDir dir;
        auto queue = openQueue(dir.filePath(QStringLiteral("t.sqlite")));
        createNumbers(*queue);
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception,
            waitForTask(queue->read([](SQLite::Database &db) { db.exec("INSERT INTO numbers VALUES (1)"); })));
        QCOMPARE(countNumbers(*queue), 0);
        // The same number again: had the refused row been kept, the UNIQUE constraint would reject
        // this one.
        waitForTask(queue->write([](SQLite::Database &db) { db.exec("INSERT INTO numbers VALUES (1)"); }));
        QCOMPARE(countNumbers(*queue), 1);
    }

    // A read's statements see the file as it was when the read began, whatever another
    // connection commits meanwhile.
    void readSeesOneStateOfTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.sqlite"));
        // WAL lets the other connection commit while the read transaction is open; with a rollback
        // journal the reader's lock would block that commit.
        auto queue = openQueue(path, { QStringLiteral("PRAGMA journal_mode = WAL") });
        createNumbers(*queue);
        auto countsAroundAnotherCommit = [path](SQLite::Database &db) {
            // A plain BEGIN takes no snapshot yet. This first SELECT does, so it has to come
            // before the other connection's insert.
            const int before = db.execAndGet("SELECT COUNT(*) FROM numbers").getInt();
            SQLite::Database other(path.toStdString(), SQLite::OPEN_READWRITE);
            other.exec("INSERT INTO numbers VALUES (1)");
            const int after = db.execAndGet("SELECT COUNT(*) FROM numbers").getInt();
            return std::pair(before, after);
        };
        QCOMPARE(waitForTask(queue->read(countsAroundAnotherCommit)), std::pair(0, 0));
        // A new read transaction sees the row, so the other commit did happen and the second 0
        // above was the snapshot's.
        QCOMPARE(countNumbers(*queue), 1);
    }

    // SQLite ignores PRAGMA foreign_keys inside a transaction; only the untransacted access changes it.
    void pragmaTakesEffectOnlyOutsideATransaction_data()
    {
        QTest::addColumn<bool>("inTransaction");
        QTest::addColumn<int>("expected");
        QTest::newRow("write") << true << 1;
        QTest::newRow("without transaction") << false << 0;
    }

    void pragmaTakesEffectOnlyOutsideATransaction()
    {
        QFETCH(bool, inTransaction);
        QFETCH(int, expected);
        QTemporaryDir dir;
        auto queue = openQueue(dir.filePath(QStringLiteral("t.sqlite")));
        auto off = [](SQLite::Database &db) { db.exec("PRAGMA foreign_keys = OFF"); };
        if (inTransaction)
            waitForTask(queue->write(off));
        else
            waitForTask(queue->writeWithoutTransaction(off));
        const int enforced = waitForTask(
            queue->read([](SQLite::Database &db) { return db.execAndGet("PRAGMA foreign_keys").getInt(); }));
        QCOMPARE(enforced, expected);
    }

    void accessesRunOneAtATimeInArrivalOrderOffTheCallersThread()
    {
        QTemporaryDir dir;
        auto queue = openQueue(dir.filePath(QStringLiteral("t.sqlite")));
        createNumbers(*queue);

        // Guards the log, the thread ids and the counters, so that the recording would stay sound
        // even if accesses did overlap.
        std::mutex mutex;
        QStringList log;
        std::set<std::thread::id> threads;
        int running = 0;
        int overlaps = 0;
        auto record = [&](const QString &what) {
            std::lock_guard lock(mutex);
            log << what;
            threads.insert(std::this_thread::get_id());
            // Goes above 1 only if an access enters before the previous one has called leave().
            if (++running > 1)
                ++overlaps;
        };
        auto leave = [&] {
            std::lock_guard lock(mutex);
            --running;
        };

        QThread *const caller = QThread::currentThread();
        std::vector<QThread *> resumedOn;
        // The coroutine reaches its captures through this closure, so `writer` must outlive the
        // tasks it returns; `n` is a parameter and lives in the coroutine's own frame.
        auto writer = [&](int n) -> QCoro::Task<void> {
            const auto insert = [&, n](SQLite::Database &db) {
                record(u"write " + QString::number(n));
                db.exec("INSERT INTO numbers VALUES (" + std::to_string(n) + ")");
                // Keeps the access running long enough for an overlap to show.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                leave();
            };
            co_await queue->write(insert);
            resumedOn.push_back(QThread::currentThread());
        };
        auto reader = [&](int n) -> QCoro::Task<int> {
            const auto countRows = [&, n](SQLite::Database &db) {
                record(u"read " + QString::number(n));
                const int c = db.execAndGet("SELECT COUNT(*) FROM numbers").getInt();
                leave();
                return c;
            };
            const int count = co_await queue->read(countRows);
            resumedOn.push_back(QThread::currentThread());
            co_return count;
        };

        // Each call queues its access before returning, so the four arrive in this order with
        // nothing waited for in between. Whether they share a transaction depends on timing, but
        // the counts must not.
        auto w1 = writer(1);
        auto r1 = reader(1);
        auto w2 = writer(2);
        auto r2 = reader(2);
        waitForTask(std::move(w1));
        // Only write 1 came before this read, though write 2 was queued before the wait began.
        QCOMPARE(waitForTask(std::move(r1)), 1);
        waitForTask(std::move(w2));
        QCOMPARE(waitForTask(std::move(r2)), 2);

        QCOMPARE(log,
            (QStringList { QStringLiteral("write 1"), QStringLiteral("read 1"), QStringLiteral("write 2"),
                QStringLiteral("read 2") }));
        QCOMPARE(overlaps, 0);
        QCOMPARE(threads.size(), std::size_t(1));
        QVERIFY(*threads.begin() != std::this_thread::get_id());
        // One entry for each of the four coroutines, all on the thread that made the access.
        QCOMPARE(resumedOn, (std::vector<QThread *>(4, caller)));
    }

    void closingRunsWhatIsQueued()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.sqlite"));
        auto queue = openQueue(path);
        createNumbers(*queue);
        std::vector<QCoro::Task<void>> pending;
        for (int n = 0; n < 20; ++n) {
            pending.push_back(queue->write(
                [n](SQLite::Database &db) { db.exec("INSERT INTO numbers VALUES (" + std::to_string(n) + ")"); }));
        }
        // The loop leaves only when it is stopping and has no jobs left, so this blocks until all
        // 20 writes have run.
        queue.reset();
        // The tasks can still finish without the queue: each coroutine holds its own job and does
        // not touch the queue after the wait. A write that failed would throw here.
        for (auto &task : pending)
            waitForTask(std::move(task));

        queue = openQueue(path);
        QCOMPARE(countNumbers(*queue), 20);
    }

    // The program's end waits for a queue that no one closes: its write is committed, and it
    // ran before the process's static objects went; a write asked for after that fails.
    void theProgramEndsAfterTheAccessesUnderWay()
    {
        // This function runs in two processes. The started one finds the variable set, leaves its
        // write under way and returns, so that its program ends; the other starts it and checks
        // what it left.
        const QString folder = qEnvironmentVariable(kEndingFolderVariable);
        if (!folder.isEmpty()) {
            leaveAWriteToTheEnd(folder);
            return;
        }
        QTemporaryDir dir;
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kEndingFolderVariable), dir.path());
        environment.insert(QStringLiteral("TUNESTEAD_TEST_CLASS"), QStringLiteral("DatabaseQueueTest"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same executable with the name of this test function, so the new process
        // comes back to the branch above.
        program.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(QTest::currentTestFunction()) });
        // Bounds the wait to 60 seconds, so a program that hangs at its end fails the test instead
        // of blocking it.
        const bool ended = program.waitForFinished(60000);
        if (!ended)
            program.kill();
        program.waitForFinished();
        const QByteArray output = program.readAll();
        // Checked before the exit status, which would only reflect the kill if the time ran out.
        QVERIFY2(ended, output.constData());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, output.constData());

        // The order of the lines is the point: the write finishes despite its 300 ms sleep, then
        // the static objects go, and only then is the late write refused.
        QFile log(dir.filePath(QStringLiteral("log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // As one text, so that a failure shows what happened.
        QCOMPARE(QString::fromUtf8(log.readAll()).trimmed(),
            QStringLiteral("write done\nstatic objects destroyed\na later write refused"));
        // A fresh connection finds 1, so the write was committed and not just run, and no 2, so
        // the refused write left nothing.
        auto queue = openQueue(dir.filePath(QStringLiteral("t.sqlite")));
        QCOMPARE(numbersIn(*queue), std::vector<int> { 1 });
    }
};

TUNESTEAD_TEST(DatabaseQueueTest)
#include "database_queue_test.moc"
