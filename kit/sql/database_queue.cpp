#include "kit/sql/database_queue.h"

#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

#include <stdexcept>

namespace tunestead {

namespace {

void exec(SQLite::Database &db, const char *sql)
{
    db.exec(sql);
}

/// Ends a transaction the access left open after an error; SQLite may have ended it already.
void rollBackIfOpen(SQLite::Database &db) noexcept
{
    if (sqlite3_get_autocommit(db.getHandle()) == 0)
        db.tryExec("ROLLBACK");
}

} // namespace

QCoro::Task<std::unique_ptr<DatabaseQueue>> DatabaseQueue::open(QString path, QStringList preparation)
{
    std::unique_ptr<DatabaseQueue> queue(new DatabaseQueue(std::move(path), std::move(preparation)));
    co_await queue->run(Access::Open, [](SQLite::Database &) {});
    co_return queue;
}

DatabaseQueue::DatabaseQueue(QString path, QStringList preparation)
    : m_path(std::move(path))
    , m_preparation(std::move(preparation))
{
    m_thread = std::thread([this] { loop(); });
}

DatabaseQueue::~DatabaseQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void DatabaseQueue::enqueue(Access access, std::shared_ptr<detail::DatabaseJob> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Entry { access, std::move(job) });
    }
    m_wake.notify_one();
}

void DatabaseQueue::loop()
{
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                break;
            entry = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        execute(entry);
        // Only the awaiting coroutine keeps the job from here on, so the access function and its
        // captures are destroyed on the caller's thread, not this one.
        const auto done = entry.job->done;
        entry.job.reset();
        done->fire(true);
    }
    // The connection is closed on the thread that used it.
    closeConnection();
}

void DatabaseQueue::closeConnection()
{
    m_statements.reset();
    m_db.reset();
}

void DatabaseQueue::runStatement(const char *sql)
{
    const PreparedStatement statement(*m_db, sql);
    statement->exec();
}

void DatabaseQueue::openConnection()
{
    const QFileInfo file(m_path);
    if (!QDir().mkpath(file.absolutePath()))
        throw std::runtime_error("Could not create the folder " + file.absolutePath().toStdString());
    // Only this thread ever uses the connection: SQLite's own lock around every call, each
    // column read included, would guard nothing.
    auto db = std::make_unique<SQLite::Database>(
        m_path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
    exec(*db, "PRAGMA foreign_keys = ON");
    for (const QString &statement : m_preparation)
        db->exec(statement.toStdString());
    m_db = std::move(db);
    m_statements = std::make_unique<StatementCache>(*m_db);
    m_statements->install();
}

void DatabaseQueue::execute(const Entry &entry)
{
    try {
        if (entry.access == Access::Open) {
            openConnection();
        } else if (!m_db) {
            throw std::runtime_error("The database at " + m_path.toStdString() + " is not open");
        }
        SQLite::Database &db = *m_db;
        switch (entry.access) {
        case Access::Open:
            entry.job->run(db);
            break;
        case Access::Unguarded:
            try {
                entry.job->run(db);
            } catch (...) {
                m_statements->clear();
                throw;
            }
            // Migrations change the schema here: statements prepared before would be stale.
            m_statements->clear();
            break;
        case Access::Read: {
            // One read transaction, so the access sees one state of the file. Writes are found
            // afterwards and undone: setting PRAGMA query_only would expire every kept statement.
            const sqlite3_int64 changesBefore = sqlite3_total_changes64(db.getHandle());
            runStatement("BEGIN");
            try {
                entry.job->run(db);
                if (sqlite3_txn_state(db.getHandle(), nullptr) == SQLITE_TXN_WRITE
                    || sqlite3_total_changes64(db.getHandle()) != changesBefore)
                    throw SQLite::Exception("attempt to write in a read-only access", SQLITE_READONLY);
            } catch (...) {
                rollBackIfOpen(db);
                throw;
            }
            if (sqlite3_get_autocommit(db.getHandle()) == 0)
                runStatement("COMMIT");
            break;
        }
        case Access::Write:
            runStatement("BEGIN IMMEDIATE");
            try {
                entry.job->run(db);
                runStatement("COMMIT");
            } catch (...) {
                rollBackIfOpen(db);
                throw;
            }
            break;
        }
    } catch (...) {
        entry.job->error = std::current_exception();
    }
}

} // namespace tunestead
