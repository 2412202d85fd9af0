/*
 * Checks the migrations against real files in a temporary directory. The usual path is `upgrade`:
 * it brings a file to a chosen older migration, inserts rows in the shape of that time, closes it,
 * and opens it again as a `TrackDatabase`, which runs the rest. Assertions then read the newest
 * schema, so even a test of v8 sees its rows after v16 has rekeyed them. This is why the seeds
 * include hearings: without one there is no track for a sentiment or an enrichment to join.
 */
#include "app/persistence/database/database_migrations.h"

#include "app/persistence/database/track_database_test_support.h"
#include "testing/test_registry.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

// `sql` is the stored CREATE text, so comparing these rows compares columns, constraints and
// defaults literally. Sorting by type and name makes the result independent of the order in which
// objects were created.
const char *const kSchema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name";

} // namespace

// Qt Test runs each private slot as a test of its own, apart from a slot ending in `_data`, which
// supplies the rows for its namesake. One object serves all of them, so the directory and the
// counter are shared between tests.
class DatabaseMigrationsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first file is f1.sqlite. It is never reset; otherwise a later test
    // would open a file that an earlier one had filled.
    int m_files = 0;

    // Only forms a path. The file comes into being when a database is opened on it.
    QString newPath() { return m_dir.filePath(QStringLiteral("f%1.sqlite").arg(++m_files)); }

    /// Runs `statements` on a file left at `lastIdentifier`, then starts the database on it.
    std::shared_ptr<TrackDatabase> upgrade(const QString &lastIdentifier, const QStringList &statements)
    {
        const QString path = newPath();
        {
            // The inner block ends the life of this connection before the same file is opened
            // again below, so the upgrade starts from what is on disk and not beside a second open
            // handle.
            auto raw = fileMigratedTo(path, lastIdentifier);
            for (const QString &statement : statements)
                raw->exec(statement.toStdString());
        }
        // The remaining migrations run in here, so a failing one shows up as an exception from
        // `upgrade`.
        return openDatabase(path);
    }

