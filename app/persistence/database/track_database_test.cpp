/*
 * Tests the opening of the track database against real files in a temporary folder. The schema
 * tests compare a fresh file with lists of tables, indexes, columns and keys, and the constraint
 * tests fill it through insertTwoFamilies() and then delete or insert rows. The launch tests open
 * a path, alter the file through a raw connection and open it again, so the second opening meets
 * the prepared state. Only the last test uses the process-wide handle; the others open a file of
 * their own.
 */
#include "app/persistence/database/track_database.h"

#include "app/persistence/database/migration_logger.h"
#include "app/persistence/database/track_database_test_support.h"
#include "testing/test_registry.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

/// Two tracks with one of everything each: T1 (1) heard as listen 11, T2 (2) as listen 12.
void insertTwoFamilies(SQLite::Database &db)
{
    // Ids are spaced by tens to keep the tables apart: for n = 1 the track is blob(1), the listen
    // blob(11), the outbox entry blob(21), the publication blob(31) and the artist 'A1'. Parents
    // go in before the rows that refer to them.
    for (int n : { 1, 2 }) {
        const std::string track = blob(n);
        const std::string listen = blob(10 + n);
        const std::string id = std::to_string(n);
        // The recognition identifiers become 'S1' and 'S2'; they must differ because shazam_id has
        // a unique index.
        db.exec("INSERT INTO tracks (id, shazam_id, title, artist, first_heard_at) VALUES (" + track + ", 'S" + id
            + "', 'Title', 'Artist', '2025-03-01 14:05:09.123')");
        db.exec("INSERT INTO listens (id, track_id, recognized_at) VALUES (" + listen + ", " + track
            + ", '2025-03-01 14:05:09.123')");
        db.exec("INSERT INTO channel_outbox (id, listen_id, channel_id) VALUES (" + blob(20 + n) + ", " + listen
            + ", 'lastfm')");
        db.exec("INSERT INTO channel_publications (id, listen_id, channel_id, published_at) VALUES (" + blob(30 + n)
            + ", " + listen + ", 'lastfm', '2025-03-01 14:06:00.000')");
        db.exec("INSERT INTO service_enrichments (track_id, channel_id, status, created_at, updated_at) VALUES ("
            + track + ", 'lastfm', 'completed', '2025-03-01 14:06:00.000', '2025-03-01 14:06:00.000')");
        db.exec("INSERT INTO track_sentiments (track_id, sentiment, set_at) VALUES (" + track
            + ", 'liked', '2025-03-01 14:07:00.000')");
        db.exec("INSERT INTO artists (artist_id, name) VALUES ('A" + id + "', 'Artist " + id + "')");
        db.exec("INSERT INTO track_artists (track_id, artist_id) VALUES (" + track + ", 'A" + id + "')");
    }
}

// Yields one row holding eight counts joined by spaces, so a single comparison covers the whole
// data set. After insertTwoFamilies() alone it reads "2 2 2 2 2 2 2 2". The order is tracks,
// listens, outbox, publications, enrichments, sentiments, artist links, artists.
const char *const kCounts
    = "SELECT (SELECT COUNT(*) FROM tracks) || ' ' || (SELECT COUNT(*) FROM listens) || ' ' ||"
      " (SELECT COUNT(*) FROM channel_outbox) || ' ' || (SELECT COUNT(*) FROM channel_publications)"
      " || ' ' || (SELECT COUNT(*) FROM service_enrichments) || ' ' ||"
      " (SELECT COUNT(*) FROM track_sentiments) || ' ' || (SELECT COUNT(*) FROM track_artists)"
      " || ' ' || (SELECT COUNT(*) FROM artists)";

// Collects the messages of MigrationLogger while it lives. The installed callback holds a pointer
// to this object, so the destructor must replace it before m_lines goes away.
class LogCapture
{
public:
    LogCapture()
    {
        MigrationLogger::setDiagnosticsLog(
            [this](const QString &message, const QString &, const QString &, unsigned) { m_lines << message; });
        // Whatever the flush delivers is dropped by the clear that follows, so the first take()
        // does not report messages from before the capture. The order matters: clearing first
        // would keep them.
        MigrationLogger::flush();
        m_lines.clear();
    }
    ~LogCapture() { MigrationLogger::setDiagnosticsLog({}); }
    // Hands over the lines and leaves the list empty, so each call reports only what came since
    // the previous one.
    QStringList take() { return std::exchange(m_lines, {}); }

private:
    QStringList m_lines;
};

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name, which then runs once per row.
class TrackDatabaseTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Only composes a path with a random name and creates no file, so each test or data row starts
    // from a database that does not exist yet.
    QString freshPath() { return m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + u".sqlite"); }

