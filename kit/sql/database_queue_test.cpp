#include "kit/sql/database_queue.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <SQLiteCpp/Statement.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace tunestead;
using tunestead::testing::waitForTask;

namespace {

std::unique_ptr<DatabaseQueue> openQueue(const QString &path, QStringList preparation = {})
{
    return waitForTask(DatabaseQueue::open(path, std::move(preparation)));
}

void createNumbers(DatabaseQueue &queue)
{
    waitForTask(queue.write([](SQLite::Database &db) { db.exec("CREATE TABLE numbers (n INTEGER NOT NULL UNIQUE)"); }));
}

int countNumbers(DatabaseQueue &queue)
{
    return waitForTask(
        queue.read([](SQLite::Database &db) { return db.execAndGet("SELECT COUNT(*) FROM numbers").getInt(); }));
}

enum class Failure
{
    RuntimeError,
    Constraint
};

} // namespace

class DatabaseQueueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensFileAndFolderWithPreparation()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nested/folder/test.sqlite"));
        auto queue = openQueue(path, { QStringLiteral("PRAGMA journal_mode = WAL") });
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(queue->path(), path);

        const auto settings = waitForTask(queue->read([](SQLite::Database &db) {
            return std::make_pair(
                db.execAndGet("PRAGMA foreign_keys").getInt(), db.execAndGet("PRAGMA journal_mode").getString());
        }));
        QCOMPARE(settings.first, 1);
        QCOMPARE(settings.second, std::string("wal"));
    }

    void openFailureReachesTheCaller()
    {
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
        const int inserted = waitForTask(
            queue->write([](SQLite::Database &db) { return db.exec("INSERT INTO numbers VALUES (1), (2), (3)"); }));
        QCOMPARE(inserted, 3);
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
        auto failing = [failure](SQLite::Database &db) {
            db.exec("INSERT INTO numbers VALUES (1)");
            if (failure == Failure::RuntimeError)
                throw std::runtime_error("gave up");
            db.exec("INSERT INTO numbers VALUES (1)");
        };
        if (failure == Failure::RuntimeError) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitForTask(queue->write(failing)));
        } else {
            try {
                waitForTask(queue->write(failing));
                QFAIL("the duplicate was accepted");
            } catch (const SQLite::Exception &error) {
                QCOMPARE(error.getErrorCode(), SQLITE_CONSTRAINT);
            }
        }
        QCOMPARE(countNumbers(*queue), 0);
        // The connection is usable afterwards, outside any transaction.
        waitForTask(queue->write([](SQLite::Database &db) { db.exec("INSERT INTO numbers VALUES (7)"); }));
        QCOMPARE(countNumbers(*queue), 1);
    }

    void readCannotWrite()
    {
        QTemporaryDir dir;
        auto queue = openQueue(dir.filePath(QStringLiteral("t.sqlite")));
        createNumbers(*queue);
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception,
            waitForTask(queue->read([](SQLite::Database &db) { db.exec("INSERT INTO numbers VALUES (1)"); })));
        QCOMPARE(countNumbers(*queue), 0);
        waitForTask(queue->write([](SQLite::Database &db) { db.exec("INSERT INTO numbers VALUES (1)"); }));
        QCOMPARE(countNumbers(*queue), 1);
    }

    // A read's statements see the file as it was when the read began, whatever another
    // connection commits meanwhile.
    void readSeesOneStateOfTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.sqlite"));
        auto queue = openQueue(path, { QStringLiteral("PRAGMA journal_mode = WAL") });
        createNumbers(*queue);
        auto countsAroundAnotherCommit = [path](SQLite::Database &db) {
            const int before = db.execAndGet("SELECT COUNT(*) FROM numbers").getInt();
            SQLite::Database other(path.toStdString(), SQLite::OPEN_READWRITE);
            other.exec("INSERT INTO numbers VALUES (1)");
            const int after = db.execAndGet("SELECT COUNT(*) FROM numbers").getInt();
            return std::pair(before, after);
        };
        QCOMPARE(waitForTask(queue->read(countsAroundAnotherCommit)), std::pair(0, 0));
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

        std::mutex mutex;
        QStringList log;
        std::set<std::thread::id> threads;
        int running = 0;
        int overlaps = 0;
        auto record = [&](const QString &what) {
            std::lock_guard lock(mutex);
            log << what;
            threads.insert(std::this_thread::get_id());
            if (++running > 1)
                ++overlaps;
        };
        auto leave = [&] {
            std::lock_guard lock(mutex);
            --running;
        };

        QThread *const caller = QThread::currentThread();
        std::vector<QThread *> resumedOn;
        auto writer = [&](int n) -> QCoro::Task<void> {
            co_await queue->write([&, n](SQLite::Database &db) {
                record(u"write " + QString::number(n));
                db.exec("INSERT INTO numbers VALUES (" + std::to_string(n) + ")");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                leave();
            });
            resumedOn.push_back(QThread::currentThread());
        };
        auto reader = [&](int n) -> QCoro::Task<int> {
            const int count = co_await queue->read([&, n](SQLite::Database &db) {
                record(u"read " + QString::number(n));
                const int c = db.execAndGet("SELECT COUNT(*) FROM numbers").getInt();
                leave();
                return c;
            });
            resumedOn.push_back(QThread::currentThread());
            co_return count;
        };

        auto w1 = writer(1);
        auto r1 = reader(1);
        auto w2 = writer(2);
        auto r2 = reader(2);
        waitForTask(std::move(w1));
        QCOMPARE(waitForTask(std::move(r1)), 1);
        waitForTask(std::move(w2));
        QCOMPARE(waitForTask(std::move(r2)), 2);

        QCOMPARE(log,
            (QStringList { QStringLiteral("write 1"), QStringLiteral("read 1"), QStringLiteral("write 2"),
                QStringLiteral("read 2") }));
        QCOMPARE(overlaps, 0);
        QCOMPARE(threads.size(), std::size_t(1));
        QVERIFY(*threads.begin() != std::this_thread::get_id());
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
        queue.reset();
        for (auto &task : pending)
            waitForTask(std::move(task));

        queue = openQueue(path);
        QCOMPARE(countNumbers(*queue), 20);
    }
};

TUNESTEAD_TEST(DatabaseQueueTest)
#include "database_queue_test.moc"
