// The store's hot paths on files of 100,000 and of 1,000,000 listens (ten years of listening),
// each beside the same statements run as raw SQL through the SQLite C API, prepared once as a
// program written against the C API would. Every client figure carries "raw_us" (the raw run's
// time per operation, same file, same run) and "ratio" (client / raw).

#include "app/persistence/database/track_database.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_context.h"
#include "app/persistence/services/recognition_persistence.h"
#include "bench/listening_history.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

using namespace tunestead;
using namespace tunestead::bench;

namespace {

// The outbox client's pending query, as it runs it.
const std::string &kPendingQuery = OutboxPersistence::pendingQuery();

// Outbox rows go round five instances; the newest 500 are still pending, 100 of them lastfm's.
constexpr int kPendingListens = 500;
constexpr int kPendingPerInstance = kPendingListens / 5;

using Clock = std::chrono::steady_clock;

struct RawFigures
{
    double recentListens = 0;
    double saveRecognition = 0;
};
// By the number of listens in the file.
std::map<int, RawFigures> raw;

std::string nowText()
{
    return dateText(std::chrono::system_clock::now());
}

struct Store
{
    QTemporaryDir folder;
    QString path;
    ListeningHistory history;
    std::shared_ptr<TrackDatabase> database;
    sqlite3 *rawDb = nullptr;
    RecognitionPersistence recognition;
    OutboxPersistence outbox;