private Q_SLOTS:
    void identifiersAreRegisteredInOrder()
    {
        // A failing QCOMPARE returns from the enclosing function, which here is the lambda and not
        // the slot. Code placed after `failOnThrow` would still run, so the tests keep their whole
        // body inside.
        failOnThrow([&] { QCOMPARE(DatabaseMigrations::migrator().identifiers(), kMigrationIdentifiers); });
    }

    // A file recorded at v15 runs v16 to v25 and ends as a new file does, its rows carried over.
    void v15FileMigratesToTheSchemaOfANewFile()
    {
        failOnThrow([&] {
            // The quotes belong to the SQL literal; the expected rows further down show the value
            // without them. It must come through as text, since a BLOB column does not convert
            // what it is given.
            const QString textListen = QStringLiteral("'0F8E3C2A-1B4D-4E5F-9A6B-7C8D9E0F1A2B'");
            // Some rows have no parent on purpose: outbox entry 23 names hearing 99, publication
            // 32 names hearing 98, and song S9 has an enrichment and a sentiment but no hearing.
            // None of them may be left after the upgrade.
            auto db = upgrade(QStringLiteral("v15_add_enrichment_album_artwork"),
                {
                    // Two hearings of one song, one of them without title or artist.
                    u"INSERT INTO recognized_tracks (id, shazam_id, recognized_at, title, artist, isrc, genres, "
                    u"artwork_url,"
                    u" apple_music_id, apple_music_url) VALUES ("
                        + blobText(11)
                        + u", 'S1', '2024-01-02 10:00:00.000',"
                          u" 'Song', 'Band', 'ISRC1', '[\"Pop\",\"Rock\"]', 'https://art/1', 'am1', 'https://music/1')",
                    u"INSERT INTO recognized_tracks (id, shazam_id, recognized_at) VALUES (" + blobText(12)
                        + u", 'S1', '2024-01-01 09:00:00.000')",
                    // A hearing stored under a text identifier by an early build, with nothing known.
                    u"INSERT INTO recognized_tracks (id, shazam_id, recognized_at) VALUES (" + textListen
                        + u", 'S2', '2024-01-03 08:00:00.000')",
                    u"INSERT INTO channel_outbox (id, track_id, channel_id, status, attempts, last_attempt_at, "
                    u"error_message)"
                    u" VALUES ("
                        + blobText(21) + u", " + blobText(11)
                        + u", 'lastfm', 'failed', 3, '2024-01-02 10:05:00.000', 'Rate limited')",
                    u"INSERT INTO channel_outbox (id, track_id, channel_id) VALUES (" + blobText(22) + u", "
                        + textListen + u", 'files')",
                    u"INSERT INTO channel_outbox (id, track_id, channel_id) VALUES (" + blobText(23) + u", "
                        + blobText(99) + u", 'files')",
                    u"INSERT INTO channel_publications (id, track_id, channel_id, published_at, external_id, "
                    u"external_metadata)"
                    u" VALUES ("
                        + blobText(31) + u", " + blobText(12)
                        + u", 'listenbrainz', '2024-01-01 09:01:00.000', 'ext', '{\"a\":\"b\"}')",
                    u"INSERT INTO channel_publications (id, track_id, channel_id, published_at) VALUES (" + blobText(32)
                        + u", " + blobText(98) + u", 'listenbrainz', '2024-01-01 09:01:00.000')",
                    QStringLiteral(
                        "INSERT INTO service_enrichments (shazam_id, channel_id, status, url, external_id, "
                        "release_year,"
                        " attempts, last_attempt_at, created_at, updated_at, album_title, artwork_url) VALUES"
                        " ('S1', 'deezer', 'completed', 'https://deezer/1', '42', 2001, 1, '2024-01-05 00:00:00.000',"
                        " '2024-01-04 00:00:00.000', '2024-01-05 00:00:00.000', 'Album', 'https://art/d')"),
                    QStringLiteral(
                        "INSERT INTO service_enrichments (shazam_id, channel_id, status, created_at, updated_at)"
                        " VALUES ('S9', 'lastfm', 'completed', 'x', 'x')"),
                    QStringLiteral("INSERT INTO track_sentiments (shazam_id, sentiment, set_at) VALUES"
                                   " ('S2', 'liked', '2024-01-06 00:00:00.000'), ('S9', 'liked', 'x')"),
                });

            // A second, empty file taken through the migrations serves as the reference, so the
            // expected schema need not be written out here.
            auto fresh = openDatabase(newPath());
            QCOMPARE(rows(*db, kSchema), rows(*fresh, kSchema));
            // Row order stands for the order of application, so a migration that was skipped,
            // repeated or run out of turn makes the lists differ.
            QCOMPARE(rows(*db, "SELECT identifier FROM schema_migrations ORDER BY rowid"), kMigrationIdentifiers);

            // S1 mixes its two hearings: MAX skips the NULLs of hearing 12 and takes title and
            // artist from 11, while MIN takes the earlier time from 12. S2 has no title or artist,
            // hence 'Unknown' twice. The new identifiers are random, so only their length of 16
            // and their type can be checked.
            QCOMPARE(rows(*db,
                         "SELECT shazam_id, isrc, title, artist, genre, artwork_url, apple_music_id, apple_music_url,"
                         " first_heard_at, duration, album_title, first_release_date, baseline_enriched_at,"
                         " length(id), typeof(id) FROM tracks ORDER BY shazam_id"),
                (QStringList { QStringLiteral("S1|ISRC1|Song|Band|Pop|https://art/1|am1|https://music/1|"
                                              "2024-01-01 09:00:00.000|NULL|NULL|NULL|NULL|16|blob"),
                    QStringLiteral("S2|NULL|Unknown|Unknown|NULL|NULL|NULL|NULL|"
                                   "2024-01-03 08:00:00.000|NULL|NULL|NULL|NULL|16|blob") }));
            // Each hearing is a listen with its own identifier and time.
            QCOMPARE(rows(*db,
                         "SELECT l.id, t.shazam_id, l.recognized_at FROM listens l JOIN tracks t ON t.id = l.track_id"
                         " ORDER BY l.recognized_at"),
                (QStringList { blobText(12) + u"|S1|2024-01-01 09:00:00.000",
                    blobText(11) + u"|S1|2024-01-02 10:00:00.000",
                    QStringLiteral("0F8E3C2A-1B4D-4E5F-9A6B-7C8D9E0F1A2B|S2|2024-01-03 08:00:00.000") }));
            // The outbox entry of a hearing that never existed is gone; the others point at listens.
            QCOMPARE(rows(*db,
                         "SELECT id, listen_id, channel_id, status, attempts, last_attempt_at, error_message"
                         " FROM channel_outbox ORDER BY id"),
                (QStringList {
                    blobText(21) + u'|' + blobText(11) + u"|lastfm|failed|3|2024-01-02 10:05:00.000|Rate limited",
                    blobText(22) + u"|0F8E3C2A-1B4D-4E5F-9A6B-7C8D9E0F1A2B|files|pending|0|NULL|NULL" }));
            // The former `track_id` is now the `listen_id` with the same value, because a listen
            // keeps the identifier of its hearing. Publication 32 must be missing.
            QCOMPARE(rows(*db,
                         "SELECT id, listen_id, channel_id, published_at, external_id, external_metadata"
                         " FROM channel_publications"),
                QStringList {
                    blobText(31) + u'|' + blobText(12) + u"|listenbrainz|2024-01-01 09:01:00.000|ext|{\"a\":\"b\"}" });
            QCOMPARE(
                rows(*db,
                    "SELECT t.shazam_id, e.channel_id, e.status, e.url, e.external_id, e.release_year, e.album_title,"
                    " e.artwork_url, e.attempts, e.last_attempt_at, e.created_at, e.updated_at"
                    " FROM service_enrichments e JOIN tracks t ON t.id = e.track_id"),
                QStringList {
                    QStringLiteral("S1|deezer|completed|https://deezer/1|42|2001|Album|https://art/d|1|"
                                   "2024-01-05 00:00:00.000|2024-01-04 00:00:00.000|2024-01-05 00:00:00.000") });
            // The join above would hide an enrichment without a track. The plain count shows that
            // the row of S9 is really gone and not just filtered out.
            QCOMPARE(count(*db, "SELECT COUNT(*) FROM service_enrichments"), 1);
            QCOMPARE(rows(*db,
                         "SELECT t.shazam_id, s.sentiment, s.set_at FROM track_sentiments s"
                         " JOIN tracks t ON t.id = s.track_id"),
                QStringList { QStringLiteral("S2|liked|2024-01-06 00:00:00.000") });
            // Counted without the join for the same reason: S9 had a sentiment too.
            QCOMPARE(count(*db, "SELECT COUNT(*) FROM track_sentiments"), 1);
        });
    }

    // The genre is the first element of the stored JSON array; a value that is not JSON must not
    // stop the migration.
    void v16TakesTheFirstGenre_data()
    {
        // This value is pasted into the INSERT as SQL, so texts carry their own single quotes and
        // a bare NULL is a real NULL. The second column is the text that `rows` gives back, where
        // NULL stands for no genre.
        QTest::addColumn<QString>("genres");
        QTest::addColumn<QString>("genre");
        QTest::newRow("array") << QStringLiteral("'[\"Pop\",\"Rock\"]'") << QStringLiteral("Pop");
        // Valid JSON, but there is no element 0, so `json_extract` gives NULL.
        QTest::newRow("empty array") << QStringLiteral("'[]'") << QStringLiteral("NULL");
        // `json_valid(NULL)` is NULL, which CASE does not take as true; without an ELSE the result
        // is NULL.
        QTest::newRow("none") << QStringLiteral("NULL") << QStringLiteral("NULL");
        // Valid JSON as well, but the path `$[0]` finds nothing in an object.
        QTest::newRow("object") << QStringLiteral("'{\"a\":\"b\"}'") << QStringLiteral("NULL");
        // Not JSON without inner double quotes. `json_extract` would raise an error on it, so the
        // `json_valid` check has to come first.
        QTest::newRow("plain text") << QStringLiteral("'Pop'") << QStringLiteral("NULL");
        // Starts like a good array but never closes. It is rejected as a whole, and 'Pop' is not
        // rescued from it.
        QTest::newRow("truncated array") << QStringLiteral("'[\"Pop\",'") << QStringLiteral("NULL");
    }

    void v16TakesTheFirstGenre()
    {
        failOnThrow([&] {
            QFETCH(QString, genres);
            QFETCH(QString, genre);
            // One hearing per data row, each in its own file, so MAX(genres) in v16 is exactly the
            // value under test.
            auto db = upgrade(QStringLiteral("v15_add_enrichment_album_artwork"),
                { u"INSERT INTO recognized_tracks (id, shazam_id, recognized_at, genres) VALUES (X'01', 'S1',"
                  u" '2024-01-01 00:00:00.000', "
                    + genres + u')' });
            QCOMPARE(rows(*db, "SELECT genre FROM tracks"), QStringList { genre });
        });
    }

    // A song loved in both per-service tables becomes one like, with the Last.fm time; other
    // sentiments are dropped.
    void v8UnifiesSentiments()
    {
        failOnThrow([&] {
            // S1 is loved in both tables with different times, S2 only in the second, and S3 has a
            // sentiment that v8 does not carry over. The three hearings give each song a track in
            // v16, so a missing S3 can only be due to its sentiment.
            auto db = upgrade(QStringLiteral("v7_create_track_enrichments"),
                { QStringLiteral("INSERT INTO recognized_tracks (id, shazam_id, recognized_at) VALUES"
                                 " (X'01', 'S1', 't1'), (X'02', 'S2', 't2'), (X'03', 'S3', 't3')"),
                    QStringLiteral("INSERT INTO lastfm_track_sentiment VALUES ('S1', 'loved', 'lastfm time'),"
                                   " ('S3', 'banned', 'x')"),
                    QStringLiteral("INSERT INTO listenbrainz_track_sentiment VALUES ('S1', 'loved', 'lb time'),"
                                   " ('S2', 'loved', 'lb time 2')") });
            QCOMPARE(rows(*db,
                         "SELECT t.shazam_id, s.sentiment, s.set_at FROM track_sentiments s"
                         " JOIN tracks t ON t.id = s.track_id ORDER BY t.shazam_id"),
                (QStringList { QStringLiteral("S1|liked|lastfm time"), QStringLiteral("S2|liked|lb time 2") }));
        });
    }

    // The per-song enrichment columns become one row per song, the greatest value of its hearings,
    // and then one completed enrichment per service; the catalog address goes back to the song.
    void v7AndV14MoveEnrichmentsPerService()
    {
        failOnThrow([&] {
            // The Last.fm address and the `mbid` of S1 sit on different hearings, so they meet
            // only if v7 groups by song. S2 has no value at all and must not get an enrichment.
            auto db = upgrade(QStringLiteral("v6_add_sentiment_tables"),
                { QStringLiteral(
                      "INSERT INTO recognized_tracks (id, shazam_id, recognized_at, lastfm_url, apple_music_id) VALUES"
                      " (X'01', 'S1', '2024-01-01 00:00:00.000', 'https://last.fm/1', 'am1')"),
                    QStringLiteral("INSERT INTO recognized_tracks (id, shazam_id, recognized_at, mbid) VALUES"
                                   " (X'02', 'S1', '2024-01-02 00:00:00.000', 'mbid-1')"),
                    QStringLiteral("INSERT INTO recognized_tracks (id, shazam_id, recognized_at) VALUES"
                                   " (X'03', 'S2', '2024-01-03 00:00:00.000')") });
            // Both rows carry 2024-01-02, the later hearing, although the Last.fm address came
            // from the one on 2024-01-01: v7 takes the latest time for the whole song. The
            // ListenBrainz row exists without an address because v14 accepts an `mbid` alone.
            QCOMPARE(rows(*db,
                         "SELECT t.shazam_id, e.channel_id, e.status, e.url, e.external_id, e.release_year,"
                         " e.attempts, e.last_attempt_at, e.created_at, e.updated_at"
                         " FROM service_enrichments e JOIN tracks t ON t.id = e.track_id ORDER BY e.channel_id"),
                (QStringList { QStringLiteral("S1|lastfm|completed|https://last.fm/1|NULL|NULL|0|NULL|"
                                              "2024-01-02 00:00:00.000|2024-01-02 00:00:00.000"),
                    QStringLiteral("S1|listenbrainz|completed|NULL|mbid-1|NULL|0|NULL|"
                                   "2024-01-02 00:00:00.000|2024-01-02 00:00:00.000") }));
            // 'am1' travels from the hearing to `track_enrichments` in v7, back to the hearings in
            // v14 and on to the track in v16. S2 had no enrichment row, so the subquery in v14
            // gives it NULL.
            QCOMPARE(rows(*db, "SELECT shazam_id, apple_music_id FROM tracks ORDER BY shazam_id"),
                (QStringList { QStringLiteral("S1|am1"), QStringLiteral("S2|NULL") }));
        });
    }

    // The Deezer copy in v14 accepts either an address or an identifier. Testing for the address
    // alone would lose this row when the old table is dropped.
    void v14KeepsADeezerIdentifierWithoutAnAddress()
    {
        failOnThrow([&] {
            auto db = upgrade(QStringLiteral("v13_add_deezer_columns"),
                { QStringLiteral("INSERT INTO recognized_tracks (id, shazam_id, recognized_at) VALUES"
                                 " (X'01', 'S1', '2024-01-01 00:00:00.000')"),
                    QStringLiteral("INSERT INTO track_enrichments (shazam_id, deezer_id, release_year, enriched_at)"
                                   " VALUES ('S1', 12345, 1999, '2024-01-02 00:00:00.000')") });
            // The number 12345 must arrive as the text '12345', which `typeof` confirms; the
            // printed value alone would look the same for both types.
            QCOMPARE(
                rows(*db,
                    "SELECT channel_id, url, external_id, typeof(external_id), release_year FROM service_enrichments"),
                QStringList { QStringLiteral("deezer|NULL|12345|text|1999") });
        });
    }

    // Starts one step before the reset, with an artist, a link and an enrichment time in place, so
    // that each of the three statements of v23 has something to clear.
    void v23ResetsTheCatalogBaseline()
    {
        failOnThrow([&] {
            auto db = upgrade(QStringLiteral("v22_rename_artist_id"),
                { QStringLiteral("INSERT INTO tracks (id, title, artist, first_heard_at, baseline_enriched_at) VALUES"
                                 " (X'01', 't', 'a', 'x', '2024-01-01 00:00:00.000')"),
                    QStringLiteral("INSERT INTO artists (artist_id, name) VALUES ('A1', 'Artist')"),
                    QStringLiteral("INSERT INTO track_artists (track_id, artist_id) VALUES (X'01', 'A1')") });
            QCOMPARE(count(*db, "SELECT COUNT(*) FROM artists"), 0);
            QCOMPARE(count(*db, "SELECT COUNT(*) FROM track_artists"), 0);
            // Exactly one row with NULL shows both halves of the rule: the time is cleared and the
            // track itself stays.
            QCOMPARE(rows(*db, "SELECT baseline_enriched_at FROM tracks"), QStringList { QStringLiteral("NULL") });
        });
    }

    // A file from before the outbox was indexed by listen gets the index at its next launch, and
    // a read of a listen's entries goes through it instead of scanning the whole outbox.
    void v24IndexesTheOutboxByListen()
    {
        failOnThrow([&] {
            // The rows are inserted parent first, track, listen, then outbox entry, so each
            // reference is satisfied when it is written.
            auto db = upgrade(QStringLiteral("v23_musickit_baseline_reset"),
                { QStringLiteral(
                      "INSERT INTO tracks (id, title, artist, first_heard_at) VALUES (X'01', 't', 'a', 'x')"),
                    QStringLiteral("INSERT INTO listens (id, track_id, recognized_at) VALUES (X'02', X'01', 'x')"),
                    QStringLiteral(
                        "INSERT INTO channel_outbox (id, listen_id, channel_id) VALUES (X'03', X'02', 'lastfm')") });
            QCOMPARE(rows(*db, "SELECT identifier FROM schema_migrations ORDER BY rowid"), kMigrationIdentifiers);
            QCOMPARE(count(*db, "SELECT COUNT(*) FROM channel_outbox WHERE listen_id = X'02'"), 1);
            // Asking for all columns matters to the check below: the index holds just `listen_id`
            // and `channel_id`, and a query content with those would be reported as USING COVERING
            // INDEX, which the expected text does not match.
            const QString plan
                = rows(*db, "EXPLAIN QUERY PLAN SELECT * FROM channel_outbox WHERE listen_id = X'02'").join(u'\n');
            // The plan doubles as the failure message, so a failed run shows which access path
            // SQLite chose instead.
            QVERIFY2(plan.contains(u"USING INDEX idx_outbox_listen"), qPrintable(plan));
        });
    }
};

TUNESTEAD_TEST(DatabaseMigrationsTest)
#include "database_migrations_test.moc"
