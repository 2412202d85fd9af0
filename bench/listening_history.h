#pragma once

// What the store benchmarks share: raw SQL through the SQLite C API, and a track database file
// that looks like years of listening.

#include <QString>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

namespace tunestead::bench {

void check(int rc, sqlite3 *db);
void exec(sqlite3 *db, const char *sql);
sqlite3_stmt *prepare(sqlite3 *db, const char *sql);
/// Runs the statement to its end and resets it.
void step(sqlite3 *db, sqlite3_stmt *statement);
void bindText(sqlite3_stmt *statement, int index, const std::string &text);
/// Opens `path` the way the application's connection is set up.
sqlite3 *openRaw(const QString &path);

/// A 16-byte identifier: random-looking, as UUIDs are, but the same for the same kind and
/// number, so the benchmarks can name rows.
struct Blob
{
    unsigned char bytes[16] = {};
    Blob(int kind, int n);
};
void bindBlob(sqlite3_stmt *statement, int index, const Blob &blob);

/// "yyyy-MM-dd HH:mm:ss.zzz" in UTC, as the store writes dates.
std::string dateText(std::chrono::system_clock::time_point time);

/// The shape of a filled file. Listen n is one of track n % tracks, heard five minutes after
/// listen n - 1, the newest an hour ago: a million listens are ten years of listening. Each
/// listen has one outbox row, to the instances in turn; the newest `pendingListens` are still
/// pending, the others completed (every 50th failed) and published. Each track has two
/// enrichments.
struct ListeningHistory
{
    int listens = 0;
    int tracks = 0;
    std::vector<std::string> instances;
    int pendingListens = 0;

    /// The ten years the store benchmarks measure at beside the year they started with.
    static std::vector<int> benchmarkedSizes() { return { 100'000, 1'000'000 }; }
    /// 100,000 listens have 20,000 tracks, a million 100,000.
    static int tracksFor(int listens) { return listens >= 1'000'000 ? 100'000 : listens / 5; }

    /// Creates and migrates the database at `path` and fills it. Track n has the recognition
    /// identifier "bench:<n>"; listen n the identifier Blob(2, n), its outbox row Blob(3, n).
    void fill(const QString &path) const;
    std::string listenDate(int n) const;
};

/// Seconds per iteration of a run that took `elapsed`.
double secondsPer(std::chrono::steady_clock::duration elapsed, long long iterations);

} // namespace tunestead::bench
