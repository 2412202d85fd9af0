// One publishing pass that drains 10,000 due outbox entries spread over three instances to
// channels that answer at once, against a real database file. Reports deliveries per second
// ("items_per_second", target above 2,000) and "store_share": the part of each instance's pass
// spent waiting for the store (outbox calls and the context reads).

#include "app/channels/fake_channels.h"
#include "app/channels/publishing_service.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_context.h"
#include "app/persistence/services/recognition_persistence.h"
#include "kit/events/notification_center.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

constexpr int kEntries = 10'000;
constexpr int kTracks = 2'000;
const char *const kInstances[] = { "maloja", "rocksky", "listenbrainz" };
constexpr int kInstanceCount = 3;

using SteadyClock = std::chrono::steady_clock;

struct Bench
{
    QTemporaryDir folder;
    std::shared_ptr<TrackDatabase> database;
    PersistenceContext context;
    std::shared_ptr<FakeChannelBehaviour> behaviour = std::make_shared<FakeChannelBehaviour>();
    QList<ChannelPointer> channels;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    NotificationCenter center;
    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    // Time spent awaiting the store, summed over every call.
    SteadyClock::duration storeTime {};
};

Bench &bench()
{
    static Bench *made = [] {
        auto *b = new Bench;
        b->database = QCoro::waitFor(TrackDatabase::open(b->folder.filePath(QStringLiteral("tracks.sqlite"))));
        b->context = PersistenceContext::over(b->database);
        const QDateTime heard = QDateTime::currentDateTimeUtc().addSecs(-3600);
        QCoro::waitFor(b->database->write([heard](SQLite::Database &db) {
            QList<Track> tracks;
            for (int t = 0; t < kTracks; ++t) {
                Track track;
                track.id = QUuid::createUuid();
                track.shazamID = QStringLiteral("bench:%1").arg(t);
                track.title = QStringLiteral("Song %1").arg(t);
                track.artist = QStringLiteral("Band %1").arg(t % 97);
                track.firstHeardAt = heard;
                records::insert(db, track);
                tracks.append(track);
            }
            for (int i = 0; i < kEntries; ++i) {
                const ListenEvent listen { QUuid::createUuid(), tracks.at(i % kTracks).id, heard.addMSecs(i) };
                records::insert(db, listen);
                records::insert(db,
                    ChannelOutbox { QUuid::createUuid(), listen.id,
                        ChannelInstanceID(QString::fromLatin1(kInstances[i % kInstanceCount])), OutboxStatus::pending,
                        0, {}, {} });
            }
        }));
        for (const char *id : kInstances) {
            const ChannelInstance record { ChannelInstanceID(QString::fromLatin1(id)),
                *fromRawValue<ChannelType>(QString::fromLatin1(id)), QString::fromLatin1(id), true, {}, 0, heard };
            b->channels.append(std::make_shared<FakeChannel>(record, b->behaviour,
                ChannelBuildContext { ChannelKeychain(record.instanceID, b->keychain), {}, nullptr }));
        }
        return b;
    }();
    return *made;
}

// Wraps a store call so its time is counted.
template<typename T> QCoro::Task<T> timed(QCoro::Task<T> task)
{
    const auto start = SteadyClock::now();
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        bench().storeTime += SteadyClock::now() - start;
    } else {
        T value = co_await std::move(task);
        bench().storeTime += SteadyClock::now() - start;
        co_return value;
    }
}

PublishingEnvironment environment(const std::shared_ptr<Clock> &clock)
{
    Bench &b = bench();
    ChannelRegistry registry = ChannelRegistry::testValue();
    registry.enabledInstances = [] { return bench().channels; };
    const OutboxPersistence live = OutboxPersistence::live(b.context);
    OutboxPersistence outbox = live;
    outbox.fetchPendingForInstance = [live](ChannelInstanceID id, double delay) {
        return timed(live.fetchPendingForInstance(std::move(id), delay));
    };
    outbox.markInFlight = [live](QUuid id) { return timed(live.markInFlight(id)); };
    outbox.markCompleted = [live](QUuid id) { return timed(live.markCompleted(id)); };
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
        .settings = b.settings.get(),
        .sharedKeys = b.sharedKeys.get(),
        .notificationCenter = &b.center,
        .prompts = {},
        .errorHandler = {},
        .keychain = b.keychain,
    };
}

void resetOutbox()
{
    QCoro::waitFor(bench().database->write(
        [](SQLite::Database &db) { db.exec("UPDATE channel_outbox SET status = 'pending', attempts = 0"); }));
}

void BM_DrainDueEntries(benchmark::State &state)
{
    Bench &b = bench();
    SteadyClock::duration passTime {};
    SteadyClock::duration storeTime {};
    for (auto _ : state) {
        state.PauseTiming();
        resetOutbox();
        auto clock = std::make_shared<TestClock>();
        auto service = std::make_shared<PublishingService>(environment(clock));
        b.storeTime = {};
        b.behaviour->calls.clear();
        state.ResumeTiming();

        const auto start = SteadyClock::now();
        service->start();
        while (service->completedPasses() < 1)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto elapsed = SteadyClock::now() - start;

        state.PauseTiming();
        passTime += elapsed;
        storeTime += b.storeTime;
        service->stop();
        QCoro::waitFor(service->waitUntilStopped());
        if (b.behaviour->calls.size() != kEntries)
            state.SkipWithError("not every entry was delivered");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    const double passSeconds = std::chrono::duration<double>(passTime).count();
    state.counters["deliveries_per_second"] = double(state.iterations() * kEntries) / passSeconds;
    // The three instances wait for the store side by side, so their waits add up to three passes.
    state.counters["store_share"] = std::chrono::duration<double>(storeTime).count() / (passSeconds * kInstanceCount);
}

} // namespace

BENCHMARK(BM_DrainDueEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("org.tunestead.Tunestead.Migrations.info=false\n"
                                                    "org.tunestead.Tunestead.PublishingService.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