    explicit Store(int listens)
    {
        path = folder.filePath(QStringLiteral("tracks.sqlite"));
        history = { listens, ListeningHistory::tracksFor(listens),
            { "lastfm", "listenbrainz", "files", "lbCompatible:07be", "bluesky" }, kPendingListens };
        history.fill(path);
        // Reopened the way the application opens it.
        database = QCoro::waitFor(TrackDatabase::open(path));
        const PersistenceContext context = PersistenceContext::over(database);
        recognition = RecognitionPersistence::live(context);
        outbox = OutboxPersistence::live(context);
        rawDb = openRaw(path);
    }
};

// Each file is built once per run, when a figure first needs it.
Store &store(int listens)
{
    static std::map<int, std::unique_ptr<Store>> stores;
    std::unique_ptr<Store> &made = stores[listens];
    if (!made)
        made = std::make_unique<Store>(listens);
    return *made;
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

void report(benchmark::State &state, double mine, double rawSeconds)
{
    state.counters["raw_us"] = rawSeconds * 1e6;
    if (rawSeconds > 0)
        state.counters["ratio"] = mine / rawSeconds;
}

int listensOf(const benchmark::State &state)
{
    return int(state.range(0));
}

void BM_RecentListensWithContext_RawSQL(benchmark::State &state)
{
    sqlite3 *db = store(listensOf(state)).rawDb;
    // As the client does it, in one read: the newest listens, then five reads per listen.
    sqlite3_stmt *listens = prepare(db, "SELECT * FROM listens ORDER BY recognized_at DESC LIMIT ?");
    sqlite3_stmt *track = prepare(db, "SELECT * FROM tracks WHERE id = ?");
    sqlite3_stmt *enrichments = prepare(db, "SELECT * FROM service_enrichments WHERE track_id = ?");
    sqlite3_stmt *sentiment = prepare(db, "SELECT * FROM track_sentiments WHERE track_id = ?");
    sqlite3_stmt *publications = prepare(db, "SELECT * FROM channel_publications WHERE listen_id = ?");
    sqlite3_stmt *outbox = prepare(db, "SELECT * FROM channel_outbox WHERE listen_id = ?");
    const auto start = Clock::now();
    for (auto _ : state) {
        exec(db, "BEGIN");
        sqlite3_bind_int(listens, 1, 10);
        std::size_t bytes = 0;
        while (sqlite3_step(listens) == SQLITE_ROW) {
            bytes += consumeRow(listens);
            const void *listenID = sqlite3_column_blob(listens, 0);
            const void *trackID = sqlite3_column_blob(listens, 1);
            for (sqlite3_stmt *byTrack : { track, enrichments, sentiment }) {
                sqlite3_bind_blob(byTrack, 1, trackID, 16, SQLITE_TRANSIENT);
                bytes += consumeAll(db, byTrack);
            }
            for (sqlite3_stmt *byListen : { publications, outbox }) {
                sqlite3_bind_blob(byListen, 1, listenID, 16, SQLITE_TRANSIENT);
                bytes += consumeAll(db, byListen);
            }
        }
        sqlite3_reset(listens);
        exec(db, "COMMIT");
        benchmark::DoNotOptimize(bytes);
    }
    raw[listensOf(state)].recentListens = secondsPer(Clock::now() - start, state.iterations());
    for (sqlite3_stmt *statement : { listens, track, enrichments, sentiment, publications, outbox })
        sqlite3_finalize(statement);
}

void BM_RecentListensWithContext(benchmark::State &state)
{
    const RecognitionPersistence &client = store(listensOf(state)).recognition;
    const auto start = Clock::now();
    for (auto _ : state) {
        const QList<TrackWithContext> listens = QCoro::waitFor(client.fetchRecentListensWithContext(10));
        if (listens.size() != 10)
            state.SkipWithError("expected ten listens");
        benchmark::DoNotOptimize(listens.size());
    }
    report(state, secondsPer(Clock::now() - start, state.iterations()), raw[listensOf(state)].recentListens);
}

void BM_SaveRecognition_RawSQL(benchmark::State &state)
{
    const int tracks = store(listensOf(state)).history.tracks;
    sqlite3 *db = store(listensOf(state)).rawDb;
    sqlite3_stmt *find = prepare(db, "SELECT * FROM tracks WHERE shazam_id = ?");
    sqlite3_stmt *insert = prepare(db, "INSERT INTO listens (id, track_id, recognized_at) VALUES (?, ?, ?)");
    // The benchmark calls this several times; identifiers must stay unique across calls.
    static int n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        // A known song heard again: one transaction that finds its track and adds a listen.
        exec(db, "BEGIN IMMEDIATE");
        bindText(find, 1, "bench:" + std::to_string(n % tracks));
        check(sqlite3_step(find), db);
        consumeRow(find);
        const std::string trackID(static_cast<const char *>(sqlite3_column_blob(find, 0)), 16);
        sqlite3_reset(find);
        bindBlob(insert, 1, Blob(5, n));
        sqlite3_bind_blob(insert, 2, trackID.data(), 16, SQLITE_TRANSIENT);
        bindText(insert, 3, nowText());
        step(db, insert);
        exec(db, "COMMIT");
        ++n;
    }
    sqlite3_finalize(find);
    sqlite3_finalize(insert);
    raw[listensOf(state)].saveRecognition = secondsPer(Clock::now() - start, state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_SaveRecognition(benchmark::State &state)
{
    const int tracks = store(listensOf(state)).history.tracks;
    const RecognitionPersistence &client = store(listensOf(state)).recognition;
    static int n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        MatchedMediaItem item;
        item.shazamID = QStringLiteral("bench:%1").arg(n++ % tracks);
        item.title = QStringLiteral("Title");
        item.artist = QStringLiteral("Artist");
        const RecognitionResult result = QCoro::waitFor(client.saveRecognition(item));
        benchmark::DoNotOptimize(result.listen.id);
    }
    report(state, secondsPer(Clock::now() - start, state.iterations()), raw[listensOf(state)].saveRecognition);
    state.SetItemsProcessed(state.iterations());
}

// The least any client returning the same records can cost: the raw run, with each row turned
// into the outbox entry, listen and track the callers get, column by column in select order,
// with no look-up by name and no hop to another thread.
class RawColumns
{
public:
    explicit RawColumns(sqlite3_stmt *statement)
        : m_statement(statement)
    {
    }

    bool isNull() const { return sqlite3_column_type(m_statement, m_index) == SQLITE_NULL; }
    QUuid uuid() { return QUuid::fromRfc4122(QByteArrayView(blob(), 16)); }
    QString text()
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, m_index));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, m_index++));
    }
    qint64 integer() { return sqlite3_column_int64(m_statement, m_index++); }
    double real() { return sqlite3_column_double(m_statement, m_index++); }
    QDateTime date()
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, m_index));
        return *StoredForm::dateFromText(QByteArrayView(data, sqlite3_column_bytes(m_statement, m_index++)));
    }
    QUrl url() { return QUrl(text(), QUrl::StrictMode); }
    template<typename T> std::optional<T> optional(T (RawColumns::*read)())
    {
        if (!isNull())
            return (this->*read)();
        ++m_index;
        return std::nullopt;
    }

private:
    const char *blob() { return static_cast<const char *>(sqlite3_column_blob(m_statement, m_index++)); }

    sqlite3_stmt *m_statement;
    int m_index = 0;
};

