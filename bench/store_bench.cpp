// The store's hot paths on a file with 100,000 listens of 20,000 tracks and 100,000 outbox
// rows, each beside the same statements run as raw SQL through the SQLite C API. Every client
// figure carries "raw_us" (the raw run's time per operation) and "ratio" (client / raw).

#include "app/persistence/database/track_database.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_context.h"
#include "app/persistence/services/recognition_persistence.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

using namespace tunestead;

namespace {

// The outbox client's pending query, as it runs it.
const char *const kPendingQuery = "SELECT co.*, l.*, t.*\n"
                                  "FROM channel_outbox co\n"
                                  "INNER JOIN listens l ON l.id = co.listen_id\n"
                                  "INNER JOIN tracks t ON t.id = l.track_id\n"
                                  "WHERE co.channel_id = ?\n"
                                  "  AND co.status = ?\n"
                                  "  AND l.recognized_at <= ?\n"
                                  "ORDER BY l.recognized_at ASC";

constexpr int kTracks = 20'000;
constexpr int kListens = 100'000;
// Outbox rows: one per listen, spread over five instances; the newest 500 are still pending.
constexpr int kPendingListens = 500;
const char *const kInstances[] = { "lastfm", "listenbrainz", "files", "lbCompatible:07be", "bluesky" };

using Clock = std::chrono::steady_clock;

struct RawFigures
{
    double recentListens = 0;
    double saveRecognition = 0;
    double pendingForInstance = 0;
};
RawFigures raw;

void check(int rc, sqlite3 *db)
{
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

// Identifiers as 16-byte blobs: a kind in the first four bytes, a number in the next four.
struct Blob
{
    unsigned char bytes[16] = {};
    Blob(int kind, int n)
    {
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<unsigned char>(kind >> (24 - 8 * i));
            bytes[4 + i] = static_cast<unsigned char>(n >> (24 - 8 * i));
        }
    }
};

void bindBlob(sqlite3_stmt *statement, int index, const Blob &blob)
{
    sqlite3_bind_blob(statement, index, blob.bytes, 16, SQLITE_TRANSIENT);
}

void bindText(sqlite3_stmt *statement, int index, const std::string &text)
{
    sqlite3_bind_text(statement, index, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
}

// One listen a minute, oldest first, ending a little before now.
std::string listenDate(int n)
{
    const QDateTime date = QDateTime::currentDateTimeUtc().addSecs(-60LL * (kListens - n) - 3600);
    return date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}

void step(sqlite3 *db, sqlite3_stmt *statement)
{
    check(sqlite3_step(statement), db);
    sqlite3_reset(statement);
}

void populate(const QString &path)
{
    sqlite3 *db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db);
    exec(db, "BEGIN");
    sqlite3_stmt *track = prepare(db,
        "INSERT INTO tracks (id, shazam_id, isrc, title, artist, genre, artwork_url, "
        "first_heard_at, duration) VALUES (?, ?, ?, ?, ?, 'Pop', "
        "'https://img.example/600x600.jpg', ?, 215.5)");
    sqlite3_stmt *enrichment = prepare(db,
        "INSERT INTO service_enrichments (track_id, channel_id, status, url, "
        "external_id, created_at, updated_at) VALUES (?, ?, 'completed', "
        "'https://example.com/track', 'ext', ?, ?)");
    for (int n = 0; n < kTracks; ++n) {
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
        "VALUES (?, ?, ?, ?, 1)");
    sqlite3_stmt *publication = prepare(db,
        "INSERT INTO channel_publications (id, listen_id, channel_id, "
        "published_at, external_id) VALUES (?, ?, ?, ?, 'remote-id')");
    for (int n = 0; n < kListens; ++n) {
        const std::string date = listenDate(n);
        const bool pending = n >= kListens - kPendingListens;
        const char *instance = kInstances[n % 5];
        bindBlob(listen, 1, Blob(2, n));
        bindBlob(listen, 2, Blob(1, n % kTracks));
        bindText(listen, 3, date);
        step(db, listen);
        bindBlob(outbox, 1, Blob(3, n));
        bindBlob(outbox, 2, Blob(2, n));
        bindText(outbox, 3, instance);
        bindText(outbox, 4, pending ? "pending" : (n % 50 == 0 ? "failed" : "completed"));
        step(db, outbox);
        if (!pending) {
            bindBlob(publication, 1, Blob(4, n));
            bindBlob(publication, 2, Blob(2, n));
            bindText(publication, 3, instance);
            bindText(publication, 4, date);
            step(db, publication);
        }
    }
    for (sqlite3_stmt *statement : { track, enrichment, listen, outbox, publication })
        sqlite3_finalize(statement);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

struct Store
{
    QTemporaryDir folder;
    QString path;
    std::shared_ptr<TrackDatabase> database;
    sqlite3 *rawDb = nullptr;
    RecognitionPersistence recognition;
    OutboxPersistence outbox;

    Store()
    {
        path = folder.filePath(QStringLiteral("tracks.sqlite"));
        // Create and migrate, fill with the C API, then reopen the way the application does.
        database = QCoro::waitFor(TrackDatabase::open(path));
        database.reset();
        populate(path);
        database = QCoro::waitFor(TrackDatabase::open(path));
        const PersistenceContext context = PersistenceContext::over(database);
        recognition = RecognitionPersistence::live(context);
        outbox = OutboxPersistence::live(context);
        check(sqlite3_open(path.toUtf8().constData(), &rawDb), rawDb);
        exec(rawDb, "PRAGMA foreign_keys = ON");
    }
};

Store &store()
{
    static Store instance;
    return instance;
}

// Reads every column of the current row, the least a caller of raw SQL would do.
std::size_t consumeRow(sqlite3_stmt *statement)
{
    std::size_t bytes = 0;
    const int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
        switch (sqlite3_column_type(statement, i)) {
        case SQLITE_TEXT:
            bytes += std::string(reinterpret_cast<const char *>(sqlite3_column_text(statement, i)),
                std::size_t(sqlite3_column_bytes(statement, i)))
                         .size();
            break;
        case SQLITE_BLOB:
            bytes += std::string(static_cast<const char *>(sqlite3_column_blob(statement, i)),
                std::size_t(sqlite3_column_bytes(statement, i)))
                         .size();
            break;
        case SQLITE_INTEGER:
            bytes += std::size_t(sqlite3_column_int64(statement, i) & 1);
            break;
        case SQLITE_FLOAT:
            bytes += sqlite3_column_double(statement, i) > 0 ? 1 : 0;
            break;
        default:
            break;
        }
    }
    return bytes;
}

std::size_t consumeAll(sqlite3 *db, sqlite3_stmt *statement)
{
    std::size_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        bytes += consumeRow(statement);
    check(rc, db);
    sqlite3_reset(statement);
    return bytes;
}

double secondsPerIteration(Clock::duration elapsed, benchmark::IterationCount iterations)
{
    return std::chrono::duration<double>(elapsed).count() / double(iterations);
}

void report(benchmark::State &state, double mine, double rawSeconds)
{
    state.counters["raw_us"] = rawSeconds * 1e6;
    if (rawSeconds > 0)
        state.counters["ratio"] = mine / rawSeconds;
}

void BM_RecentListensWithContext_RawSQL(benchmark::State &state)
{
    sqlite3 *db = store().rawDb;
    const auto start = Clock::now();
    for (auto _ : state) {
        // As the client does it, in one read: the newest listens, four reads per listen, and
        // one read of all their outbox entries (the outbox has no index on its listen).
        exec(db, "BEGIN");
        sqlite3_stmt *listens = prepare(db, "SELECT * FROM listens ORDER BY recognized_at DESC LIMIT ?");
        sqlite3_stmt *track = prepare(db, "SELECT * FROM tracks WHERE id = ?");
        sqlite3_stmt *enrichments = prepare(db, "SELECT * FROM service_enrichments WHERE track_id = ?");
        sqlite3_stmt *sentiment = prepare(db, "SELECT * FROM track_sentiments WHERE track_id = ?");
        sqlite3_stmt *publications = prepare(db, "SELECT * FROM channel_publications WHERE listen_id = ?");
        sqlite3_stmt *outbox = prepare(db,
            "SELECT * FROM channel_outbox WHERE listen_id IN "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sqlite3_bind_int(listens, 1, 10);
        std::size_t bytes = 0;
        int index = 0;
        while (sqlite3_step(listens) == SQLITE_ROW) {
            bytes += consumeRow(listens);
            const void *listenID = sqlite3_column_blob(listens, 0);
            const void *trackID = sqlite3_column_blob(listens, 1);
            sqlite3_bind_blob(outbox, ++index, listenID, 16, SQLITE_TRANSIENT);
            for (sqlite3_stmt *byTrack : { track, enrichments, sentiment }) {
                sqlite3_bind_blob(byTrack, 1, trackID, 16, SQLITE_TRANSIENT);
                bytes += consumeAll(db, byTrack);
            }
            sqlite3_bind_blob(publications, 1, listenID, 16, SQLITE_TRANSIENT);
            bytes += consumeAll(db, publications);
        }
        bytes += consumeAll(db, outbox);
        for (sqlite3_stmt *statement : { listens, track, enrichments, sentiment, publications, outbox })
            sqlite3_finalize(statement);
        exec(db, "COMMIT");
        benchmark::DoNotOptimize(bytes);
    }
    raw.recentListens = secondsPerIteration(Clock::now() - start, state.iterations());
}

void BM_RecentListensWithContext(benchmark::State &state)
{
    const RecognitionPersistence &client = store().recognition;
    const auto start = Clock::now();
    for (auto _ : state) {
        const QList<TrackWithContext> listens = QCoro::waitFor(client.fetchRecentListensWithContext(10));
        if (listens.size() != 10)
            state.SkipWithError("expected ten listens");
        benchmark::DoNotOptimize(listens.size());
    }
    report(state, secondsPerIteration(Clock::now() - start, state.iterations()), raw.recentListens);
}

void BM_SaveRecognition_RawSQL(benchmark::State &state)
{
    sqlite3 *db = store().rawDb;
    sqlite3_stmt *find = prepare(db, "SELECT * FROM tracks WHERE shazam_id = ?");
    sqlite3_stmt *insert = prepare(db, "INSERT INTO listens (id, track_id, recognized_at) VALUES (?, ?, ?)");
    // The benchmark calls this several times; identifiers must stay unique across calls.
    static int n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        // A known song heard again: one transaction that finds its track and adds a listen.
        exec(db, "BEGIN IMMEDIATE");
        bindText(find, 1, "bench:" + std::to_string(n % kTracks));
        check(sqlite3_step(find), db);
        consumeRow(find);
        const std::string trackID(static_cast<const char *>(sqlite3_column_blob(find, 0)), 16);
        sqlite3_reset(find);
        bindBlob(insert, 1, Blob(5, n));
        sqlite3_bind_blob(insert, 2, trackID.data(), 16, SQLITE_TRANSIENT);
        bindText(insert, 3,
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString());
        step(db, insert);
        exec(db, "COMMIT");
        ++n;
    }
    sqlite3_finalize(find);
    sqlite3_finalize(insert);
    raw.saveRecognition = secondsPerIteration(Clock::now() - start, state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_SaveRecognition(benchmark::State &state)
{
    const RecognitionPersistence &client = store().recognition;
    static int n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        MatchedMediaItem item;
        item.shazamID = QStringLiteral("bench:%1").arg(n++ % kTracks);
        item.title = QStringLiteral("Title");
        item.artist = QStringLiteral("Artist");
        const RecognitionResult result = QCoro::waitFor(client.saveRecognition(item));
        benchmark::DoNotOptimize(result.listen.id);
    }
    report(state, secondsPerIteration(Clock::now() - start, state.iterations()), raw.saveRecognition);
    state.SetItemsProcessed(state.iterations());
}

void BM_PendingForInstance_RawSQL(benchmark::State &state)
{
    sqlite3 *db = store().rawDb;
    const auto start = Clock::now();
    for (auto _ : state) {
        exec(db, "BEGIN");
        sqlite3_stmt *pending = prepare(db, kPendingQuery);
        bindText(pending, 1, "lastfm");
        bindText(pending, 2, "pending");
        bindText(pending, 3,
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString());
        const std::size_t bytes = consumeAll(db, pending);
        sqlite3_finalize(pending);
        exec(db, "COMMIT");
        benchmark::DoNotOptimize(bytes);
    }
    raw.pendingForInstance = secondsPerIteration(Clock::now() - start, state.iterations());
}

void BM_PendingForInstance(benchmark::State &state)
{
    const OutboxPersistence &client = store().outbox;
    const ChannelInstanceID instance(QStringLiteral("lastfm"));
    const auto start = Clock::now();
    for (auto _ : state) {
        const auto pending = QCoro::waitFor(client.fetchPendingForInstance(instance, 0));
        if (pending.size() != kPendingListens / 5)
            state.SkipWithError("unexpected number of pending rows");
        benchmark::DoNotOptimize(pending.size());
    }
    report(state, secondsPerIteration(Clock::now() - start, state.iterations()), raw.pendingForInstance);
    state.counters["rows"] = kPendingListens / 5;
}

// What every client operation pays on top of its SQL: one access to the database thread and
// back to the caller's event loop.
void BM_DatabaseQueueRoundTrip(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(store().database->read([](SQLite::Database &) { return 1; })));
}

} // namespace

// Each raw run comes first, so the client run beside it can report the ratio.
BENCHMARK(BM_RecentListensWithContext_RawSQL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RecentListensWithContext)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveRecognition_RawSQL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveRecognition)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PendingForInstance_RawSQL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PendingForInstance)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DatabaseQueueRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("org.tunestead.Tunestead.Migrations.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    store();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
