#include "kit/sql/database_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

#include <set>
#include <stdexcept>

namespace tunestead {

namespace {

/// The queues of the process, for the application object's end to wait for.
struct OpenQueues
{
    std::mutex mutex;
    std::set<DatabaseQueue *> queues;
};

// Never destroyed: a queue that a static object owns leaves it during the process's exit.
OpenQueues &openQueues()
{
    static auto *const open = new OpenQueues;
    return *open;
}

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

void runKept(SQLite::Database &db, const char *sql)
{
    const PreparedStatement statement(db, sql);
    statement->exec();
}

bool inTransaction(SQLite::Database &db)
{
    return sqlite3_get_autocommit(db.getHandle()) == 0;
}

// Accesses queued behind a write share its transaction, so the disk syncs once for all of them.
// Each runs in a savepoint of its own, in order: one that throws (a read that wrote, too) is
// undone alone, and each caller learns of its own outcome only after the commit. When SQLite
// ends the transaction itself (a full disk, say), what ran in it so far is lost and fails with
// that error.
struct GroupedAccess
{
    detail::DatabaseJob *job;
    bool readOnly;
};

// What a read access that wrote fails with, alone or in a group.
[[noreturn]] void refuseWrite()
{
    throw SQLite::Exception("attempt to write in a read-only access", SQLITE_READONLY);
}

void runGrouped(SQLite::Database &db, GroupedAccess access)
{
    const sqlite3_int64 changesBefore = sqlite3_total_changes64(db.getHandle());
    access.job->run(db);
    if (access.readOnly && sqlite3_total_changes64(db.getHandle()) != changesBefore)
        refuseWrite();
}

void runGroup(SQLite::Database &db, const std::vector<GroupedAccess> &accesses)
{
    std::size_t next = 0;
    while (next < accesses.size()) {
        try {
            runKept(db, "BEGIN IMMEDIATE");
        } catch (...) {
            for (; next < accesses.size(); ++next)
                accesses[next].job->error = std::current_exception();
            return;
        }
        std::vector<detail::DatabaseJob *> done;
        bool lost = false;
        auto loseDone = [&](const std::exception_ptr &error) {
            for (detail::DatabaseJob *job : done)
                job->error = error;
            done.clear();
            lost = true;
        };
        for (; next < accesses.size() && !lost; ++next) {
            detail::DatabaseJob *const job = accesses[next].job;
            try {
                runKept(db, "SAVEPOINT queued_access");
                runGrouped(db, accesses[next]);
                runKept(db, "RELEASE queued_access");
                done.push_back(job);
            } catch (...) {
                job->error = std::current_exception();
                if (!inTransaction(db)) {
                    loseDone(job->error);
                    continue;
                }
                try {
                    runKept(db, "ROLLBACK TO queued_access");
                    runKept(db, "RELEASE queued_access");
                } catch (...) {
                    rollBackIfOpen(db);
                    loseDone(std::current_exception());
                }
            }
        }
        // The rest, if any, start a transaction of their own.
        if (lost)
            continue;
        try {
            runKept(db, "COMMIT");
        } catch (...) {
            rollBackIfOpen(db);
            loseDone(std::current_exception());
        }
    }
}

} // namespace

QCoro::Task<std::unique_ptr<DatabaseQueue>> DatabaseQueue::open(QString path, QStringList preparation)
{
    std::unique_ptr<DatabaseQueue> queue(new DatabaseQueue(std::move(path), std::move(preparation)));
    const auto nothing = [](SQLite::Database &) {};
    co_await queue->run(Access::Open, nothing);
    co_return queue;
}

DatabaseQueue::DatabaseQueue(QString path, QStringList preparation)
    : m_path(std::move(path))
    , m_preparation(std::move(preparation))
{
    {
        OpenQueues &open = openQueues();
        std::lock_guard lock(open.mutex);
        open.queues.insert(this);
    }
    // A queue is often owned by a frame that waits on it and is never resumed once the event
    // loop has ended, or by a static object: nothing would stop its thread before the process's
    // exit cuts the access short and destroys the static objects it may be using (a migration
    // logs). Qt forgets a post routine once it has run it; removing it first adds it once.
    qRemovePostRoutine(&DatabaseQueue::finishEveryQueue);
    qAddPostRoutine(&DatabaseQueue::finishEveryQueue);
    m_thread = std::thread([this] { loop(); });
}

DatabaseQueue::~DatabaseQueue()
{
    {
        OpenQueues &open = openQueues();
        std::lock_guard lock(open.mutex);
        open.queues.erase(this);
    }
    finish();
}

void DatabaseQueue::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void DatabaseQueue::finishEveryQueue()
{
    OpenQueues &open = openQueues();
    std::lock_guard lock(open.mutex);
    for (DatabaseQueue *queue : open.queues)
        queue->finish();
}

void DatabaseQueue::enqueue(Access access, std::shared_ptr<detail::DatabaseJob> job)
{
    bool taken = false;
    {
        std::lock_guard lock(m_mutex);
        taken = !m_stopping;
        if (taken)
            m_jobs.push_back(Entry { access, job });
    }
    if (!taken) {
        // The queue has finished: nothing would run the access, and its caller would wait for ever.
        job->error = std::make_exception_ptr(std::runtime_error("The database at " + m_path.toStdString() + " is closed"));
        job->done->fire(true);
        return;
    }
    m_wake.notify_one();
}

void DatabaseQueue::loop()
{
    // Accesses taken together at most; the rest wait for the next commit.
    constexpr std::size_t kMaxGrouped = 64;
    std::vector<Entry> taken;
    auto groups = [](const Entry &entry) { return entry.access == Access::Write || entry.access == Access::Read; };
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                break;
            taken.push_back(std::move(m_jobs.front()));
            m_jobs.pop_front();
            if (taken.front().access == Access::Write) {
                while (taken.size() < kMaxGrouped && !m_jobs.empty() && groups(m_jobs.front())) {
                    taken.push_back(std::move(m_jobs.front()));
                    m_jobs.pop_front();
                }
                // Reads after the last write need not wait for its commit.
                while (taken.back().access == Access::Read) {
                    m_jobs.push_front(std::move(taken.back()));
                    taken.pop_back();
                }
            }
        }
        if (taken.size() == 1 || !m_db) {
            for (const Entry &entry : taken)
                execute(entry);
        } else {
            std::vector<GroupedAccess> accesses;
            for (const Entry &entry : taken)
                accesses.push_back({ entry.job.get(), entry.access == Access::Read });
            runGroup(*m_db, accesses);
        }
        // Only the awaiting coroutine keeps each job from here on, so the access function and
        // its captures are destroyed on the caller's thread, not this one.
        for (Entry &entry : taken) {
            const auto done = entry.job->done;
            entry.job.reset();
            done->fire(true);
        }
        taken.clear();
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
    runKept(*m_db, sql);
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
                    refuseWrite();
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