OutboxPersistence::PendingEntry decodePending(sqlite3_stmt *statement)
{
    RawColumns row(statement);
    ChannelOutbox entry;
    entry.id = row.uuid();
    entry.listenID = row.uuid();
    entry.channelID = ChannelInstanceID(row.text());
    entry.status = *fromRawValue<OutboxStatus>(row.text());
    entry.attempts = row.integer();
    entry.lastAttemptAt = row.optional(&RawColumns::date);
    entry.errorMessage = row.optional(&RawColumns::text);
    ListenEvent listen;
    listen.id = row.uuid();
    listen.trackID = row.uuid();
    listen.recognizedAt = row.date();
    Track track;
    track.id = row.uuid();
    track.shazamID = row.optional(&RawColumns::text);
    track.isrc = row.optional(&RawColumns::text);
    track.title = row.text();
    track.artist = row.text();
    track.genre = row.optional(&RawColumns::text);
    track.artworkURL = row.optional(&RawColumns::url);
    track.appleMusicID = row.optional(&RawColumns::text);
    track.appleMusicURL = row.optional(&RawColumns::url);
    track.duration = row.optional(&RawColumns::real);
    track.albumTitle = row.optional(&RawColumns::text);
    track.firstReleaseDate = row.optional(&RawColumns::text);
    track.baselineEnrichedAt = row.optional(&RawColumns::date);
    track.firstHeardAt = row.date();
    return { std::move(entry), std::move(listen), std::move(track) };
}

// One raw pending read, each row consumed as raw SQL would, or decoded into the records.
QList<OutboxPersistence::PendingEntry> rawPending(sqlite3 *db, sqlite3_stmt *pending, bool decode, std::size_t &bytes)
{
    exec(db, "BEGIN");
    bindText(pending, 1, "lastfm");
    bindText(pending, 2, "pending");
    bindText(pending, 3, nowText());
    QList<OutboxPersistence::PendingEntry> entries;
    int rc;
    while ((rc = sqlite3_step(pending)) == SQLITE_ROW) {
        if (decode)
            entries.append(decodePending(pending));
        else
            bytes += consumeRow(pending);
    }
    check(rc, db);
    sqlite3_reset(pending);
    exec(db, "COMMIT");
    return entries;
}

// The client's read beside the same statement as raw SQL and the raw rows decoded by hand,
// each iteration running all three in turn, so that the ratios compare runs made side by side
// (this machine's speed drifts between runs). The time reported is the client's.
void BM_PendingForInstance(benchmark::State &state)
{
    Store &s = store(listensOf(state));
    const ChannelInstanceID instance(QStringLiteral("lastfm"));
    sqlite3_stmt *pending = prepare(s.rawDb, kPendingQuery.c_str());
    Clock::duration rawTime {};
    Clock::duration decodedTime {};
    Clock::duration clientTime {};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        rawPending(s.rawDb, pending, false, bytes);
        rawTime += Clock::now() - start;

        start = Clock::now();
        const auto decoded = rawPending(s.rawDb, pending, true, bytes);
        decodedTime += Clock::now() - start;

        start = Clock::now();
        const auto entries = QCoro::waitFor(s.outbox.fetchPendingForInstance(instance, 0));
        const auto spent = Clock::now() - start;
        clientTime += spent;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        if (entries.size() != kPendingPerInstance || decoded.size() != kPendingPerInstance)
            state.SkipWithError("unexpected number of pending rows");
    }
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(pending);
    const double iterations = double(state.iterations());
    const double rawSeconds = std::chrono::duration<double>(rawTime).count() / iterations;
    const double decodedSeconds = std::chrono::duration<double>(decodedTime).count() / iterations;
    const double clientSeconds = std::chrono::duration<double>(clientTime).count() / iterations;
    report(state, clientSeconds, rawSeconds);
    state.counters["decoded_us"] = decodedSeconds * 1e6;
    state.counters["decoded_ratio"] = decodedSeconds / rawSeconds;
    state.counters["to_decoded"] = clientSeconds / decodedSeconds;
    state.counters["rows"] = kPendingPerInstance;
}

// What every client operation pays on top of its SQL: one access to the database thread and
// back to the caller's event loop.
void BM_DatabaseQueueRoundTrip(benchmark::State &state)
{
    TrackDatabase &database = *store(listensOf(state)).database;
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(database.read([](SQLite::Database &) { return 1; })));
}

void sizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgName("listens");
    for (const int listens : ListeningHistory::benchmarkedSizes())
        benchmark->Arg(listens);
    benchmark->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// The figures timed by hand, beside their raw runs.
void pairedSizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgName("listens");
    for (const int listens : ListeningHistory::benchmarkedSizes())
        benchmark->Arg(listens);
    benchmark->Unit(benchmark::kMicrosecond)->UseManualTime();
}

} // namespace

// Each raw run comes first, so the client run beside it can report the ratio.
BENCHMARK(BM_RecentListensWithContext_RawSQL)->Apply(sizes);
BENCHMARK(BM_RecentListensWithContext)->Apply(sizes);
BENCHMARK(BM_SaveRecognition_RawSQL)->Apply(sizes);
BENCHMARK(BM_SaveRecognition)->Apply(sizes);
BENCHMARK(BM_PendingForInstance)->Apply(pairedSizes);
BENCHMARK(BM_DatabaseQueueRoundTrip)->Apply(sizes);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("org.tunestead.Tunestead.Migrations.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
