/*
 * Builds the ordered chain of SQLite schema steps that takes a track database from its first
 * tables, where one row is one hearing of a song, to separate tracks and listens. Each step goes
 * through `add`, which wraps its SQL in a closure and hands it to the `Migrator`; the SQL needs
 * the open database that the closure receives later. Steps rely on the tables and column names
 * their predecessors left: v7 gathers enrichment columns into one table, v14 splits that table per
 * service, and v16 rekeys the result by track. Steps that move data create the target, copy, and
 * only then drop the source, so swapping statements would lose rows or fail.
 */
#include "app/persistence/database/database_migrations.h"

#include "app/persistence/database/migration_logger.h"

#include <vector>

namespace tunestead {

namespace {

using Statements = std::vector<const char *>;

/// Every migration is a fixed list of statements, run in order after its log line.
void add(Migrator &migrator, const char *identifier, const char *logText, unsigned line, Statements statements)
{
    // The closure owns the statement vector but holds only pointers to the SQL and the log text.
    // These must outlive the migrator, which string literals do; a pointer into a temporary string
    // would dangle by the time the migration runs.
    migrator.registerMigration(QString::fromLatin1(identifier),
                               [logText, line, statements = std::move(statements)](SQLite::Database &db) {
                                   // Logging comes before the SQL so that a migration that throws
                                   // has already been named in the log. The text is decoded as
                                   // UTF-8 because v22 has an arrow in it, while the identifiers
                                   // are plain ASCII. `line` was captured from the `add` call, so
                                   // the log points at the migration itself and not at this
                                   // helper.
                                   MigrationLogger::log(QString::fromUtf8(logText), QStringLiteral(__FILE__),
                                                        QStringLiteral("migrator"), line);
                                   // `exec` throws on an SQL error, which ends the loop: the
                                   // statements after a failing one do not run, and the exception
                                   // leaves the closure for the caller to deal with.
                                   for (const char *statement : statements)
                                       db.exec(statement);
                               });
}

} // namespace

// Builds a new migrator on each call and needs no database for it, so the identifiers can be
// listed without opening a file.
Migrator DatabaseMigrations::migrator()
{
    // The order of the `add` calls below is the order of registration, and it has to follow the
    // data: v14, for example, reads `deezer_id`, which exists only once v13 has run.
    Migrator migrator;

    // A row of `recognized_tracks` is one hearing, so a song heard twice has two rows with the
    // same `shazam_id`. An outbox row belongs to a hearing and goes with it through the cascade,
    // provided that foreign keys are enforced on the connection. `genres` is later read by v16 as
    // a JSON array. v16 also creates an index named `idx_outbox_status` again; the name is free by
    // then because dropping the old outbox table drops its index too.
    add(migrator, "v1_create_tables", "v1: Creating initial tables", __LINE__,
        {"CREATE TABLE recognized_tracks (\n"
         "  id TEXT PRIMARY KEY,\n"
         "  shazam_id TEXT NOT NULL,\n"
         "  recognized_at DATETIME NOT NULL,\n"
         "  publish_after DATETIME NOT NULL,\n"
         "  status TEXT NOT NULL DEFAULT 'pending',\n"
         "  title TEXT,\n"
         "  artist TEXT,\n"
         "  apple_music_id TEXT,\n"
         "  apple_music_url TEXT,\n"
         "  artwork_url TEXT,\n"
         "  isrc TEXT,\n"
         "  genres TEXT,\n"
         "  explicit_content BOOLEAN NOT NULL DEFAULT 0,\n"
         "  shazam_creation_date DATETIME\n"
         ")",
         "CREATE INDEX idx_tracks_shazam_recognized ON recognized_tracks (shazam_id, recognized_at)",
         "CREATE TABLE channel_outbox (\n"
         "  id TEXT PRIMARY KEY,\n"
         "  track_id TEXT NOT NULL REFERENCES recognized_tracks ON DELETE CASCADE,\n"
         "  channel_id TEXT NOT NULL,\n"
         "  status TEXT NOT NULL DEFAULT 'pending',\n"
         "  attempts INTEGER NOT NULL DEFAULT 0,\n"
         "  last_attempt_at DATETIME,\n"
         "  error_message TEXT\n"
         ")",
         "CREATE INDEX idx_outbox_status ON channel_outbox (status, channel_id)"});

    // SQLite refuses to drop a column that an index uses; `publish_after` is in none. Being NOT
    // NULL without a default, it also had to be given in each insert, so inserts written for v1
    // and those for v2 are not interchangeable.
    add(migrator, "v2_remove_publish_after", "v2: Removing publish_after column", __LINE__,
        {"ALTER TABLE recognized_tracks DROP COLUMN publish_after"});

    // The v1 index starts with `shazam_id`, so it helps to find the hearings of one song but not
    // to sort or filter all hearings by time. This one leads with the time.
    add(migrator, "v3_add_recognized_at_index", "v3: Adding recognized_at index", __LINE__,
        {"CREATE INDEX idx_tracks_recognized_at ON recognized_tracks (recognized_at)"});

    // The column is nullable and in no index, so it can be dropped without touching anything else.
    add(migrator, "v4_remove_shazam_creation_date", "v4: Removing shazam_creation_date column", __LINE__,
        {"ALTER TABLE recognized_tracks DROP COLUMN shazam_creation_date"});

    // The added columns have no default, so existing hearings read NULL in them. `created_at` and
    // `updated_at` of the queue must be supplied by whoever inserts a row. The queue refers to
    // single hearings, not songs, so two hearings of one song can each have an entry.
    add(migrator, "v5_add_enrichment", "v5: Adding enrichment columns and queue", __LINE__,
        {"ALTER TABLE recognized_tracks ADD COLUMN mbid TEXT",
         "ALTER TABLE recognized_tracks ADD COLUMN lastfm_url TEXT",
         "ALTER TABLE recognized_tracks ADD COLUMN listenbrainz_url TEXT",
         "CREATE TABLE enrichment_queue (\n"
         "  id TEXT PRIMARY KEY,\n"
         "  track_id TEXT NOT NULL REFERENCES recognized_tracks ON DELETE CASCADE,\n"
         "  status TEXT NOT NULL DEFAULT 'pending',\n"
         "  attempts INTEGER NOT NULL DEFAULT 0,\n"
         "  created_at DATETIME NOT NULL,\n"
         "  updated_at DATETIME NOT NULL\n"
         ")",
         "CREATE INDEX idx_enrichment_status ON enrichment_queue (status)"});

    // Keyed by `shazam_id`, so a song has at most one sentiment per service however often it was
    // heard. There is no foreign key to the hearings: a sentiment can outlast the last hearing of
    // its song, and v16 later leaves such rows behind.
    add(migrator, "v6_add_sentiment_tables", "v6: Adding sentiment tables", __LINE__,
        {"CREATE TABLE lastfm_track_sentiment (\n"
         "  shazam_id TEXT PRIMARY KEY,\n"
         "  sentiment TEXT NOT NULL,\n"
         "  set_at DATETIME NOT NULL\n"
         ")",
         "CREATE TABLE listenbrainz_track_sentiment (\n"
         "  shazam_id TEXT PRIMARY KEY,\n"
         "  sentiment TEXT NOT NULL,\n"
         "  set_at DATETIME NOT NULL\n"
         ")"});

    // Folds the hearings of a song into one row. MAX skips NULL, so values spread over several
    // hearings come together: one hearing with only `lastfm_url` and another with only `mbid` give
    // a row with both. Where hearings disagree, the greatest text wins. `enriched_at` is the
    // latest hearing among those with at least one value, not a time of enrichment. A song without
    // any value gets no row. The copy must precede the column drops, which destroy the source.
    add(migrator, "v7_create_track_enrichments", "v7: Creating track_enrichments table and migrating data", __LINE__,
        {"CREATE TABLE track_enrichments (\n"
         "  shazam_id TEXT PRIMARY KEY,\n"
         "  apple_music_id TEXT,\n"
         "  apple_music_url TEXT,\n"
         "  mbid TEXT,\n"
         "  lastfm_url TEXT,\n"
         "  listenbrainz_url TEXT,\n"
         "  enriched_at DATETIME NOT NULL\n"
         ")",
         "INSERT INTO track_enrichments (\n"
         "  shazam_id, apple_music_id, apple_music_url, mbid,\n"
         "  lastfm_url, listenbrainz_url, enriched_at\n"
         ")\n"
         "SELECT\n"
         "  shazam_id,\n"
         "  MAX(apple_music_id),\n"
         "  MAX(apple_music_url),\n"
         "  MAX(mbid),\n"
         "  MAX(lastfm_url),\n"
         "  MAX(listenbrainz_url),\n"
         "  MAX(recognized_at)\n"
         "FROM recognized_tracks\n"
         "WHERE apple_music_id IS NOT NULL\n"
         "   OR apple_music_url IS NOT NULL\n"
         "   OR mbid IS NOT NULL\n"
         "   OR lastfm_url IS NOT NULL\n"
         "   OR listenbrainz_url IS NOT NULL\n"
         "GROUP BY shazam_id",
         "ALTER TABLE recognized_tracks DROP COLUMN apple_music_id",
         "ALTER TABLE recognized_tracks DROP COLUMN apple_music_url",
         "ALTER TABLE recognized_tracks DROP COLUMN mbid",
         "ALTER TABLE recognized_tracks DROP COLUMN lastfm_url",
         "ALTER TABLE recognized_tracks DROP COLUMN listenbrainz_url"});

    // The primary key together with OR IGNORE makes the first insert win: a song loved in both
    // tables keeps the Last.fm time, because that table is copied first. 'loved' becomes 'liked',
    // and rows with another sentiment are not carried over, so they are gone once the old tables
    // are dropped.
    add(migrator, "v8_unify_sentiments", "v8: Unifying sentiment tables", __LINE__,
        {"CREATE TABLE track_sentiments (\n"
         "  shazam_id TEXT PRIMARY KEY,\n"
         "  sentiment TEXT NOT NULL,\n"
         "  set_at DATETIME NOT NULL\n"
         ")",
         "INSERT OR IGNORE INTO track_sentiments (shazam_id, sentiment, set_at)\n"
         "SELECT shazam_id, 'liked', set_at\n"
         "FROM lastfm_track_sentiment\n"
         "WHERE sentiment = 'loved'",
         "INSERT OR IGNORE INTO track_sentiments (shazam_id, sentiment, set_at)\n"
         "SELECT shazam_id, 'liked', set_at\n"
         "FROM listenbrainz_track_sentiment\n"
         "WHERE sentiment = 'loved'",
         "DROP TABLE lastfm_track_sentiment",
         "DROP TABLE listenbrainz_track_sentiment"});

    // Removes queue entries whose hearing is no longer there. With no hearings at all the subquery
    // is empty, NOT IN is true for each row, and the queue is emptied.
    add(migrator, "v9_cleanup_orphaned_enrichment_queue", "v9: Cleaning up orphaned enrichment_queue entries", __LINE__,
        {
         "DELETE FROM enrichment_queue\n"
         "WHERE track_id NOT IN (SELECT id FROM recognized_tracks)"});

    // The same cleanup for the outbox. An entry that lost its hearing has nothing left to refer
    // to, and v16 turns this `track_id` into a `listen_id` without looking it up.
    add(migrator, "v10_cleanup_orphaned_channel_outbox", "v10: Cleaning up orphaned channel_outbox entries", __LINE__,
        {
         "DELETE FROM channel_outbox\n"
         "WHERE track_id NOT IN (SELECT id FROM recognized_tracks)"});

    // The year is kept per song here. v14 carries it over only on the Deezer row and writes NULL
    // for the other two services.
    add(migrator, "v11_add_release_year", "v11: Adding release_year column", __LINE__,
        {"ALTER TABLE track_enrichments ADD COLUMN release_year INTEGER"});

    // The UNIQUE pair allows one publication of a hearing per channel; a second insert for the
    // same pair fails. The identifiers are declared BLOB although `recognized_tracks.id` is TEXT.
    // Neither affinity changes a stored blob, and BLOB leaves text as it is, so both kinds of
    // identifier still match their hearing.
    add(migrator, "v12_create_channel_publications", "v12: Creating channel_publications table", __LINE__,
        {"CREATE TABLE channel_publications (\n"
         "  id BLOB PRIMARY KEY,\n"
         "  track_id BLOB NOT NULL REFERENCES recognized_tracks ON DELETE CASCADE,\n"
         "  channel_id TEXT NOT NULL,\n"
         "  published_at DATETIME NOT NULL,\n"
         "  external_id TEXT,\n"
         "  external_metadata TEXT,\n"
         "  UNIQUE (track_id, channel_id)\n"
         ")",
         "CREATE INDEX idx_channel_publications_track ON channel_publications (track_id)"});

    // `deezer_id` is an INTEGER here, whereas the per-service table of v14 has a text
    // `external_id` for all services, hence the CAST there.
    add(migrator, "v13_add_deezer_columns", "v13: Adding Deezer columns", __LINE__,
        {"ALTER TABLE track_enrichments ADD COLUMN deezer_id INTEGER",
         "ALTER TABLE track_enrichments ADD COLUMN deezer_url TEXT"});

    // Puts the catalog columns that v7 removed back on the hearings, then turns each enrichment
    // row into up to three rows, one per service with a value. A song with a Last.fm address and a
    // Deezer identifier yields a 'lastfm' and a 'deezer' row. These count as 'completed' with 0
    // attempts, and both timestamps take `enriched_at`. The subqueries find at most one row, as
    // `shazam_id` is the primary key, and give NULL when there is none. Entries still in
    // `enrichment_queue` are not carried over.
    add(migrator, "v14_per_service_enrichment", "v14: Migrating to per-service enrichment model", __LINE__,
        {"ALTER TABLE recognized_tracks ADD COLUMN apple_music_id TEXT",
         "ALTER TABLE recognized_tracks ADD COLUMN apple_music_url TEXT",
         "UPDATE recognized_tracks\n"
         "SET apple_music_id = (\n"
         "  SELECT te.apple_music_id\n"
         "  FROM track_enrichments te\n"
         "  WHERE te.shazam_id = recognized_tracks.shazam_id\n"
         "),\n"
         "apple_music_url = (\n"
         "  SELECT te.apple_music_url\n"
         "  FROM track_enrichments te\n"
         "  WHERE te.shazam_id = recognized_tracks.shazam_id\n"
         ")",
         "CREATE TABLE service_enrichments (\n"
         "  shazam_id TEXT NOT NULL,\n"
         "  channel_id TEXT NOT NULL,\n"
         "  status TEXT NOT NULL,\n"
         "  url TEXT,\n"
         "  external_id TEXT,\n"
         "  release_year INTEGER,\n"
         "  attempts INTEGER NOT NULL DEFAULT 0,\n"
         "  last_attempt_at DATETIME,\n"
         "  created_at DATETIME NOT NULL,\n"
         "  updated_at DATETIME NOT NULL,\n"
         "  PRIMARY KEY (shazam_id, channel_id)\n"
         ")",
         "INSERT INTO service_enrichments (\n"
         "  shazam_id, channel_id, status, url, external_id, release_year,\n"
         "  attempts, last_attempt_at, created_at, updated_at\n"
         ")\n"
         "SELECT\n"
         "  shazam_id, 'lastfm', 'completed', lastfm_url, NULL, NULL,\n"
         "  0, NULL, enriched_at, enriched_at\n"
         "FROM track_enrichments\n"
         "WHERE lastfm_url IS NOT NULL",
         "INSERT INTO service_enrichments (\n"
         "  shazam_id, channel_id, status, url, external_id, release_year,\n"
         "  attempts, last_attempt_at, created_at, updated_at\n"
         ")\n"
         "SELECT\n"
         "  shazam_id, 'listenbrainz', 'completed', listenbrainz_url, mbid, NULL,\n"
         "  0, NULL, enriched_at, enriched_at\n"
         "FROM track_enrichments\n"
         "WHERE listenbrainz_url IS NOT NULL OR mbid IS NOT NULL",
         "INSERT INTO service_enrichments (\n"
         "  shazam_id, channel_id, status, url, external_id, release_year,\n"
         "  attempts, last_attempt_at, created_at, updated_at\n"
         ")\n"
         "SELECT\n"
         "  shazam_id, 'deezer', 'completed', deezer_url, CAST(deezer_id AS TEXT), release_year,\n"
         "  0, NULL, enriched_at, enriched_at\n"
         "FROM track_enrichments\n"
         "WHERE deezer_url IS NOT NULL OR deezer_id IS NOT NULL",
         "DROP TABLE track_enrichments",
         "DROP TABLE enrichment_queue"});

    // Both columns stay NULL for existing rows. v16 rebuilds this table and names each column in
    // its copy, so a column added before v16 survives only if it is listed there as well.
    add(migrator, "v15_add_enrichment_album_artwork", "v15: Adding album artwork columns to enrichments", __LINE__,
        {"ALTER TABLE service_enrichments ADD COLUMN album_title TEXT",
         "ALTER TABLE service_enrichments ADD COLUMN artwork_url TEXT"});

    // Songs become tracks with new identifiers; each old hearing becomes a listen with its own
    // identifier, and everything that pointed at songs or hearings is rebuilt to point at them.
    // A genres value that is not JSON yields no genre rather than failing the migration, which
    // would otherwise stop every launch.
    add(migrator, "v16_normalize_tracks_listens", "v16: Normalizing tracks and listens (major migration)", __LINE__,
        {"CREATE TABLE tracks (\n"
         "  id BLOB PRIMARY KEY,\n"
         "  shazam_id TEXT UNIQUE,\n"
         "  isrc TEXT,\n"
         "  title TEXT NOT NULL,\n"
         "  artist TEXT NOT NULL,\n"
         "  genre TEXT,\n"
         "  artwork_url TEXT,\n"
         "  apple_music_id TEXT,\n"
         "  apple_music_url TEXT,\n"
         "  first_heard_at DATETIME NOT NULL\n"
         ")",
         "INSERT INTO tracks (\n"
         "  id, shazam_id, isrc, title, artist, genre, artwork_url,\n"
         "  apple_music_id, apple_music_url, first_heard_at\n"
         ")\n"
         "SELECT\n"
         "  randomblob(16),\n"
         "  shazam_id,\n"
         "  MAX(isrc),\n"
         "  COALESCE(MAX(title), 'Unknown'),\n"
         "  COALESCE(MAX(artist), 'Unknown'),\n"
         "  CASE WHEN json_valid(MAX(genres)) THEN json_extract(MAX(genres), '$[0]') END,\n"
         "  MAX(artwork_url),\n"
         "  MAX(apple_music_id),\n"
         "  MAX(apple_music_url),\n"
         "  MIN(recognized_at)\n"
         "FROM recognized_tracks\n"
         "GROUP BY shazam_id",
         "CREATE TABLE listens (\n"
         "  id BLOB PRIMARY KEY,\n"
         "  track_id BLOB NOT NULL REFERENCES tracks ON DELETE CASCADE,\n"
         "  recognized_at DATETIME NOT NULL\n"
         ")",
         "INSERT INTO listens (id, track_id, recognized_at)\n"
         "SELECT rt.id, t.id, rt.recognized_at\n"
         "FROM recognized_tracks rt\n"
         "JOIN tracks t ON t.shazam_id = rt.shazam_id",
         "CREATE TABLE service_enrichments_new (\n"
         "  track_id BLOB NOT NULL,\n"
         "  channel_id TEXT NOT NULL,\n"
         "  status TEXT NOT NULL,\n"
         "  url TEXT,\n"
         "  external_id TEXT,\n"
         "  release_year INTEGER,\n"
         "  album_title TEXT,\n"
         "  artwork_url TEXT,\n"
         "  attempts INTEGER NOT NULL DEFAULT 0,\n"
         "  last_attempt_at DATETIME,\n"
         "  created_at DATETIME NOT NULL,\n"
         "  updated_at DATETIME NOT NULL,\n"
         "  PRIMARY KEY (track_id, channel_id),\n"
         "  FOREIGN KEY (track_id) REFERENCES tracks ON DELETE CASCADE\n"
         ")",
         "INSERT INTO service_enrichments_new (\n"
         "  track_id, channel_id, status, url, external_id, release_year,\n"
         "  album_title, artwork_url, attempts, last_attempt_at, created_at, updated_at\n"
         ")\n"
         "SELECT\n"
         "  t.id, se.channel_id, se.status, se.url, se.external_id, se.release_year,\n"
         "  se.album_title, se.artwork_url, se.attempts, se.last_attempt_at,\n"
         "  se.created_at, se.updated_at\n"
         "FROM service_enrichments se\n"
         "JOIN tracks t ON t.shazam_id = se.shazam_id",
         "DROP TABLE service_enrichments",
         "ALTER TABLE service_enrichments_new RENAME TO service_enrichments",
         "CREATE TABLE track_sentiments_new (\n"
         "  track_id BLOB PRIMARY KEY REFERENCES tracks ON DELETE CASCADE,\n"
         "  sentiment TEXT NOT NULL,\n"
         "  set_at DATETIME NOT NULL\n"
         ")",
         "INSERT INTO track_sentiments_new (track_id, sentiment, set_at)\n"
         "SELECT t.id, ts.sentiment, ts.set_at\n"
         "FROM track_sentiments ts\n"
         "JOIN tracks t ON t.shazam_id = ts.shazam_id",
         "DROP TABLE track_sentiments",
         "ALTER TABLE track_sentiments_new RENAME TO track_sentiments",
         "CREATE TABLE channel_outbox_new (\n"
         "  id BLOB PRIMARY KEY,\n"
         "  listen_id BLOB NOT NULL REFERENCES listens ON DELETE CASCADE,\n"
         "  channel_id TEXT NOT NULL,\n"
         "  status TEXT NOT NULL DEFAULT 'pending',\n"
         "  attempts INTEGER NOT NULL DEFAULT 0,\n"
         "  last_attempt_at DATETIME,\n"
         "  error_message TEXT\n"
         ")",
         "INSERT INTO channel_outbox_new (\n"
         "  id, listen_id, channel_id, status, attempts, last_attempt_at, error_message\n"
         ")\n"
         "SELECT id, track_id, channel_id, status, attempts, last_attempt_at, error_message\n"
         "FROM channel_outbox",
         "DROP TABLE channel_outbox",
         "ALTER TABLE channel_outbox_new RENAME TO channel_outbox",
         "CREATE TABLE channel_publications_new (\n"
         "  id BLOB PRIMARY KEY,\n"
         "  listen_id BLOB NOT NULL REFERENCES listens ON DELETE CASCADE,\n"
         "  channel_id TEXT NOT NULL,\n"
         "  published_at DATETIME NOT NULL,\n"
         "  external_id TEXT,\n"
         "  external_metadata TEXT,\n"
         "  UNIQUE (listen_id, channel_id)\n"
         ")",
         "INSERT INTO channel_publications_new (\n"
         "  id, listen_id, channel_id, published_at, external_id, external_metadata\n"
         ")\n"
         "SELECT id, track_id, channel_id, published_at, external_id, external_metadata\n"
         "FROM channel_publications",
         "DROP TABLE channel_publications",
         "ALTER TABLE channel_publications_new RENAME TO channel_publications",
         "CREATE UNIQUE INDEX idx_tracks_shazam_id ON tracks (shazam_id)",
         "CREATE INDEX idx_tracks_isrc ON tracks (isrc)",
         "CREATE INDEX idx_tracks_artist_title ON tracks (artist, title)",
         "CREATE INDEX idx_listens_track_id ON listens (track_id)",
         "CREATE INDEX idx_listens_recognized_at ON listens (recognized_at)",
         "CREATE INDEX idx_listens_track_recent ON listens (track_id, recognized_at)",
         "CREATE INDEX idx_outbox_status ON channel_outbox (status, channel_id)",
         "CREATE INDEX idx_channel_publications_listen ON channel_publications (listen_id)",
         "DROP TABLE recognized_tracks"});

    // DOUBLE gives the column REAL affinity, so a whole number such as 215 is stored as 215.0.
    // Tracks that exist already read NULL.
    add(migrator, "v17_add_track_duration", "v17: Adding duration column to tracks", __LINE__,
        {"ALTER TABLE tracks ADD COLUMN duration DOUBLE"});

    // An instance inserted without further values is disabled, sorts at 0 and gets the current UTC
    // time to the second. `display_name` is unique across all channel types, not per type; the
    // comparison is case-sensitive, so 'Main' and 'main' can coexist.
    add(migrator, "v18_add_channel_instances", "v18: Creating channel_instances table", __LINE__,
        {"CREATE TABLE channel_instances (\n"
         "  instance_id TEXT PRIMARY KEY,\n"
         "  channel_type TEXT NOT NULL,\n"
         "  display_name TEXT NOT NULL UNIQUE,\n"
         "  is_enabled BOOLEAN NOT NULL DEFAULT 0,\n"
         "  config TEXT,\n"
         "  sort_order INTEGER NOT NULL DEFAULT 0,\n"
         "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
         ")"});

    // Not all of these last: v21 drops three and renames `mb_enriched_at`, which leaves
    // `album_title` and `first_release_date` under their names from here.
    add(migrator, "v19_add_musicbrainz_baseline", "v19: Adding MusicBrainz baseline columns to tracks", __LINE__,
        {"ALTER TABLE tracks ADD COLUMN recording_mbid TEXT",
         "ALTER TABLE tracks ADD COLUMN release_mbid TEXT",
         "ALTER TABLE tracks ADD COLUMN album_title TEXT",
         "ALTER TABLE tracks ADD COLUMN first_release_date TEXT",
         "ALTER TABLE tracks ADD COLUMN release_group_type TEXT",
         "ALTER TABLE tracks ADD COLUMN mb_enriched_at DATETIME"});

    // The primary key keeps an artist from being linked twice to one track. Since it starts with
    // `track_id`, finding the tracks of an artist, or cascading from a deleted artist, needs the
    // separate index on `artist_mbid`.
    add(migrator, "v20_add_artist_tables", "v20: Creating artists and track_artists tables", __LINE__,
        {"CREATE TABLE artists (\n"
         "  artist_mbid TEXT PRIMARY KEY,\n"
         "  name TEXT NOT NULL\n"
         ")",
         "CREATE TABLE track_artists (\n"
         "  track_id BLOB NOT NULL REFERENCES tracks ON DELETE CASCADE,\n"
         "  artist_mbid TEXT NOT NULL REFERENCES artists ON DELETE CASCADE,\n"
         "  PRIMARY KEY (track_id, artist_mbid)\n"
         ")",
         "CREATE INDEX idx_track_artists_artist_mbid ON track_artists (artist_mbid)"});

    // Renaming keeps the stored times, so a track that had one still has it after this step; only
    // v23 clears them. The three dropped columns are in no index, which SQLite requires for a
    // drop.
    add(migrator, "v21_tracks_drop_mb_columns",
        "v21: Dropping MB-specific columns from tracks, renaming mb_enriched_at", __LINE__,
        {"ALTER TABLE tracks DROP COLUMN recording_mbid",
         "ALTER TABLE tracks DROP COLUMN release_mbid",
         "ALTER TABLE tracks DROP COLUMN release_group_type",
         "ALTER TABLE tracks RENAME COLUMN mb_enriched_at TO baseline_enriched_at"});

    // A rename alone would keep the old MusicBrainz identifiers as `artist_id` values, so the rows
    // are deleted first, links before the artists they refer to. SQLite adjusts an index to a
    // renamed column but keeps the index name; dropping and creating it brings the name in line
    // with the column.
    add(migrator, "v22_rename_artist_id", "v22: Renaming artist_mbid → artist_id, clearing existing MB artist data",
        __LINE__,
        {
         "DELETE FROM track_artists",
         "DELETE FROM artists",
         "ALTER TABLE artists RENAME COLUMN artist_mbid TO artist_id",
         "ALTER TABLE track_artists RENAME COLUMN artist_mbid TO artist_id",
         "DROP INDEX IF EXISTS idx_track_artists_artist_mbid",
         "CREATE INDEX idx_track_artists_artist_id ON track_artists (artist_id)"});

    // Clears whatever artists were stored since v22 and sets the time to NULL on each track, as
    // the UPDATE has no WHERE. The tracks themselves and their other columns, such as
    // `album_title`, keep their values.
    add(migrator, "v23_musickit_baseline_reset", "v23: Resetting baseline enrichment for MusicKit migration", __LINE__,
        {
         "DELETE FROM track_artists",
         "DELETE FROM artists",
         "UPDATE tracks SET baseline_enriched_at = NULL"});

    // Every read by listen (recent listens, "anything outstanding", duplicate enqueues) and every
    // cascade from a deleted listen would scan the whole outbox without it.
    add(migrator, "v24_add_outbox_listen_index", "v24: Adding outbox listen index", __LINE__,
        {"CREATE INDEX idx_outbox_listen ON channel_outbox (listen_id, channel_id)"});

    // An entry whose write has begun may have reached the service even when no answer came
    // back; remembered apart from the entry so that the next attempt, also after a crash, asks
    // the service first instead of sending a second copy.
    add(migrator, "v25_add_outbox_writes", "v25: Adding outbox writes table", __LINE__,
        {"CREATE TABLE channel_outbox_writes (\n"
         "  entry_id BLOB PRIMARY KEY NOT NULL REFERENCES channel_outbox(id) ON DELETE CASCADE\n"
         ")"});

    // A further schema change belongs in a new `add` call just above, with a new identifier.
    // Editing an older list would reach only the files that have not recorded that migration yet,
    // and two files with the same history would then differ in schema.
    return migrator;
}

} // namespace tunestead
