#pragma once

// Helpers for the database tests: raw connections to files on disk and rows as text.

#include "app/persistence/database/database_migrations.h"
#include "app/persistence/database/track_database.h"
#include "kit/deps/source_location.h"
#include "testing/wait_for_task.h"

#include <QStringList>
#include <QTest>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <exception>
#include <memory>

namespace tunestead::testing {

/// Runs a test's body and turns an exception that escapes it (a failing statement, a start that
/// throws) into a failure of that test alone: escaping into QtTest would end the executable and
/// skip every later test.
template<typename Body> void failOnThrow(Body body, SourceLocation where = SourceLocation::current())
{
    QByteArray message = "Unexpected exception";
    try {
        body();
        return;
    } catch (const std::exception &error) {
        message += QByteArray(": ") + error.what();
    } catch (...) {
    }
    QTest::qFail(message.constData(), where.file_name(), int(where.line()));
}

/// Each row of `sql` as its columns joined by "|": NULL as "NULL", blobs as X'HEX'.
inline QStringList rows(SQLite::Database &db, const std::string &sql)
{
    QStringList result;
    SQLite::Statement query(db, sql);
    while (query.executeStep()) {
        QStringList columns;
        for (int i = 0; i < query.getColumnCount(); ++i) {
            const SQLite::Column column = query.getColumn(i);
            if (column.isNull())
                columns << QStringLiteral("NULL");
            else if (column.isBlob())
                columns << u"X'"
                        + QString::fromLatin1(QByteArray(static_cast<const char *>(column.getBlob()), column.getBytes())
                                                  .toHex()
                                                  .toUpper())
                        + u'\'';
            else
                columns << QString::fromStdString(column.getString());
        }
        result << columns.join(u'|');
    }
    return result;
}

inline QStringList rows(TrackDatabase &database, const std::string &sql)
{
    return waitForTask(database.read([sql](SQLite::Database &db) { return rows(db, sql); }));
}

inline int count(TrackDatabase &database, const std::string &sql)
{
    return waitForTask(database.read([sql](SQLite::Database &db) { return db.execAndGet(sql).getInt(); }));
}

inline std::shared_ptr<TrackDatabase> openDatabase(const QString &path)
{
    return waitForTask(TrackDatabase::open(path));
}

/// A connection of the test's own, with foreign keys off as they are while migrations run.
inline std::unique_ptr<SQLite::Database> rawConnection(const QString &path)
{
    auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA foreign_keys = OFF");
    return db;
}

/// A file as a build that stopped at `lastIdentifier` left it.
inline std::unique_ptr<SQLite::Database> fileMigratedTo(const QString &path, const QString &lastIdentifier)
{
    auto db = rawConnection(path);
    DatabaseMigrations::migrator().migrate(*db, lastIdentifier);
    return db;
}

} // namespace tunestead::testing

namespace tunestead::testing {

/// The identifiers every file records, in order; they are the file format.
inline const QStringList kMigrationIdentifiers {
    QStringLiteral("v1_create_tables"),
    QStringLiteral("v2_remove_publish_after"),
    QStringLiteral("v3_add_recognized_at_index"),
    QStringLiteral("v4_remove_shazam_creation_date"),
    QStringLiteral("v5_add_enrichment"),
    QStringLiteral("v6_add_sentiment_tables"),
    QStringLiteral("v7_create_track_enrichments"),
    QStringLiteral("v8_unify_sentiments"),
    QStringLiteral("v9_cleanup_orphaned_enrichment_queue"),
    QStringLiteral("v10_cleanup_orphaned_channel_outbox"),
    QStringLiteral("v11_add_release_year"),
    QStringLiteral("v12_create_channel_publications"),
    QStringLiteral("v13_add_deezer_columns"),
    QStringLiteral("v14_per_service_enrichment"),
    QStringLiteral("v15_add_enrichment_album_artwork"),
    QStringLiteral("v16_normalize_tracks_listens"),
    QStringLiteral("v17_add_track_duration"),
    QStringLiteral("v18_add_channel_instances"),
    QStringLiteral("v19_add_musicbrainz_baseline"),
    QStringLiteral("v20_add_artist_tables"),
    QStringLiteral("v21_tracks_drop_mb_columns"),
    QStringLiteral("v22_rename_artist_id"),
    QStringLiteral("v23_musickit_baseline_reset"),
    QStringLiteral("v24_add_outbox_listen_index"),
    QStringLiteral("v25_add_outbox_writes"),
};

/// A 16-byte UUID blob literal whose last byte is `n`.
inline std::string blob(int n)
{
    return "X'" + QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')).toUpper().toStdString() + "'";
}

/// The same as `rows` prints it.
inline QString blobText(int n)
{
    return QString::fromStdString(blob(n));
}

} // namespace tunestead::testing
