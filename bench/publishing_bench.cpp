// One publishing pass that drains the due outbox entries (3,000 by default, --due=N) spread over
// three instances to channels that answer at once, on files of 100,000 and of 1,000,000 listens.
// Reports deliveries per second ("deliveries_per_second", target above 2,000) beside the ceiling
// that the disk sets, measured in the same run: raw single-row commits on the same file with the
// same pragmas ("raw_commits_per_second", WAL and synchronous=FULL), divided by the commits one
// delivery makes ("commits_per_delivery", counted on the store's connection) gives
// "ceiling_per_second"; "to_ceiling" is ceiling / deliveries (target 1.2 or less). Beside it,
// "raw_deliveries_per_second" makes the two commits of each delivery as raw SQL, status index
// and all ("to_raw_deliveries" = raw / deliveries). Both are measured between passes, while the
// disk may be faster or slower than during one; "commit_share" is the part of the pass its own
// COMMITs took on the store's connection, and "commit_ceiling_per_second" the deliveries per
// second if nothing but those commits took time ("to_commit_ceiling" = that / deliveries).
// "store_share" is the part of each instance's pass spent waiting for the store.

#include "app/channels/fake_channels.h"
#include "app/channels/publishing_service.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_context.h"
#include "app/persistence/services/recognition_persistence.h"
#include "bench/listening_history.h"
#include "kit/events/notification_center.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace tunestead;
using namespace tunestead::testing;
using namespace tunestead::bench;

namespace {

int due = 3'000;
const char *const kInstances[] = { "maloja", "rocksky", "listenbrainz" };
constexpr int kInstanceCount = 3;
// Raw commits timed before and after each pass.
constexpr int kRawCommits = 200;

using SteadyClock = std::chrono::steady_clock;

int commitCounted(void *counter)
{
    static_cast<std::atomic<long long> *>(counter)->fetch_add(1);
    return 0; // let the commit go ahead
}

// Adds the time each COMMIT on the store's connection took, waiting for the disk included.
int commitTimed(unsigned type, void *total, void *statement, void *nanoseconds)
{
    if (type == SQLITE_TRACE_PROFILE && std::strcmp(sqlite3_sql(static_cast<sqlite3_stmt *>(statement)), "COMMIT") == 0)
        static_cast<std::atomic<long long> *>(total)->fetch_add(*static_cast<sqlite3_int64 *>(nanoseconds));
    return 0;
}

struct Bench
{
    QTemporaryDir folder;
    QString path;
    std::shared_ptr<TrackDatabase> database;
    sqlite3 *rawDb = nullptr;
    PersistenceContext context;
    std::shared_ptr<FakeChannelBehaviour> behaviour = std::make_shared<FakeChannelBehaviour>();
    QList<ChannelPointer> channels;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    NotificationCenter center;
    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    // Commits on the store's connection.
    std::atomic<long long> commits = 0;
    std::atomic<long long> commitNanoseconds = 0;
    int synchronous = -1;

    explicit Bench(int listens)
    {
        path = folder.filePath(QStringLiteral("tracks.sqlite"));
        const ListeningHistory history { listens, ListeningHistory::tracksFor(listens),
            { kInstances[0], kInstances[1], kInstances[2] }, due };
        history.fill(path);
        database = QCoro::waitFor(TrackDatabase::open(path));
        context = PersistenceContext::over(database);
        auto hook = [this](SQLite::Database &db) {
            sqlite3_commit_hook(db.getHandle(), commitCounted, &commits);
            sqlite3_trace_v2(db.getHandle(), SQLITE_TRACE_PROFILE, commitTimed, &commitNanoseconds);
            return db.execAndGet("PRAGMA synchronous").getInt();
        };
        synchronous = QCoro::waitFor(database->writeWithoutTransaction(hook));
        rawDb = openRaw(path);
        const QDateTime created = QDateTime::currentDateTimeUtc();
        for (const char *id : kInstances) {
            const ChannelInstance record { ChannelInstanceID(QString::fromLatin1(id)),
                *fromRawValue<ChannelType>(QString::fromLatin1(id)), QString::fromLatin1(id), true, {}, 0, created };
            channels.append(std::make_shared<FakeChannel>(
                record, behaviour, ChannelBuildContext { ChannelKeychain(record.instanceID, keychain), {}, nullptr }));
        }
    }
};

// Each file is built once per run, when its figure first needs it.
Bench &bench(int listens)
{
    static std::map<int, std::unique_ptr<Bench>> made;
    std::unique_ptr<Bench> &b = made[listens];
    if (!b)
        b = std::make_unique<Bench>(listens);
    return *b;
}

// Time spent awaiting the store, summed over every call of the running pass.
SteadyClock::duration storeTime {};

// Wraps a store call so its time is counted.
template<typename T> QCoro::Task<T> timed(QCoro::Task<T> task)
{
    const auto start = SteadyClock::now();
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        storeTime += SteadyClock::now() - start;
    } else {
        T value = co_await std::move(task);
        storeTime += SteadyClock::now() - start;
        co_return value;
    }
}

