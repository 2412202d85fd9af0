#include "app/persistence/database/track_database.h"

#include "app/persistence/database/database_migrations.h"
#include "app/persistence/database/migration_logger.h"
#include "kit/async/ready_latch.h"
#include "kit/settings/application_paths.h"
#include "kit/sql/foreign_key_check.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <sqlite3.h>

#include <mutex>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcTrackDatabase, TUNESTEAD_BUNDLE_ID ".TrackDatabase")

struct Cleanup
{
    const char *table;
    const char *statement;
};

// Rows whose parent is gone, children before the parents they would orphan in turn: enforcement
// is off while the migrations run, and a row left dangling would fail the foreign-key check at
// every launch. The outbox statement is the historical one.
const Cleanup kCleanups[] = {
    { "listens", "DELETE FROM listens\nWHERE NOT EXISTS (SELECT 1 FROM tracks WHERE tracks.id = listens.track_id)" },
    { "channel_outbox", "DELETE FROM channel_outbox\nWHERE listen_id NOT IN (SELECT id FROM listens)" },
    { "channel_outbox_writes",
        "DELETE FROM channel_outbox_writes\n"
        "WHERE NOT EXISTS (SELECT 1 FROM channel_outbox WHERE channel_outbox.id = channel_outbox_writes.entry_id)" },
    { "channel_publications",
        "DELETE FROM channel_publications\n"
        "WHERE NOT EXISTS (SELECT 1 FROM listens WHERE listens.id = channel_publications.listen_id)" },
    { "service_enrichments",
        "DELETE FROM service_enrichments\n"
        "WHERE NOT EXISTS (SELECT 1 FROM tracks WHERE tracks.id = service_enrichments.track_id)" },
    { "track_sentiments",
        "DELETE FROM track_sentiments\n"
        "WHERE NOT EXISTS (SELECT 1 FROM tracks WHERE tracks.id = track_sentiments.track_id)" },
    { "track_artists",
        "DELETE FROM track_artists\n"
        "WHERE NOT EXISTS (SELECT 1 FROM tracks WHERE tracks.id = track_artists.track_id)\n"
        "   OR NOT EXISTS (SELECT 1 FROM artists WHERE artists.artist_id = track_artists.artist_id)" },
};

void removeOrphans(SQLite::Database &db)
{
    for (const Cleanup &cleanup : kCleanups) {
        const int removed = db.exec(cleanup.statement);
        if (removed > 0)
            MigrationLogger::log(
                QStringLiteral("Removed %1 orphaned rows from %2").arg(removed).arg(QString::fromLatin1(cleanup.table)),
                QStringLiteral(__FILE__), QStringLiteral("removeOrphans"), __LINE__);
    }
}

void checkForeignKeys(SQLite::Database &db)
{
    db.exec("PRAGMA foreign_keys = ON");
    const auto violations = foreignKeyViolations(db);
    if (!violations.empty())
        throw SQLite::Exception(
            "Foreign key violations after cleanup: " + describe(violations).toStdString(), SQLITE_ERROR);
}

QStringList connectionPreparation()
{
    return { QStringLiteral("PRAGMA journal_mode = WAL") };
}

[[noreturn]] void stop(const QString &message)
{
    qCCritical(lcTrackDatabase).noquote() << message;
    qFatal("%s", qPrintable(message));
}

} // namespace

TrackDatabase::TrackDatabase(std::unique_ptr<DatabaseQueue> queue)
    : m_queue(std::move(queue))
{
}

QString TrackDatabase::fileName()
{
    return QStringLiteral("tracks.sqlite");
}

QString TrackDatabase::defaultPath()
{
    const QString folder = ApplicationPaths::dataFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(fileName());
}

namespace {

/// The listening history is the user's alone. SQLite makes the -wal and -shm files with the
/// database's own mode, so a new database is made 0600 before SQLite opens it; the files an
/// earlier version left open to others are tightened.
void makePrivate(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner);
    for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
        ApplicationPaths::keepPrivate(path + suffix);
}

} // namespace

QCoro::Task<std::shared_ptr<TrackDatabase>> TrackDatabase::open(QString path)
{
    makePrivate(path);
    const QStringList preparation = connectionPreparation();
    auto queue = co_await DatabaseQueue::open(std::move(path), preparation);
    co_await start(*queue);
    co_return std::shared_ptr<TrackDatabase>(new TrackDatabase(std::move(queue)));
}

QCoro::Task<void> TrackDatabase::start(DatabaseQueue &queue)
{
    // SQLite ignores the foreign_keys pragma inside a transaction, so steps that set it run
    // outside one. Each step is its own access.
    const auto foreignKeysOff = [](SQLite::Database &db) { db.exec("PRAGMA foreign_keys = OFF"); };
    co_await queue.writeWithoutTransaction(foreignKeysOff);
    const auto migrate = [](SQLite::Database &db) { DatabaseMigrations::migrator().migrate(db); };
    co_await queue.writeWithoutTransaction(migrate);
    co_await queue.write(removeOrphans);
    co_await queue.writeWithoutTransaction(checkForeignKeys);
}

QCoro::Task<std::shared_ptr<TrackDatabase>> TrackDatabase::shared()
{
    struct Shared
    {
        std::mutex mutex;
        bool started = false;
        std::shared_ptr<TrackDatabase> database;
        ReadyLatch ready;
    };
    static Shared shared;

    bool first = false;
    {
        std::lock_guard lock(shared.mutex);
        first = !shared.started;
        shared.started = true;
    }
    if (!first) {
        co_await shared.ready.wait();
        // A copy: QCoro moves from an lvalue handed to co_return, which would empty the shared handle.
        std::shared_ptr<TrackDatabase> database = shared.database;
        co_return std::move(database);
    }

    const QString path = defaultPath();
    if (path.isEmpty())
        stop(QStringLiteral("App Group container not available: group.") + ApplicationPaths::bundleIdentifier());
    std::shared_ptr<TrackDatabase> database;
    QString failure;
    try {
        database = co_await open(path);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!database)
        stop(u"Failed to initialize database at " + path + u": " + failure);
    {
        std::lock_guard lock(shared.mutex);
        shared.database = database;
    }
    shared.ready.open();
    co_return database;
}

} // namespace tunestead
