/*
 * Fills a database with a made-up listening history and holds the small SQLite helpers this takes.
 * fill() first has the application's own code create the schema, then writes through a raw
 * connection: tracks with their enrichments, then listens with their outbox and publication rows.
 * Rows refer to each other through Blob, which computes an identifier from a kind and a number, so
 * none has to be looked up. Error codes that reach check() become exceptions.
 */
#include "bench/listening_history.h"

#include "app/persistence/database/track_database.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <ctime>
#include <stdexcept>

namespace tunestead::bench {

namespace {

std::uint64_t mix(std::uint64_t x)
{
    // splitmix64: a bijection, so different inputs never give the same identifier.
    x += 0x9E3779B97F4A7C15ULL;
    // Both multipliers are odd, so the products can be undone modulo 2^64, as can the shifts with
    // xor; this keeps the results distinct.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The newest listen's time, taken once so that every figure of a run sees the same file.
std::chrono::system_clock::time_point newestListen()
{
    static const auto newest = std::chrono::system_clock::now() - std::chrono::hours(1);
    return newest;
}

} // namespace

void check(int rc, sqlite3 *db)
{
    // sqlite3_step() answers with ROW or DONE when it succeeds, so one check serves for it and the
    // other calls.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3 *db, const char *sql)
{
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

sqlite3_stmt *prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    return statement;
}

void step(sqlite3 *db, sqlite3_stmt *statement)
{
    check(sqlite3_step(statement), db);
    // Makes the statement ready to run again; the bindings survive until the next turn overwrites
    // them.
    sqlite3_reset(statement);
}

void bindText(sqlite3_stmt *statement, int index, const std::string &text)
{
    // SQLITE_TRANSIENT has SQLite copy the text: fill() passes temporaries that are gone before
    // step() runs.
    sqlite3_bind_text(statement, index, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
}

sqlite3 *openRaw(const QString &path)
{
    sqlite3 *db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db);
    // foreign_keys and synchronous hold for one connection, so they are set at each opening; WAL
    // is kept in the file.
    exec(db, "PRAGMA foreign_keys = ON");
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA synchronous = FULL");
    return db;
}

Blob::Blob(int kind, int n)
{
    // The kind fills the upper half and n the lower: Blob(1, 5) mixes 0x0000000100000005.
    // Narrowing to 32 bits first keeps a negative n out of the upper half.
    const std::uint64_t high = mix((std::uint64_t(std::uint32_t(kind)) << 32) | std::uint32_t(n));
    const std::uint64_t low = mix(high);
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
}

void bindBlob(sqlite3_stmt *statement, int index, const Blob &blob)
{
    sqlite3_bind_blob(statement, index, blob.bytes, 16, SQLITE_TRANSIENT);
}

std::string dateText(std::chrono::system_clock::time_point time)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = std::time_t(milliseconds / 1000);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    // Adding 1000 and dropping the first digit keeps leading zeros: 7 ms gives 1007, then 007.
    return std::string(text, length) + '.' + std::to_string(1000 + milliseconds % 1000).substr(1);
}

std::string ListeningHistory::listenDate(int n) const
{
    // With 1000 listens, number 999 is the newest and number 0 is 4995 minutes older.
    return dateText(newestListen() - std::chrono::minutes(5) * (listens - 1 - n));
}

void ListeningHistory::fill(const QString &path) const
{
    // The schema as the application makes it.
    QCoro::waitFor(TrackDatabase::open(path)).reset();

    sqlite3 *db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db);
    // Filling is no measurement: no journal, no waiting for the disk, a large cache.
    exec(db, "PRAGMA journal_mode = OFF");
    exec(db, "PRAGMA synchronous = OFF");
    // A negative size counts KiB: 524288 of them are 512 MiB.
    exec(db, "PRAGMA cache_size = -524288");
    // One transaction holds all the rows; otherwise each insert would commit by itself.
    exec(db, "BEGIN");
    sqlite3_stmt *track = prepare(db,
        "INSERT INTO tracks (id, shazam_id, isrc, title, artist, genre, artwork_url, "
        "first_heard_at, duration) VALUES (?, ?, ?, ?, ?, 'Pop', "
        "'https://img.example/600x600.jpg', ?, 215.5)");
    sqlite3_stmt *enrichment = prepare(db,
        "INSERT INTO service_enrichments (track_id, channel_id, status, url, "
        "external_id, created_at, updated_at) VALUES (?, ?, 'completed', "
        "'https://example.com/track', 'ext', ?, ?)");
    for (int n = 0; n < tracks; ++n) {
        // Listens take their track as n % tracks, so listen n is the first of track n and its date
        // the first hearing, given at least as many listens as tracks.
        const std::string date = listenDate(n);
        bindBlob(track, 1, Blob(1, n));
        bindText(track, 2, "bench:" + std::to_string(n));
        bindText(track, 3, "ISRC" + std::to_string(n));
        bindText(track, 4, "Title " + std::to_string(n));
        bindText(track, 5, "Artist " + std::to_string(n % 3000));
        bindText(track, 6, date);
        step(db, track);
        for (const char *channel : { "lastfm", "listenbrainz" }) {
            bindBlob(enrichment, 1, Blob(1, n));
            bindText(enrichment, 2, channel);
            bindText(enrichment, 3, date);
            bindText(enrichment, 4, date);
            step(db, enrichment);
        }
    }
    sqlite3_stmt *listen = prepare(db, "INSERT INTO listens (id, track_id, recognized_at) VALUES (?, ?, ?)");
    sqlite3_stmt *outbox = prepare(db,
        "INSERT INTO channel_outbox (id, listen_id, channel_id, status, attempts) "
        "VALUES (?, ?, ?, ?, ?)");
    sqlite3_stmt *publication = prepare(db,
        "INSERT INTO channel_publications (id, listen_id, channel_id, "
        "published_at, external_id) VALUES (?, ?, ?, ?, 'remote-id')");
    for (int n = 0; n < listens; ++n) {
        const std::string date = listenDate(n);
        // The newest ones wait: with 1000 listens and 10 pending, those from 990 on.
        const bool pending = n >= listens - pendingListens;
        // Deals the listens out in turn; instances must not be empty, or the remainder would
        // divide by zero.
        const std::string &instance = instances[std::size_t(n) % instances.size()];
        bindBlob(listen, 1, Blob(2, n));
        bindBlob(listen, 2, Blob(1, n % tracks));
        bindText(listen, 3, date);
        step(db, listen);
        bindBlob(outbox, 1, Blob(3, n));
        bindBlob(outbox, 2, Blob(2, n));
        bindText(outbox, 3, instance);
        bindText(outbox, 4, pending ? "pending" : (n % 50 == 0 ? "failed" : "completed"));
        sqlite3_bind_int(outbox, 5, pending ? 0 : 1);
        step(db, outbox);
        if (!pending) {
            bindBlob(publication, 1, Blob(4, n));
            bindBlob(publication, 2, Blob(2, n));
            bindText(publication, 3, instance);
            bindText(publication, 4, date);
            step(db, publication);
        }
    }
    // sqlite3_close() refuses a connection that still has open statements.
    for (sqlite3_stmt *statement : { track, enrichment, listen, outbox, publication })
        sqlite3_finalize(statement);
    exec(db, "COMMIT");
    // The journal mode cannot switch to WAL inside a transaction, so this follows the COMMIT.
    exec(db, "PRAGMA journal_mode = WAL");
    sqlite3_close(db);
}

double secondsPer(std::chrono::steady_clock::duration elapsed, long long iterations)
{
    // Fractions are kept: 2 s over 1000 iterations give 0.002.
    return std::chrono::duration<double>(elapsed).count() / double(iterations);
}

} // namespace tunestead::bench