PublishingEnvironment environment(Bench &b, const std::shared_ptr<Clock> &clock)
{
    ChannelRegistry registry = ChannelRegistry::testValue();
    const QList<ChannelPointer> channels = b.channels;
    registry.enabledInstances = [channels] { return channels; };
    const OutboxPersistence live = OutboxPersistence::live(b.context);
    OutboxPersistence outbox = live;
    outbox.fetchPendingForInstance = [live](ChannelInstanceID id, double delay) {
        return timed(live.fetchPendingForInstance(std::move(id), delay));
    };
    outbox.markInFlight = [live](QUuid id) { return timed(live.markInFlight(id)); };
    outbox.markCompleted = [live](QUuid id) { return timed(live.markCompleted(id)); };
    outbox.markWriteStarted = [live](QUuid id) { return timed(live.markWriteStarted(id)); };
    outbox.wasWriteStarted = [live](QUuid id) { return timed(live.wasWriteStarted(id)); };
    outbox.forgetWriteStarted = [live](QUuid id) { return timed(live.forgetWriteStarted(id)); };
    outbox.release
        = [live](QUuid id, std::optional<QString> message) { return timed(live.release(id, std::move(message))); };
    outbox.allEntriesTerminal = [live](QUuid id) { return timed(live.allEntriesTerminal(id)); };
    RecognitionPersistence persistence = RecognitionPersistence::live(b.context);
    const auto fetchListenContext = persistence.fetchListenContext;
    persistence.fetchListenContext
        = [fetchListenContext](ListenEvent listen) { return timed(fetchListenContext(std::move(listen))); };
    return {
        .registry = registry,
        .outbox = outbox,
        .persistence = persistence,
        .clock = clock,
        .date = b.context.date,
        .settings = b.settings.get(),
        .sharedKeys = b.sharedKeys.get(),
        .notificationCenter = &b.center,
        .prompts = {},
        .errorHandler = {},
        .keychain = b.keychain,
        .networkReturn = {},
    };
}

// The pass's entries back to pending, as they were before it.
void resetOutbox(Bench &b)
{
    auto work = [](SQLite::Database &db) {
        SQLite::Statement statement(db,
            "UPDATE channel_outbox SET status = 'pending', attempts = 0, last_attempt_at = NULL,"
            " error_message = NULL"
            " WHERE listen_id IN (SELECT id FROM listens ORDER BY recognized_at DESC LIMIT ?)");
        statement.bind(1, due);
        statement.exec();
    };
    QCoro::waitFor(b.database->write(work));
}

