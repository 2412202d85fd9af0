// Time to bring a v15 file with 100,000 listens of 20,000 songs up to date, beside the same
// statements replayed as raw SQL through the SQLite C API.

#include "app/persistence/database/database_migrations.h"
#include "app/persistence/database/track_database.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace tunestead;

namespace {

// Listen n is of song n % 20,000, so each song is heard five times: song 3 in listens 3, 20,003,
// 40,003, 60,003 and 80,003.
constexpr int kSongs = 20'000;
constexpr int kListens = 100'000;

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

void check(int rc, sqlite3 *db)
{
    // All three codes mean success: a finished call, a finished statement and a row ready to read.
    // Anything else throws with the connection's own message, which ends the run because nothing
    // here catches it.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3 *db, const std::string &sql)
{
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

// Builds a 16-byte blob literal from 32 hex digits; the buffer's 33rd byte is the terminator. The
// kind fills the first four bytes, so listens (1), outbox entries (2) and publications (3) never
// share an identifier. uuid(1, 255) gives X'00000001000000FF0000000000000000'.
std::string uuid(int kind, int n)
{
    char bytes[33];
    std::snprintf(bytes, sizeof bytes, "%08X%08X0000000000000000", kind, n);
    return std::string("X'") + bytes + "'";
}

// Ten consecutive numbers share a minute, 600 an hour and 14,400 a day, so dates rise with n and
// no two listens have the same one. The last, n = 99,999, gives 2024-01-07 22:39:39.000. Days stop
// at 28, which every month has.
std::string dateText(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "2024-%02d-%02d %02d:%02d:%02d.000", 1 + n / 400000 % 12, 1 + n / 14400 % 28,
        n / 600 % 24, n / 10 % 60, n % 60);
    return text;
}

/// A file as a v15 build left it: every hearing with an outbox entry, every other one published,
/// two enrichments per song and a like for every tenth song.
QString makeTemplate()
{
    const QString path = folder().filePath(QStringLiteral("v15.sqlite"));
    {
        // The inner block closes this connection before the raw one opens. WAL mode is stored in
        // the file and holds for later connections, while the foreign_keys setting ends with this
        // one.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode = WAL");
        db.exec("PRAGMA foreign_keys = OFF");
        DatabaseMigrations::migrator().migrate(db, QStringLiteral("v15_add_enrichment_album_artwork"));
    }
    sqlite3 *db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db);
    // One transaction holds all 292,000 inserts; without it each would be a commit of its own.
    exec(db, "BEGIN");
    for (int n = 0; n < kListens; ++n) {
        const int song = n % kSongs;
        const std::string shazam = "'S" + std::to_string(song) + "'";
        exec(db,
            "INSERT INTO recognized_tracks (id, shazam_id, recognized_at, title, artist, genres, isrc) VALUES ("
                + uuid(1, n) + ", " + shazam + ", '" + dateText(n) + "', 'Title " + std::to_string(song) + "', 'Artist "
                + std::to_string(song % 2000) + "', '[\"Pop\",\"Rock\"]', 'ISRC" + std::to_string(song) + "')");
        exec(db,
            "INSERT INTO channel_outbox (id, track_id, channel_id, status, attempts) VALUES (" + uuid(2, n) + ", "
                + uuid(1, n) + ", 'lastfm', 'completed', 1)");
        // kSongs is even, so n and its song are both even or both odd: the published listens are
        // all those of the even-numbered songs.
        if (n % 2 == 0)
            exec(db,
                "INSERT INTO channel_publications (id, track_id, channel_id, published_at, external_id) VALUES ("
                    + uuid(3, n) + ", " + uuid(1, n) + ", 'listenbrainz', '" + dateText(n) + "', 'ext')");
    }
    for (int song = 0; song < kSongs; ++song) {
        const std::string shazam = "'S" + std::to_string(song) + "'";
        for (const char *service : { "'lastfm'", "'deezer'" })
            exec(db,
                "INSERT INTO service_enrichments (shazam_id, channel_id, status, url, created_at, updated_at) VALUES ("
                    + shazam + ", " + service + ", 'completed', 'https://example.org/" + std::to_string(song)
                    + "', '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')");
        if (song % 10 == 0)
            exec(db,
                "INSERT INTO track_sentiments (shazam_id, sentiment, set_at) VALUES (" + shazam
                    + ", 'liked', '2024-01-01 00:00:00.000')");
    }
    exec(db, "COMMIT");
    // freshCopy() copies only the main file. Rows still in the -wal file would be left out of the
    // copies, so they are moved over first.
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    return path;
}

const QString &templatePath()
{
    static const QString path = makeTemplate();
    return path;
}

// Opening a copy migrates it, so each run needs a new one. The counter gives each its own name, as
// QFile::copy does not overwrite an existing file.
QString freshCopy()
{
    static int copies = 0;
    const QString path = folder().filePath(QStringLiteral("copy%1.sqlite").arg(++copies));
    if (!QFile::copy(templatePath(), path))
        throw std::runtime_error("could not copy the template file");
    return path;
}

// Records the statement with its bound values written into the text, so it can be replayed without
// binding anything. The expanded text is null when SQLite can't build it, and otherwise belongs to
// the caller, who must release it with sqlite3_free.
int traceStatement(unsigned, void *context, void *statement, void *)
{
    auto *statements = static_cast<std::vector<std::string> *>(context);
    char *sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(statement));
    if (sql)
        statements->push_back(sql);
    sqlite3_free(sql);
    return 0;
}

