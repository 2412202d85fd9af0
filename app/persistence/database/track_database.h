#pragma once

#include "kit/sql/database_queue.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tunestead {

/// The application's one SQLite database, "tracks.sqlite" in the data folder, and the one queue
/// through which every read and write of the process goes. Opening it brings the schema up to
/// date, removes rows whose parent is gone and proves that no foreign key is violated; a handle
/// therefore always stands for a migrated, consistent database.
///
/// Accesses run one at a time, in arrival order, on the database thread; each returns a task
/// that resumes on the calling thread. See `DatabaseQueue` for what an access may do.
class TrackDatabase
{
public:
    /// The file name inside the data folder.
    static QString fileName();
    /// "tracks.sqlite" in the data folder; empty when there is no data folder.
    static QString defaultPath();

    /// The process's database at `defaultPath()`, opened on the first call (later callers wait
    /// for that opening) and kept until the process ends. The application cannot work without
    /// it, so a failure stops the process with "Failed to initialize database at <path>: <error>".
    static QCoro::Task<std::shared_ptr<TrackDatabase>> shared();

    /// Opens the database at `path` (creating the file and its folder) and runs the start-up
    /// sequence. Throws the first error: an SQLite::Exception, or std::runtime_error when the
    /// folder cannot be made.
    static QCoro::Task<std::shared_ptr<TrackDatabase>> open(QString path);

    QString path() const { return m_queue->path(); }

    /// A read-only access.
    template<typename F> auto read(F fn) { return m_queue->read(std::move(fn)); }

    /// One transaction: committed when `fn` returns, rolled back when it throws.
    template<typename F> auto write(F fn) { return m_queue->write(std::move(fn)); }

    /// An access outside any transaction, for statements that must not run inside one.
    template<typename F> auto writeWithoutTransaction(F fn) { return m_queue->writeWithoutTransaction(std::move(fn)); }

    DatabaseQueue &queue() { return *m_queue; }

private:
    explicit TrackDatabase(std::unique_ptr<DatabaseQueue> queue);
    static QCoro::Task<void> start(DatabaseQueue &queue);

    std::unique_ptr<DatabaseQueue> m_queue;
};

} // namespace tunestead