// Single-row commits per second on a connection of the benchmark's own to the same file.
double rawCommitRate(Bench &b)
{
    // Each commit changes its row: SQLite leaves a page that an update would write unchanged
    // clean, and a commit with no dirty page never reaches the disk.
    sqlite3_stmt *update = prepare(b.rawDb, "UPDATE channel_outbox SET attempts = 3 - attempts WHERE id = ?");
    const auto start = SteadyClock::now();
    for (int n = 1; n <= kRawCommits; ++n) {
        exec(b.rawDb, "BEGIN IMMEDIATE");
        // Rows of delivered listens, which no pass touches; their attempts go between 1 and 2.
        bindBlob(update, 1, Blob(3, n));
        step(b.rawDb, update);
        exec(b.rawDb, "COMMIT");
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    sqlite3_finalize(update);
    return kRawCommits / seconds;
}

// Deliveries per second when each is the two commits the store makes for it, as raw SQL: the
// entry marked in flight, then completed. They change the status index too, which the
// single-row commits above leave alone.
double rawDeliveryRate(Bench &b)
{
    sqlite3_stmt *inFlight
        = prepare(b.rawDb, "UPDATE channel_outbox SET status = 'inFlight', last_attempt_at = ? WHERE id = ?");
    sqlite3_stmt *completed = prepare(b.rawDb, "UPDATE channel_outbox SET status = 'completed' WHERE id = ?");
    int delivered = 0;
    const auto start = SteadyClock::now();
    // Completed rows of delivered listens past those above (every 50th is failed), left completed.
    for (int n = kRawCommits + 1; delivered < kRawCommits / 2; ++n) {
        if (n % 50 == 0)
            continue;
        exec(b.rawDb, "BEGIN IMMEDIATE");
        bindText(inFlight, 1, dateText(std::chrono::system_clock::now()));
        bindBlob(inFlight, 2, Blob(3, n));
        step(b.rawDb, inFlight);
        exec(b.rawDb, "COMMIT");
        exec(b.rawDb, "BEGIN IMMEDIATE");
        bindBlob(completed, 1, Blob(3, n));
        step(b.rawDb, completed);
        exec(b.rawDb, "COMMIT");
        ++delivered;
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    sqlite3_finalize(inFlight);
    sqlite3_finalize(completed);
    return delivered / seconds;
}

void BM_DrainDueEntries(benchmark::State &state)
{
    Bench &b = bench(int(state.range(0)));
    SteadyClock::duration passTime {};
    SteadyClock::duration waitedForStore {};
    long long commits = 0;
    long long commitNanoseconds = 0;
    double rawRates = 0;
    double rawDeliveryRates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetOutbox(b);
        auto clock = std::make_shared<TestClock>();
        auto service = std::make_shared<PublishingService>(environment(b, clock));
        b.behaviour->calls.clear();
        rawRates += rawCommitRate(b);
        rawDeliveryRates += rawDeliveryRate(b);
        storeTime = {};
        b.commits = 0;
        b.commitNanoseconds = 0;
        state.ResumeTiming();

        const auto start = SteadyClock::now();
        service->start();
        while (service->completedPasses() < 1)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto elapsed = SteadyClock::now() - start;

        state.PauseTiming();
        passTime += elapsed;
        waitedForStore += storeTime;
        commits += b.commits;
        commitNanoseconds += b.commitNanoseconds;
        service->stop();
        QCoro::waitFor(service->waitUntilStopped());
        if (b.behaviour->calls.size() != due)
            state.SkipWithError("not every entry was delivered");
        rawRates += rawCommitRate(b);
        rawDeliveryRates += rawDeliveryRate(b);
        state.ResumeTiming();
    }
    const double deliveries = double(state.iterations()) * due;
    const double passSeconds = std::chrono::duration<double>(passTime).count();
    const double perSecond = deliveries / passSeconds;
    const double commitsPerDelivery = double(commits) / deliveries;
    const double rawRate = rawRates / double(2 * state.iterations());
    const double ceiling = rawRate / commitsPerDelivery;
    state.SetItemsProcessed(state.iterations() * due);
    state.counters["deliveries_per_second"] = perSecond;
    state.counters["commits_per_delivery"] = commitsPerDelivery;
    state.counters["raw_commits_per_second"] = rawRate;
    state.counters["ceiling_per_second"] = ceiling;
    state.counters["to_ceiling"] = ceiling / perSecond;
    const double rawDeliveries = rawDeliveryRates / double(2 * state.iterations());
    state.counters["raw_deliveries_per_second"] = rawDeliveries;
    state.counters["to_raw_deliveries"] = rawDeliveries / perSecond;
    state.counters["synchronous"] = b.synchronous;
    // The same pass's own commits: the rate if a delivery cost nothing but them.
    const double commitSeconds = double(commitNanoseconds) / 1e9;
    state.counters["commit_share"] = commitSeconds / passSeconds;
    state.counters["commit_ceiling_per_second"] = deliveries / commitSeconds;
    state.counters["to_commit_ceiling"] = (deliveries / commitSeconds) / perSecond;
    // The three instances wait for the store side by side, so their waits add up to three passes.
    state.counters["store_share"]
        = std::chrono::duration<double>(waitedForStore).count() / (passSeconds * kInstanceCount);
}

} // namespace

BENCHMARK(BM_DrainDueEntries)
    ->ArgName("listens")
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("org.tunestead.Tunestead.Migrations.info=false\n"
                                                    "org.tunestead.Tunestead.PublishingService.info=false"));
    // --due=N: the number of due entries a pass drains.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--due=", 6) == 0) {
            due = std::atoi(argv[i] + 6);
            for (int j = i; j < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