private Q_SLOTS:
    void newFileEndsWithTheFinalSchema()
    {
        // QVERIFY and QCOMPARE return from the function they stand in, which here is the lambda,
        // so a failed check skips the rest of the lambda.
        failOnThrow([&] {
            // None of the three folders exists in the temporary directory, so this passes only if
            // opening creates the whole chain.
            const QString path = m_dir.filePath(QStringLiteral("not/yet/there/tracks.sqlite"));
            auto db = openDatabase(path);
            QVERIFY(QFileInfo::exists(path));
            QCOMPARE(db->path(), path);

            // The query sorts by name, so the expected list must stay alphabetical; a new table
            // goes at its sorted place, not at the end.
            QCOMPARE(rows(*db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
                (QStringList { QStringLiteral("artists"), QStringLiteral("channel_instances"),
                    QStringLiteral("channel_outbox"), QStringLiteral("channel_outbox_writes"),
                    QStringLiteral("channel_publications"), QStringLiteral("listens"),
                    QStringLiteral("schema_migrations"), QStringLiteral("service_enrichments"),
                    QStringLiteral("track_artists"), QStringLiteral("track_sentiments"), QStringLiteral("tracks") }));
            // Every named index with its table, uniqueness and columns; none of the replaced ones remain.
            QCOMPARE(
                rows(*db,
                    "SELECT m.name, m.tbl_name, il.\"unique\","
                    " (SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info(m.name) ORDER BY seqno))"
                    " FROM sqlite_master m JOIN pragma_index_list(m.tbl_name) il ON il.name = m.name"
                    " WHERE m.type = 'index' AND m.name NOT LIKE 'sqlite_autoindex%' ORDER BY m.name"),
                (QStringList {
                    QStringLiteral("idx_channel_publications_listen|channel_publications|0|listen_id"),
                    QStringLiteral("idx_listens_recognized_at|listens|0|recognized_at"),
                    QStringLiteral("idx_listens_track_id|listens|0|track_id"),
                    QStringLiteral("idx_listens_track_recent|listens|0|track_id,recognized_at"),
                    QStringLiteral("idx_outbox_listen|channel_outbox|0|listen_id,channel_id"),
                    QStringLiteral("idx_outbox_status|channel_outbox|0|status,channel_id"),
                    QStringLiteral("idx_track_artists_artist_id|track_artists|0|artist_id"),
                    QStringLiteral("idx_tracks_artist_title|tracks|0|artist,title"),
                    QStringLiteral("idx_tracks_isrc|tracks|0|isrc"),
                    QStringLiteral("idx_tracks_shazam_id|tracks|1|shazam_id"),
                }));
            // Sorting by rowid gives the order of insertion, so this checks the sequence in which
            // the migrations were recorded as well as their names.
            QCOMPARE(rows(*db, "SELECT identifier FROM schema_migrations ORDER BY rowid"), kMigrationIdentifiers);
            QCOMPARE(rows(*db, "PRAGMA journal_mode"), QStringList { QStringLiteral("wal") });
            // FULL: a commit reaches the disk before it returns, so a recognised listen survives a power cut.
            QCOMPARE(count(*db, "PRAGMA synchronous"), 2);
            // The setting belongs to the connection and start() switches it off before migrating,
            // so 1 shows that it was switched on again on the connection in use.
            QCOMPARE(count(*db, "PRAGMA foreign_keys"), 1);
        });
    }

    // Each row pins one table as text, with fields joined by '|'. For example
    // "attempts|INTEGER|1|0|0" is a NOT NULL column with default 0 that is not part of the primary
    // key.
    void tableHasItsColumnsAndKeys_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns"); // name|type|not null|default|primary key position
        QTest::addColumn<QStringList>("foreignKeys"); // column|parent|parent column|on update|on delete

        // The parent column is NULL because the reference names only the table, which SQLite
        // resolves to its primary key. cascadeTo("track_id", "tracks") gives
        // "track_id|tracks|NULL|NO ACTION|CASCADE".
        const auto cascadeTo = [](const char *column, const char *parent) -> QString {
            return QString::fromLatin1(column) + u'|' + QString::fromLatin1(parent) + u"|NULL|NO ACTION|CASCADE";
        };
        // Columns appear in table order, where first_heard_at comes before duration, whereas
        // Track::columnNames ends with it; the two orders are not interchangeable. The id shows 0
        // for not null because SQLite does not derive NOT NULL from a primary key on a BLOB
        // column.
        QTest::newRow("tracks")
            << QStringLiteral("tracks")
            << QStringList { QStringLiteral("id|BLOB|0|NULL|1"), QStringLiteral("shazam_id|TEXT|0|NULL|0"),
                   QStringLiteral("isrc|TEXT|0|NULL|0"), QStringLiteral("title|TEXT|1|NULL|0"),
                   QStringLiteral("artist|TEXT|1|NULL|0"), QStringLiteral("genre|TEXT|0|NULL|0"),
                   QStringLiteral("artwork_url|TEXT|0|NULL|0"), QStringLiteral("apple_music_id|TEXT|0|NULL|0"),
                   QStringLiteral("apple_music_url|TEXT|0|NULL|0"), QStringLiteral("first_heard_at|DATETIME|1|NULL|0"),
                   QStringLiteral("duration|DOUBLE|0|NULL|0"), QStringLiteral("album_title|TEXT|0|NULL|0"),
                   QStringLiteral("first_release_date|TEXT|0|NULL|0"),
                   QStringLiteral("baseline_enriched_at|DATETIME|0|NULL|0") }
            << QStringList {};
        QTest::newRow("listens") << QStringLiteral("listens")
                                 << QStringList { QStringLiteral("id|BLOB|0|NULL|1"),
                                        QStringLiteral("track_id|BLOB|1|NULL|0"),
                                        QStringLiteral("recognized_at|DATETIME|1|NULL|0") }
                                 << QStringList { cascadeTo("track_id", "tracks") };
        // The last fields 1 and 2 are positions in a composite key: one row per track and channel.
        QTest::newRow("service_enrichments")
            << QStringLiteral("service_enrichments")
            << QStringList { QStringLiteral("track_id|BLOB|1|NULL|1"), QStringLiteral("channel_id|TEXT|1|NULL|2"),
                   QStringLiteral("status|TEXT|1|NULL|0"), QStringLiteral("url|TEXT|0|NULL|0"),
                   QStringLiteral("external_id|TEXT|0|NULL|0"), QStringLiteral("release_year|INTEGER|0|NULL|0"),
                   QStringLiteral("album_title|TEXT|0|NULL|0"), QStringLiteral("artwork_url|TEXT|0|NULL|0"),
                   QStringLiteral("attempts|INTEGER|1|0|0"), QStringLiteral("last_attempt_at|DATETIME|0|NULL|0"),
                   QStringLiteral("created_at|DATETIME|1|NULL|0"), QStringLiteral("updated_at|DATETIME|1|NULL|0") }
            << QStringList { cascadeTo("track_id", "tracks") };
        QTest::newRow("track_sentiments")
            << QStringLiteral("track_sentiments")
            << QStringList { QStringLiteral("track_id|BLOB|0|NULL|1"), QStringLiteral("sentiment|TEXT|1|NULL|0"),
                   QStringLiteral("set_at|DATETIME|1|NULL|0") }
            << QStringList { cascadeTo("track_id", "tracks") };
        // SQLite reports a default as its SQL text, so the string default keeps its quotes as
        // 'pending' while the number appears as a bare 0.
        QTest::newRow("channel_outbox") << QStringLiteral("channel_outbox")
                                        << QStringList { QStringLiteral("id|BLOB|0|NULL|1"),
                                               QStringLiteral("listen_id|BLOB|1|NULL|0"),
                                               QStringLiteral("channel_id|TEXT|1|NULL|0"),
                                               QStringLiteral("status|TEXT|1|'pending'|0"),
                                               QStringLiteral("attempts|INTEGER|1|0|0"),
                                               QStringLiteral("last_attempt_at|DATETIME|0|NULL|0"),
                                               QStringLiteral("error_message|TEXT|0|NULL|0") }
                                        << QStringList { cascadeTo("listen_id", "listens") };
        QTest::newRow("channel_publications")
            << QStringLiteral("channel_publications")
            << QStringList { QStringLiteral("id|BLOB|0|NULL|1"), QStringLiteral("listen_id|BLOB|1|NULL|0"),
                   QStringLiteral("channel_id|TEXT|1|NULL|0"), QStringLiteral("published_at|DATETIME|1|NULL|0"),
                   QStringLiteral("external_id|TEXT|0|NULL|0"), QStringLiteral("external_metadata|TEXT|0|NULL|0") }
            << QStringList { cascadeTo("listen_id", "listens") };
        // The table information does not show uniqueness, so the rule that display names are
        // unique is covered by keysAndUniquenessHold() instead.
        QTest::newRow("channel_instances")
            << QStringLiteral("channel_instances")
            << QStringList { QStringLiteral("instance_id|TEXT|0|NULL|1"), QStringLiteral("channel_type|TEXT|1|NULL|0"),
                   QStringLiteral("display_name|TEXT|1|NULL|0"), QStringLiteral("is_enabled|BOOLEAN|1|0|0"),
                   QStringLiteral("config|TEXT|0|NULL|0"), QStringLiteral("sort_order|INTEGER|1|0|0"),
                   QStringLiteral("created_at|DATETIME|1|CURRENT_TIMESTAMP|0") }
            << QStringList {};
        QTest::newRow("artists") << QStringLiteral("artists")
                                 << QStringList { QStringLiteral("artist_id|TEXT|0|NULL|1"),
                                        QStringLiteral("name|TEXT|1|NULL|0") }
                                 << QStringList {};
        // The foreign keys are sorted by child column, so artist_id is expected before track_id
        // although the table declares the columns the other way round.
        QTest::newRow("track_artists") << QStringLiteral("track_artists")
                                       << QStringList { QStringLiteral("track_id|BLOB|1|NULL|1"),
                                              QStringLiteral("artist_id|TEXT|1|NULL|2") }
                                       << QStringList { cascadeTo("artist_id", "artists"),
                                              cascadeTo("track_id", "tracks") };
        QTest::newRow("bookkeeping") << QStringLiteral("schema_migrations")
                                     << QStringList { QStringLiteral("identifier|TEXT|1|NULL|1") } << QStringList {};
    }

    void tableHasItsColumnsAndKeys()
    {
        failOnThrow([&] {
            QFETCH(QString, table);
            QFETCH(QStringList, columns);
            QFETCH(QStringList, foreignKeys);
            auto db = openDatabase(freshPath());
            const std::string name = table.toStdString();
            // Sorting by cid keeps the columns in table order, so a column added in the wrong
            // place fails the comparison too.
            QCOMPARE(rows(*db,
                         "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + name
                             + "') ORDER BY cid"),
                columns);
            QCOMPARE(rows(*db,
                         "SELECT \"from\", \"table\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('"
                             + name + "') ORDER BY \"from\""),
                foreignKeys);
        });
    }

    void deletingCascades_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("counts"); // tracks listens outbox publications enrichments sentiments links artists
        // The baseline: with nothing deleted, any other number would point to the inserted data
        // and not to a cascade.
        QTest::newRow("nothing") << QString() << QStringLiteral("2 2 2 2 2 2 2 2");
        // The delete travels two levels: track 1 takes its listen, enrichment, sentiment and
        // artist link, and the listen takes its outbox entry and publication. Artists stay at 2
        // because they do not depend on a track.
        QTest::newRow("track") << u"DELETE FROM tracks WHERE id = " + blobText(1) << QStringLiteral("1 1 1 1 1 1 1 2");
        // Only the listen and the rows hanging on it drop to 1; the track and its enrichment,
        // sentiment and link remain.
        QTest::newRow("listen") << u"DELETE FROM listens WHERE id = " + blobText(11)
                                << QStringLiteral("2 1 1 1 2 2 2 2");
        // Removes the artist and its one link, the last two counts, and leaves the track in place.
        QTest::newRow("artist") << QStringLiteral("DELETE FROM artists WHERE artist_id = 'A1'")
                                << QStringLiteral("2 2 2 2 2 2 1 1");
    }

    void deletingCascades()
    {
        failOnThrow([&] {
            QFETCH(QString, statement);
            QFETCH(QString, counts);
            auto db = openDatabase(freshPath());
            // Inserts and deletes in one transaction; the counts are read after the commit, in a
            // separate access.
            waitForTask(db->write([statement](SQLite::Database &c) {
                insertTwoFamilies(c);
                // The baseline row has an empty statement and skips the delete.
                if (!statement.isEmpty())
                    c.exec(statement.toStdString());
            }));
            QCOMPARE(rows(*db, kCounts), QStringList { counts });
        });
    }

    void keysAndUniquenessHold_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("accepted");
        const QString listen = blobText(11);
        // The same id is accepted in the next row with another channel, so the refusal here comes
        // from the repeated pair of listen and channel.
        QTest::newRow("second publication of a listen to an instance")
            << u"INSERT INTO channel_publications (id, listen_id, channel_id, published_at) VALUES (X'99', " + listen
                + u", 'lastfm', '2025-03-02 00:00:00.000')"
            << false;
        QTest::newRow("publication of the listen to another instance")
            << u"INSERT INTO channel_publications (id, listen_id, channel_id, published_at) VALUES (X'99', " + listen
                + u", 'lbCompatible:07be', '2025-03-02 00:00:00.000')"
            << true;
        // Track 1 already has a 'lastfm' enrichment, and a different status does not make the row
        // new: the key is track and channel.
        QTest::newRow("second enrichment of a track by a service")
            << u"INSERT INTO service_enrichments (track_id, channel_id, status, created_at, updated_at) VALUES ("
                + blobText(1) + u", 'lastfm', 'pending', 'x', 'x')"
            << false;
        QTest::newRow("second link of a track to an artist")
            << u"INSERT INTO track_artists (track_id, artist_id) VALUES (" + blobText(1) + u", 'A1')" << false;
        // 'S1' already belongs to track 1. The id X'99' is free, as the next row shows by
        // inserting it.
        QTest::newRow("second track with a recognition identifier") << QStringLiteral(
            "INSERT INTO tracks (id, shazam_id, title, artist, first_heard_at) VALUES (X'99', 'S1', 't', 'a', 'x')")
                                                                    << false;
        // A unique index in SQLite treats NULLs as distinct, so any number of tracks may lack the
        // identifier.
        QTest::newRow("tracks without recognition identifiers") << QStringLiteral(
            "INSERT INTO tracks (id, title, artist, first_heard_at) VALUES (X'98', 't', 'a', 'x'), "
            "(X'99', 't', 'a', 'x')") << true;
        // The instance ids and types differ, which leaves the shared display name as the reason
        // for the refusal.
        QTest::newRow("two instances with one display name")
            << QStringLiteral("INSERT INTO channel_instances (instance_id, channel_type, display_name) VALUES "
                              "('lastfm', 'lastfm', 'Mine'), ('maloja', 'maloja', 'Mine')")
            << false;
        // The one case here that rests on a foreign key and not on uniqueness; it needs
        // enforcement to be on for the connection.
        QTest::newRow("listen of a missing track")
            << QStringLiteral("INSERT INTO listens (id, track_id, recognized_at) VALUES (X'99', X'98', 'x')") << false;
    }

    void keysAndUniquenessHold()
    {
        failOnThrow([&] {
            QFETCH(QString, statement);
            QFETCH(bool, accepted);
            auto db = openDatabase(freshPath());
            // Committed in its own transaction, so a refused statement afterwards rolls back only
            // itself.
            waitForTask(db->write(insertTwoFamilies));
            try {
                waitForTask(db->write([statement](SQLite::Database &c) { c.exec(statement.toStdString()); }));
                // Reached only when the write went through, so a missing constraint fails here; an
                // unexpected refusal fails in the handler with SQLite's message.
                QVERIFY(accepted);
            } catch (const SQLite::Exception &error) {
                QVERIFY2(!accepted, error.what());
                // Uniqueness and foreign key violations share this code, so the check excludes
                // other errors, such as a misspelt column, but does not tell the two apart.
                QCOMPARE(error.getErrorCode(), SQLITE_CONSTRAINT);
            }
        });
    }

    // Rows left dangling while enforcement was off are removed at the next launch, which succeeds;
    // the rows that belong somewhere stay.
    void orphansAreRemovedAtLaunch_data()
    {
        QTest::addColumn<QStringList>("orphans");
        // No track or listen inserted by insertTwoFamilies() has this id, so it serves as the
        // missing parent for both.
        const QString missing = blobText(99);
        QTest::newRow("outbox entry without a listen") << QStringList {
            u"INSERT INTO channel_outbox (id, listen_id, channel_id) VALUES (X'01', " + missing + u", 'lastfm')"
        };
        QTest::newRow("publication without a listen") << QStringList {
            u"INSERT INTO channel_publications (id, listen_id, channel_id, published_at) VALUES (X'01', " + missing
            + u", 'lastfm', 'x')"
        };
        // Only the listen dangles at first; its outbox entry and publication still have a parent.
        // They become orphans once the listen is deleted, and with enforcement off nothing
        // cascades, so this row passes only while the cleanup handles listens before the tables
        // that refer to them.
        QTest::newRow("listen without a track, with its outbox entry and publication") << QStringList {
            u"INSERT INTO listens (id, track_id, recognized_at) VALUES (X'02', " + missing + u", 'x')",
            QStringLiteral("INSERT INTO channel_outbox (id, listen_id, channel_id) VALUES (X'01', X'02', 'lastfm')"),
            QStringLiteral("INSERT INTO channel_publications (id, listen_id, channel_id, published_at) "
                           "VALUES (X'01', X'02', 'lastfm', 'x')")
        };
        QTest::newRow("enrichment without a track")
            << QStringList { u"INSERT INTO service_enrichments (track_id, channel_id, status, created_at, updated_at) "
                             u"VALUES ("
                   + missing + u", 'deezer', 'failed', 'x', 'x')" };
        QTest::newRow("sentiment without a track") << QStringList {
            u"INSERT INTO track_sentiments (track_id, sentiment, set_at) VALUES (" + missing + u", 'liked', 'x')"
        };
        // Artist A1 exists and the track does not, which exercises the first half of the OR in the
        // track_artists cleanup.
        QTest::newRow("artist link without a track")
            << QStringList { u"INSERT INTO track_artists (track_id, artist_id) VALUES (" + missing + u", 'A1')" };
        // The reverse case: track 1 exists and artist A9 does not, so only the second half of the
        // OR can remove the link.
        QTest::newRow("artist link without an artist")
            << QStringList { u"INSERT INTO track_artists (track_id, artist_id) VALUES (" + blobText(1) + u", 'A9')" };
    }

    void orphansAreRemovedAtLaunch()
    {
        failOnThrow([&] {
            QFETCH(QStringList, orphans);
            const QString path = freshPath();
            {
                // The inner scope releases the handle before the file is altered through the raw
                // connection.
                auto db = openDatabase(path);
                waitForTask(db->write(insertTwoFamilies));
            }
            {
                // These inserts need a connection that does not enforce foreign keys; through the
                // opened database they would be refused.
                auto raw = rawConnection(path);
                for (const QString &statement : orphans)
                    raw->exec(statement.toStdString());
                // Guards the test itself: without a violation in the file, the checks after the
                // second launch would prove nothing.
                QVERIFY(!rows(*raw, "PRAGMA foreign_key_check").isEmpty());
            }
            auto db = openDatabase(path);
            // Two of everything means that the orphans are gone and that no row with living
            // parents was removed with them.
            QCOMPARE(rows(*db, kCounts), QStringList { QStringLiteral("2 2 2 2 2 2 2 2") });
            QVERIFY(rows(*db, "PRAGMA foreign_key_check").isEmpty());
        });
    }

    // A violation no cleanup knows about stops the start with the violating rows.
    void remainingViolationFailsTheStart()
    {
        failOnThrow([&] {
            const QString path = freshPath();
            // Creates and migrates the file; the handle is not kept, because the next step works
            // on the file directly.
            openDatabase(path);
            {
                auto raw = rawConnection(path);
                // No entry in the cleanup list names this table, so its dangling row survives
                // until the foreign key check.
                raw->exec("CREATE TABLE notes (track_id BLOB REFERENCES tracks ON DELETE CASCADE)");
                raw->exec("INSERT INTO notes VALUES (X'99')");
            }
            try {
                openDatabase(path);
                QFAIL("the start succeeded");
            } catch (const SQLite::Exception &error) {
                // checkForeignKeys() throws with this code itself; the violation is found by a
                // check, not by a refused statement, so it is not SQLITE_CONSTRAINT.
                QCOMPARE(error.getErrorCode(), SQLITE_ERROR);
                // The text names the child table, its first row, the parent table and the number
                // of the key within the child, counted from 0.
                QCOMPARE(QString::fromUtf8(error.what()),
                    QStringLiteral("Foreign key violations after cleanup: [notes rowid 1 -> tracks (foreign key 0)]"));
            }
        });
    }

    void secondLaunchRunsNoMigration()
    {
        failOnThrow([&] {
            // Must exist before the first opening, or the messages of the migrations would be
            // missed.
            LogCapture log;
            const QString path = freshPath();
            openDatabase(path);
            const QStringList lines = log.take();
            // Expects exactly one message per migration, which makes the indexes below meaningful:
            // they count from 0, so lines[15] belongs to v16 and lines[22] to v23.
            QCOMPARE(lines.size(), kMigrationIdentifiers.size());
            QCOMPARE(lines.first(), QStringLiteral("[Migration] v1: Creating initial tables"));
            QCOMPARE(lines[15], QStringLiteral("[Migration] v16: Normalizing tracks and listens (major migration)"));
            QCOMPARE(
                lines[22], QStringLiteral("[Migration] v23: Resetting baseline enrichment for MusicKit migration"));
            QCOMPARE(lines.last(), QStringLiteral("[Migration] v25: Adding outbox writes table"));

            auto db = openDatabase(path);
            // removeOrphans() logs through the same logger, so an empty list also shows that the
            // second launch found no rows to clean up.
            QCOMPARE(log.take(), QStringList {});
            QCOMPARE(count(*db, "SELECT COUNT(*) FROM schema_migrations"), int(kMigrationIdentifiers.size()));
        });
    }

    // A migration that fails leaves the file as the one before it left it; the next launch
    // retries from there.
    void failingMigrationLeavesTheEarlierState()
    {
        failOnThrow([&] {
            const QString path = freshPath();
            {
                // Stops one migration short of v16, the step that is to fail.
                auto raw = fileMigratedTo(path, QStringLiteral("v15_add_enrichment_album_artwork"));
                raw->exec(
                    "INSERT INTO recognized_tracks (id, shazam_id, recognized_at, title, artist) VALUES (X'01', 'S1', "
                    "'2024-01-01 00:00:00.000', 'Song', 'Band')");
                raw->exec("CREATE TABLE listens (stray TEXT)"); // v16 cannot create its table
            }
            QVERIFY_THROWS_EXCEPTION(SQLite::Exception, openDatabase(path));
            {
                auto raw = rawConnection(path);
                // The first 15 identifiers are v1 to v15; v16 must not be recorded, or the next
                // launch would skip it.
                QCOMPARE(rows(*raw, "SELECT identifier FROM schema_migrations ORDER BY rowid"),
                    kMigrationIdentifiers.mid(0, 15));
                // Together with the row still found in recognized_tracks, this shows that no
                // partial work of v16 stayed in the file.
                QVERIFY(!raw->tableExists("tracks"));
                QCOMPARE(rows(*raw, "SELECT shazam_id, title FROM recognized_tracks"),
                    QStringList { QStringLiteral("S1|Song") });
                // Takes away the obstacle, so the next opening can run v16 and the migrations
                // after it.
                raw->exec("DROP TABLE listens");
            }
            auto db = openDatabase(path);
            // The row entered in the old table now appears in tracks, so the retry carried the
            // data over and did not merely create the schema.
            QCOMPARE(rows(*db, "SELECT shazam_id, title FROM tracks"), QStringList { QStringLiteral("S1|Song") });
        });
    }

    void sharedDatabaseIsOpenedOnceInTheDataFolder()
    {
        failOnThrow([&] {
            // Both calls are made before either result is awaited, so the second can arrive while
            // the first is still opening the database and has to wait for it.
            auto first = TrackDatabase::shared();
            auto second = TrackDatabase::shared();
            const auto a = waitForTask(std::move(first));
            const auto b = waitForTask(std::move(second));
            QVERIFY(a);
            // Compares the pointers: equal paths alone would not rule out two handles, each with
            // its own queue, on the same file.
            QCOMPARE(a.get(), b.get());
            // Relies on TUNESTEAD_DATA_DIR being set for the test process, since shared() takes no
            // path and uses defaultPath().
            QCOMPARE(
                a->path(), QDir(qEnvironmentVariable("TUNESTEAD_DATA_DIR")).filePath(QStringLiteral("tracks.sqlite")));
            QCOMPARE(count(*a, "SELECT COUNT(*) FROM schema_migrations"), int(kMigrationIdentifiers.size()));
        });
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
TUNESTEAD_TEST(TrackDatabaseTest)
#include "track_database_test.moc"