// A global because SQLite passes an auto extension no context pointer of the caller's.
std::vector<std::string> g_recorded;

int traceNewConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, &g_recorded);
    return SQLITE_OK;
}

/// Every statement the start-up runs on a v15 file, recorded once from its own connection.
const std::vector<std::string> &startUpStatements()
{
    static const std::vector<std::string> statements = [] {
        g_recorded.clear();
        // SQLite now calls traceNewConnection for every connection the process opens. The
        // registration is cancelled right after the open, or the benchmarks' own connections would
        // be traced and slowed too.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceNewConnection));
        QCoro::waitFor(TrackDatabase::open(freshCopy()));
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(traceNewConnection));
        return std::exchange(g_recorded, {});
    }();
    return statements;
}

// Mean seconds per iteration, set by each benchmark at its end. 0 means it did not run, for
// example because a filter left it out.
double g_databaseSeconds = 0;
double g_rawSeconds = 0;

// Only the open is added to the total; making the copy and releasing the database fall outside it.
void BM_MigrateV15File(benchmark::State &state)
{
    templatePath();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto database = QCoro::waitFor(TrackDatabase::open(path));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(database);
        state.PauseTiming();
        database.reset();
        state.ResumeTiming();
    }
    g_databaseSeconds = total / double(state.iterations());
    state.counters["listens"] = kListens;
}

void BM_MigrateV15FileRawSQL(benchmark::State &state)
{
    // Fetched before the loop, so that the recording run, which migrates a copy of its own, is not
    // in the time.
    const auto &statements = startUpStatements();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        sqlite3 *db = nullptr;
        check(sqlite3_open(path.toUtf8().constData(), &db), db);
        // Recorded order matters: later statements can depend on what earlier ones changed.
        for (const std::string &sql : statements)
            exec(db, sql);
        sqlite3_close(db);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g_rawSeconds = total / double(state.iterations());
    state.counters["statements"] = double(statements.size());
}

// Three fixed iterations, as each uses up a whole copy of the file. Real time counts waiting for
// the disk and work on other threads, which the main thread's CPU time would miss.
BENCHMARK(BM_MigrateV15File)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MigrateV15FileRawSQL)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("org.tunestead.Tunestead.Migrations.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both means are needed for the ratio, so a run of just one benchmark prints no summary.
    if (g_databaseSeconds > 0 && g_rawSeconds > 0)
        std::printf("Migrating a %d-listen v15 file: %.0f ms (target under 5000 ms), raw SQL %.0f ms, ratio %.2f\n",
            kListens, g_databaseSeconds * 1000, g_rawSeconds * 1000, g_databaseSeconds / g_rawSeconds);
    return 0;
}
