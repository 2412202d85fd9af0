#pragma once

#include "kit/async/suspension.h"
#include "kit/sql/prepared_statement.h"

#include <QString>
#include <QStringList>
#include <SQLiteCpp/Database.h>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace tunestead {

namespace detail {

/// One queued access: runs on the database thread, then wakes the awaiting coroutine.
struct DatabaseJob
{
    virtual ~DatabaseJob() = default;
    virtual void run(SQLite::Database &db) = 0;

    std::exception_ptr error;
    std::shared_ptr<Suspension> done = Suspension::create();
};

template<typename R, typename F> struct TypedDatabaseJob final : DatabaseJob
{
    explicit TypedDatabaseJob(F f)
        : fn(std::move(f))
    {
    }
    void run(SQLite::Database &db) override
    {
        if constexpr (std::is_void_v<R>)
            fn(db);
        else
            result.emplace(fn(db));
    }

    F fn;
    std::optional<std::conditional_t<std::is_void_v<R>, int, R>> result;
};

} // namespace detail

/// The one connection to an SQLite file, owned by a dedicated thread that runs one access at
/// a time in the order they arrive. Accesses that wait behind a write share its transaction,
/// each in a savepoint of its own, so the disk syncs once for all of them. Each access returns a task that resumes on the thread that
/// made it (which must run a Qt event loop), so callers never wait on SQLite.
///
/// Access functions take `SQLite::Database &` and run on the database thread: they must not
/// keep the connection or statements beyond their return, and must not await the queue. A
/// `PreparedStatement` made inside an access is prepared once per connection; the schema
/// changes only in accesses outside a transaction, after which the kept statements go.
///
/// The application object's end waits for every queue still open: each runs what it holds,
/// then closes its connection and ends its thread, so no access is cut short by the process's
/// exit or runs while the process's static objects are destroyed. An access asked of a queue
/// after that fails at once.
class DatabaseQueue
{
public:
    /// Opens the file at `path` (creating it and its folder when missing) on a new database
    /// thread. The connection enforces foreign keys, then runs each `preparation` statement.
    /// Throws what opening threw.
    static QCoro::Task<std::unique_ptr<DatabaseQueue>> open(QString path, QStringList preparation = {});

    /// Runs what is still queued, then closes the connection and ends the thread.
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue &) = delete;
    DatabaseQueue &operator=(const DatabaseQueue &) = delete;

    QString path() const { return m_path; }

    /// A read-only access in one read transaction: an access that writes fails, and what it
    /// wrote is rolled back.
    template<typename F> auto read(F fn) -> QCoro::Task<std::invoke_result_t<F &, SQLite::Database &>>
    {
        return run(Access::Read, std::move(fn));
    }

    /// One transaction: committed when `fn` returns (with the accesses queued beside it, before
    /// any of their callers resume), rolled back when it throws; the error reaches the awaiting
    /// caller, and a failed commit reaches every caller of the group.
    template<typename F> auto write(F fn) -> QCoro::Task<std::invoke_result_t<F &, SQLite::Database &>>
    {
        return run(Access::Write, std::move(fn));
    }

    /// An access outside any transaction, for statements that must not run inside one
    /// (PRAGMA foreign_keys, VACUUM, migrations that manage their own transactions).
    template<typename F>
    auto writeWithoutTransaction(F fn) -> QCoro::Task<std::invoke_result_t<F &, SQLite::Database &>>
    {
        return run(Access::Unguarded, std::move(fn));
    }

private:
    enum class Access
    {
        Open,
        Read,
        Write,
        Unguarded
    };
    struct Entry
    {
        Access access = Access::Read;
        std::shared_ptr<detail::DatabaseJob> job;
    };

    DatabaseQueue(QString path, QStringList preparation);
    /// Runs what is queued, closes the connection and ends the thread; later accesses fail.
    void finish();
    /// Finishes every open queue: the application object's end calls it.
    static void finishEveryQueue();

    template<typename F> auto run(Access access, F fn) -> QCoro::Task<std::invoke_result_t<F &, SQLite::Database &>>
    {
        using R = std::invoke_result_t<F &, SQLite::Database &>;
        auto job = std::make_shared<detail::TypedDatabaseJob<R, F>>(std::move(fn));
        enqueue(access, job);
        // Nothing below touches `this`: the queue may be gone when the caller resumes.
        co_await detail::Suspension::wait(job->done);
        if (job->error)
            std::rethrow_exception(job->error);
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*job->result);
    }

    void enqueue(Access access, std::shared_ptr<detail::DatabaseJob> job);
    void loop();
    void execute(const Entry &entry);
    void openConnection();
    void closeConnection();
    void runStatement(const char *sql);

    const QString m_path;
    const QStringList m_preparation;
    // Only touched on the database thread; the statements go before the connection.
    std::unique_ptr<SQLite::Database> m_db;
    std::unique_ptr<StatementCache> m_statements;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Entry> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tunestead
