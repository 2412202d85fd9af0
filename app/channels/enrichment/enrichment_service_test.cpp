/*
 * Drives the real enrichment service over a real store, with a test clock in place of time and
 * scripted look-ups in place of the network. A fixture wires the pieces together: it answers the
 * service's questions from sets and queues a test may change, and it records look-ups and
 * announcements for the checks. Tests put rows in the store, start the service or call one of its
 * methods, then move the clock from deadline to deadline and read the rows back. Work runs
 * asynchronously, so a test waits for a state to settle before it compares. The last test swaps
 * the script for real look-ups against local fake servers.
 */
#include "app/channels/deezer/deezer_api.h"
#include "app/channels/enrichment/enrichment_lookups.h"
#include "app/channels/enrichment/enrichment_service.h"
#include "app/channels/enrichment/enrichment_test_support.h"
#include "app/channels/lastfm/lastfm_test_support.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database_test_support.h"
#include "app/persistence/services/persistence_fixture.h"
#include "basics/error_tracking/error_handler.h"
#include "kit/async/ready_latch.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"

#include <QTest>

#include <algorithm>
#include <deque>
#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

using Status = ServiceEnrichmentStatus;

// Copies share one list through the pointer, so what the service's copy is told also shows in the
// fixture's own object. The pointer also lets the const `handle` append.
class ServiceRecordingErrors : public ErrorHandler
{
public:
    void handle(const std::exception &, const QVariantMap &metadata) const override { reported->append(metadata); }
    std::shared_ptr<QList<QVariantMap>> reported = std::make_shared<QList<QVariantMap>>();
};

/// One scripted look-up: a result, an error, or a wait until it is released or cancelled.
struct Step
{
    // The default kind is `result`, so a default-made step succeeds with an empty answer.
    enum Kind
    {
        result,
        failure,
        hang
    } kind
        = result;
    // Returned by a `result` step, and also by a `hang` step that is released instead of
    // cancelled.
    EnrichmentResult value;
};

/// The enrichment service over the real store, on one test clock, with look-ups the test
/// scripts per channel type (or the real look-ups, when a test installs them).
struct ServiceFixture
{
    // Declared first and so destroyed last: the persistence below works on its context.
    PersistenceFixture store;
    ServiceEnrichmentPersistence persistence = ServiceEnrichmentPersistence::live(store.context);
    // Starts at zero, so the times recorded in `lookups` count from the start of the test. The
    // store keeps its own time, moved by `store.advance`, which decides the age of rows.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    NotificationCenter center;
    ServiceRecordingErrors errors;
    // Read through `this` at the moment the service asks, so a test may change either set after
    // construction.
    QSet<ChannelType> enabled { ChannelType::lastfm, ChannelType::deezer, ChannelType::listenbrainz,
        ChannelType::spotify };
    // A copy: narrowing `enabled` later leaves all four types configured.
    QSet<ChannelType> configured = enabled;
    // Steps are taken from the front, one per look-up. A type with no steps left succeeds with an
    // empty result.
    QHash<ChannelType, std::deque<Step>> script;
    /// (type, track title, clock time) of every look-up started.
    QList<std::tuple<ChannelType, QString, Duration>> lookups;
    // Counts scripted look-ups between their start and their end. Tests wait on it to know that a
    // look-up is hanging or over, and the destructor waits for zero.
    int running = 0;
    int mostRunning = 0;
    int cancelled = 0;
    // Holds back the `hang` steps. A latch stays open, so a test that wants a second group to hang
    // puts in a new one.
    std::shared_ptr<ReadyLatch> release = std::make_shared<ReadyLatch>();
    // Empty by default, which selects the script. When set, the script, `lookups` and `running`
    // are bypassed.
    EnrichmentService::QueryService realLookups;
    QList<QUuid> enriched;
    NotificationObservation observation;

    /// Whether every one of `tracks` has been announced. Two look-ups finishing together may both
    /// find the track complete, so one track can be announced more than once.
    bool announced(std::initializer_list<QUuid> tracks) const
    {
        return std::all_of(tracks.begin(), tracks.end(), [this](const QUuid &id) { return enriched.contains(id); });
    }
    std::shared_ptr<EnrichmentService> service;

    // The callbacks keep the address of this fixture, so it must stay in place and outlive the
    // work that calls them; the destructor sees to the second.
    ServiceFixture()
    {
        observation = center.observe(NotificationName::trackEnriched(),
            [this](const Notification &notification) { enriched << notification.object.toUuid(); });
        EnrichmentService::Environment environment;
        environment.persistence = persistence;
        environment.isEnabled = [this](ChannelType type) { return enabled.contains(type); };
        environment.isConfigured = [this](ChannelType type) { return configured.contains(type); };
        // Chooses per call, so `realLookups` can be installed after the service has been made. The
        // lambda is no coroutine itself: it hands on the task of the function it calls.
        environment.queryService = [this](ChannelType type, Track track, CancellationToken token) {
            if (realLookups)
                return realLookups(type, std::move(track), std::move(token));
            return scripted(type, std::move(track), std::move(token));
        };
        // One clock for pauses and time-outs puts all deadlines in one sequence, which `advanceTo`
        // relies on when it checks the next one.
        environment.clock = clock;
        environment.timeoutClock = clock;
        environment.notificationCenter = &center;
        environment.errorHandler = std::make_shared<ServiceRecordingErrors>(errors);
        service = std::make_shared<EnrichmentService>(std::move(environment));
    }

    // The order matters. Stopping cancels the look-ups, opening the latch frees whatever still
    // waits on it, and after that the service's use count can fall to the fixture's own reference.
    // The callbacks and the store must last until then.
    ~ServiceFixture()
    {
        service->stop();
        release->open();
        TestClock::drainPostedWork();
        // Work in flight holds the service; let it end before the store and the centre go.
        settleUntil([&] { return running == 0 && service.use_count() == 1; });
        service.reset();
        // Dropped after the wait, because a look-up in flight may still use the clients this
        // function holds.
        realLookups = nullptr;
        clock.reset();
        TestClock::drainPostedWork();
    }

    // Plays the next step for `type`. The look-up is recorded before anything can suspend or
    // throw, so failed and cancelled ones count in `lookups` too.
    QCoro::Task<EnrichmentResult> scripted(ChannelType type, Track track, CancellationToken token)
    {
        lookups.append({ type, track.title, clock->now() });
        Step step;
        if (!script[type].empty()) {
            step = script[type].front();
            script[type].pop_front();
        }
        ++running;
        mostRunning = std::max(mostRunning, running);
        if (step.kind == Step::hang) {
            // Keeps its own reference to the latch, since a test may exchange `release` while this
            // coroutine is suspended on the old one.
            const std::shared_ptr<ReadyLatch> gate = release;
            // False means that the token was cancelled before the latch opened, by a time-out or
            // by `stop()`.
            const bool released = co_await gate->wait(token);
            if (!released)
                ++cancelled;
        }
        // Lowered ahead of both throws, so the count returns to its old value however the look-up
        // ends.
        --running;
        // Turns a cancelled wait into the cancellation exception; without it a cut-off look-up
        // would return a result as if it had succeeded.
        token.throwIfCancelled();
        if (step.kind == Step::failure)
            throw EnrichmentError::trackNotFoundYet();
        co_return step.value;
    }

    // The default artist matters: a track with an empty one is completed without a look-up.
    Track addTrack(const QString &title = QStringLiteral("Song"), const QString &artist = QStringLiteral("Band"))
    {
        return store.addTrack(title, artist);
    }

    // Writes the row straight into the database, so a test can begin from states that would
    // otherwise take a run of the service to reach, such as an orphan in progress or a row two
    // weeks old.
    void setRow(const QUuid &trackID, ChannelType type, Status status, qint64 attempts, int daysOld = 0)
    {
        ServiceEnrichment row;
        row.trackID = trackID;
        row.channelID = type;
        row.status = status;
        row.attempts = attempts;
        // Both dates get the same age, counted back from the store's time and not from the test
        // clock.
        row.createdAt = store.now().addDays(-daysOld);
        row.updatedAt = row.createdAt;
        store.write([row](SQLite::Database &db) { records::save(db, row); });
    }

    // Reads the row anew on every call, so it can be polled inside `settleUntil`. Empty when there
    // is no row; callers that dereference the result at once expect one.
    std::optional<ServiceEnrichment> row(const QUuid &trackID, ChannelType type)
    {
        return waitForTask(persistence.fetch(trackID, type));
    }

    QList<ChannelType> rowTypes(const QUuid &trackID)
    {
        QList<ChannelType> types;
        for (const ServiceEnrichment &entry : waitForTask(persistence.fetchForTrack(trackID)))
            types << entry.channelID;
        // Sorted by enum value, so that comparisons do not depend on the order in which rows are
        // fetched. Expected lists have to be sorted the same way.
        std::sort(types.begin(), types.end());
        return types;
    }

    /// Lets the work in flight settle until the clock's next deadline is `deadline`, then moves
    /// the clock there.
    void advanceTo(Duration deadline)
    {
        // The match is exact: an earlier sleeper fails the check as surely as a missing one. Each
        // call therefore also proves that nothing was due before `deadline`. On a miss the clock
        // is not moved.
        QVERIFY2(settleUntil([&] { return clock->nextDeadline() == deadline; }),
            qPrintable(QStringLiteral("no sleeper until %1 ms").arg(deadline.count())));
        // The clock moves by a difference: going from 5 s to 10 s advances it by 5 s.
        clock->advance(deadline - clock->now());
    }

    // Waits until `start()` has returned, which is when the loop exists; the first pass may still
    // be under way, so tests settle on its effects. `keep` has to hold the task until `done` is
    // set.
    void start()
    {
        std::list<QCoro::Task<void>> keep;
        const auto started = startTask(service->start(), keep);
        QVERIFY(settleUntil([&] { return started->done; }));
    }
};

} // namespace

// Each test builds its own fixture, so no rows, clock or script carry over from one to the next.
class EnrichmentServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A row is expected for a type that is enrichable, enabled and configured at once. With four
    // types enabled and only `deezer` configured, one row remains.
    void rowsAreCreatedForEnabledConfiguredTypes_data()
    {
        QTest::addColumn<QList<ChannelType>>("enabled");
        QTest::addColumn<QList<ChannelType>>("configured");
        QTest::addColumn<QList<ChannelType>>("rows");
        using T = ChannelType;
        const QList<T> all { T::lastfm, T::deezer, T::listenbrainz, T::spotify };
        QTest::newRow("all four") << all << all << QList<T> { T::lastfm, T::listenbrainz, T::deezer, T::spotify };
        QTest::newRow("enabled but not configured") << all << QList<T> { T::deezer } << QList<T> { T::deezer };
        QTest::newRow("configured but not enabled") << QList<T> { T::lastfm } << all << QList<T> { T::lastfm };
        // These types pass both registry tests but are not in `enrichableChannels`, so the result
        // is no row at all.
        QTest::newRow("types that do not enrich") << QList<T> { T::rocksky, T::maloja, T::files }
                                                  << QList<T> { T::rocksky, T::maloja, T::files } << QList<T> {};
    }
    // The service is not started, so no pass touches the rows and they can be seen pending.
    void rowsAreCreatedForEnabledConfiguredTypes()
    {
        QFETCH(QList<ChannelType>, enabled);
        QFETCH(QList<ChannelType>, configured);
        QFETCH(QList<ChannelType>, rows);
        ServiceFixture fixture;
        fixture.enabled = QSet<ChannelType>(enabled.begin(), enabled.end());
        fixture.configured = QSet<ChannelType>(configured.begin(), configured.end());
        const Track track = fixture.addTrack();
        ServiceLogCapture log(".EnrichmentService");

        waitForTask(fixture.service->enqueueForEnabledServices(track.id));
        std::sort(rows.begin(), rows.end());
        QCOMPARE(fixture.rowTypes(track.id), rows);
        for (const ChannelType type : rows)
            QCOMPARE(fixture.row(track.id, type)->status, Status::pending);
        // Nothing to do at all: announced at once; rows pending: not yet.
        QCOMPARE(fixture.enriched, rows.isEmpty() ? QList<QUuid> { track.id } : QList<QUuid> {});

        // A second call must not add or duplicate rows. It comes after the check of `enriched`,
        // because its own completion check can announce a track without rows again.
        waitForTask(fixture.service->enqueueForEnabledServices(track.id));
        QCOMPARE(fixture.rowTypes(track.id), rows);
        // The first call logs one "ok" per row and the second one "skipped" per row, so each count
        // equals the number of rows: four for "all four", zero for the types that do not enrich.
        QCOMPARE(log.containing(QStringLiteral("] createPending skipped (already exists): ")).size(), rows.size());
        QCOMPARE(log.containing(QStringLiteral("] createPending ok: ")).size(), rows.size());
    }

    void startResetsOrphansCleansUpAndPassesAtOnce()
    {
        ServiceFixture fixture;
        const Track track = fixture.addTrack();
        // Stands for a look-up that an earlier run did not finish.
        fixture.setRow(track.id, ChannelType::deezer, Status::inProgress, 0);
        // The two failed rows lie on either side of `cleanupAgeDays`, 14: the one aged 15 days is
        // removed, the one aged 13 days stays.
        fixture.setRow(track.id, ChannelType::lastfm, Status::failed, 3, 15);
        fixture.setRow(track.id, ChannelType::spotify, Status::failed, 3, 13);
        ServiceLogCapture log(".EnrichmentService");

        fixture.start();
        QVERIFY(settleUntil([&] { return fixture.row(track.id, ChannelType::deezer)->status == Status::completed; }));

        // One look-up, for the reset row: the failed `spotify` row that was kept is not tried
        // again.
        QCOMPARE(fixture.lookups.size(), 1);
        // At time zero, so the first pass does not wait out a polling interval.
        QCOMPARE(std::get<2>(fixture.lookups.at(0)), Duration::zero());
        QVERIFY(!fixture.row(track.id, ChannelType::lastfm));
        QVERIFY(fixture.row(track.id, ChannelType::spotify));
        QVERIFY(log.all().contains(QStringLiteral("Reset 1 orphaned in-progress entries to pending")));
        QVERIFY(log.all().contains(QStringLiteral("Cleaned up 1 old enrichment entries")));
        // A failed row does not hold the announcement back; only pending and in-progress rows do.
        QCOMPARE(fixture.enriched, QList<QUuid> { track.id });

        // A second start does nothing, not even log.
        log.clear();
        fixture.start();
        QVERIFY(log.all().isEmpty());
    }

    void passesComeFiveSecondsApart()
    {
        ServiceFixture fixture;
        fixture.start();
        // The first pass found an empty queue, and the loop now sleeps until 5 s.
        fixture.advanceTo(5s);
        const Track track = fixture.addTrack();
        waitForTask(fixture.service->enqueueForEnabledServices(track.id));
        // Emptied once the rows exist. All four are still looked up below, which shows that the
        // enabled set decides what is queued and not what a pass works off.
        fixture.enabled = {};
        QVERIFY(fixture.lookups.isEmpty());

        fixture.advanceTo(10s);
        QVERIFY(settleUntil([&] { return fixture.lookups.size() == 4; }));
        for (const auto &lookup : std::as_const(fixture.lookups))
            QCOMPARE(std::get<2>(lookup), Duration(10s));
        QVERIFY(settleUntil([&] { return fixture.announced({ track.id }); }));
        // Two more passes, at 10 s and 15 s plus the pause, find no pending row, so the count
        // stays at four.
        fixture.advanceTo(15s);
        fixture.advanceTo(20s);
        QCOMPARE(fixture.lookups.size(), 4);
    }

    void atMostThreeServicesAtOnceAndOneLookUpEach()
    {
        ServiceFixture fixture;
        const Track first = fixture.addTrack(QStringLiteral("First"));
        // Moves the store's time so that the two tracks, and below their rows, get different
        // dates. The checks that "First" is looked up before "Second" need a definite order.
        fixture.store.advance(1);
        const Track second = fixture.addTrack(QStringLiteral("Second"));
        for (const Track &track : { first, second }) {
            waitForTask(fixture.service->enqueueForEnabledServices(track.id));
            fixture.store.advance(1);
        }
        // Two hanging steps for each of four types cover all eight look-ups, so none can finish
        // before the test lets it.
        for (const ChannelType type : fixture.enabled)
            fixture.script[type] = { Step { Step::hang, {} }, Step { Step::hang, {} } };

        fixture.start();
        QVERIFY(settleUntil([&] { return fixture.running == 3; }));
        // Gives a fourth look-up the chance to start, so that the count of three means a limit and
        // not merely a moment in between.
        TestClock::drainPostedWork();
        QCOMPARE(fixture.lookups.size(), 3);
        QCOMPARE(fixture.mostRunning, 3);
        QSet<ChannelType> started;
        for (const auto &[type, title, at] : std::as_const(fixture.lookups)) {
            QCOMPARE(title, QStringLiteral("First"));
            started.insert(type);
        }
        // Three different types: a service with two pending rows still has one look-up under way.
        QCOMPARE(started.size(), 3);

        // Released, each service goes on with its next row, and the fourth service gets its turn.
        const std::shared_ptr<ReadyLatch> gate = std::exchange(fixture.release, std::make_shared<ReadyLatch>());
        gate->open();
        // Three finished and three newly hanging make six started.
        QVERIFY(settleUntil([&] { return fixture.lookups.size() == 6 && fixture.running == 3; }));
        // The last two look-ups find this latch already open and run through: six and two make
        // eight.
        fixture.release->open();
        QVERIFY(settleUntil([&] { return fixture.lookups.size() == 8 && fixture.running == 0; }));
        QCOMPARE(fixture.mostRunning, 3);
        // Only the order within a service is checked; how the services interleave is left open.
        QHash<ChannelType, QStringList> order;
        for (const auto &[type, title, at] : std::as_const(fixture.lookups))
            order[type] << title;
        for (const ChannelType type : fixture.enabled)
            QCOMPARE(order.value(type), (QStringList { QStringLiteral("First"), QStringLiteral("Second") }));
        QVERIFY(settleUntil([&] { return fixture.announced({ first.id, second.id }); }));
    }

    void aFailingRowIsRetriedAfterFiveAndThirtySecondsThenFailed()
    {
        ServiceFixture fixture;
        fixture.enabled = { ChannelType::deezer };
        // Three failures and no more: a fourth look-up would find the queue empty and succeed, and
        // the row would end as completed instead of failed.
        fixture.script[ChannelType::deezer]
            = { Step { Step::failure, {} }, Step { Step::failure, {} }, Step { Step::failure, {} } };
        const Track track = fixture.addTrack();
        waitForTask(fixture.service->enqueueForEnabledServices(track.id));
        ServiceLogCapture log(".EnrichmentService");

        fixture.start();
        // After a failure the row goes back to pending with its attempt counted, since one is
        // below `maxRetryAttempts`.
        QVERIFY(settleUntil([&] { return fixture.row(track.id, ChannelType::deezer)->attempts == 1; }));
        QCOMPARE(fixture.row(track.id, ChannelType::deezer)->status, Status::pending);
        fixture.advanceTo(5s); // the next pass, which waits before the second attempt
        fixture.advanceTo(10s); // the second attempt
        QVERIFY(settleUntil([&] { return fixture.row(track.id, ChannelType::deezer)->attempts == 2; }));
        // The pause starts when a pass ends, so the attempt at 10 s puts the next pass at 15 s.
        // With two failed attempts that pass waits `retryDelays[2]`, 30 s, and looks up at 45 s.
        fixture.advanceTo(15s);
        fixture.advanceTo(45s);
        QVERIFY(settleUntil([&] { return fixture.row(track.id, ChannelType::deezer)->status == Status::failed; }));

        QCOMPARE(fixture.row(track.id, ChannelType::deezer)->attempts, 3);
        QList<Duration> times;
        for (const auto &lookup : std::as_const(fixture.lookups))
            times << std::get<2>(lookup);
        QCOMPARE(times, (QList<Duration> { 0s, 10s, 45s }));
        QCOMPARE(log.containing(QStringLiteral("Enrichment failed: trackNotFoundYet")).size(), 3);
        // Zero, because the test clock stands still while a scripted look-up runs.
        QCOMPARE(log.containing(QStringLiteral("queryService exit (failed) after 0ms")).size(), 3);
        QVERIFY(settleUntil([&] { return fixture.enriched == QList<QUuid> { track.id }; }));

        // Passes go on, but a failed row is no longer picked up.
        fixture.advanceTo(50s);
        fixture.advanceTo(55s);
        QCOMPARE(fixture.lookups.size(), 3);
    }

    void aLookUpThatOutlivesTheTimeOutCountsAnAttempt()
    {
        ServiceFixture fixture;
        fixture.enabled = { ChannelType::lastfm };
        fixture.script[ChannelType::lastfm] = { Step { Step::hang, {} } };
        const Track track = fixture.addTrack();
        waitForTask(fixture.service->enqueueForEnabledServices(track.id));
        ServiceLogCapture log(".EnrichmentService");

        fixture.start();
        QVERIFY(settleUntil([&] { return fixture.running == 1; }));
        QCOMPARE(fixture.row(track.id, ChannelType::lastfm)->status, Status::inProgress);
        // The next deadline is the time-out at 20 s and not a pass at 5 s: the loop does not begin
        // its pause while a pass is still waiting for a look-up.
        fixture.advanceTo(20s);
        QVERIFY(settleUntil([&] { return fixture.row(track.id, ChannelType::lastfm)->attempts == 1; }));

        // The time-out cancels the look-up's token, so the hanging step really ends instead of
        // running on unobserved.
        QCOMPARE(fixture.cancelled, 1);
        QCOMPARE(fixture.row(track.id, ChannelType::lastfm)->status, Status::pending);
        const QString prefix = u'[' + uuidString(track.id) + QStringLiteral(":lastfm] ");
        QVERIFY(log.all().contains(prefix + QStringLiteral("queryService timeout after 20000ms (channel=lastfm)")));
        QVERIFY(log.all().contains(prefix + QStringLiteral("Enrichment failed: EnrichmentTimeoutError()")));
    }

    // A look-up cut short by `stop()` must differ from one that timed out: no attempt is counted
    // and the row keeps its state.
    void stoppingLeavesTheLookUpForTheOrphanReset()
    {
        ServiceFixture fixture;
        fixture.enabled = { ChannelType::lastfm };
        fixture.script[ChannelType::lastfm] = { Step { Step::hang, {} } };
        const Track track = fixture.addTrack();
        waitForTask(fixture.service->enqueueForEnabledServices(track.id));

        fixture.start();
        QVERIFY(settleUntil([&] { return fixture.running == 1; }));
        fixture.service->stop();
        QVERIFY(settleUntil([&] { return fixture.running == 0; }));
        TestClock::drainPostedWork();
        // Real time, not clock time: a write to the row that should not happen gets the chance to
        // land before the row is read.
        QTest::qWait(20);

        const auto row = fixture.row(track.id, ChannelType::lastfm);
        QCOMPARE(row->status, Status::inProgress);
        QCOMPARE(row->attempts, 0);
        QVERIFY(fixture.enriched.isEmpty());
        // Neither the polling pause nor the query time-out may leave a sleeper on the clock.
        QCOMPARE(fixture.clock->sleeperCount(), 0);

        // The same service can be started again. The orphan reset makes the row pending, and as
        // the script is used up the second look-up succeeds.
        fixture.start();
        QVERIFY(settleUntil([&] { return fixture.row(track.id, ChannelType::lastfm)->status == Status::completed; }));
        QCOMPARE(fixture.lookups.size(), 2);
    }

    void enrichImmediatelyByRowStatus_data()
    {
        QTest::addColumn<std::optional<Status>>("status");
        QTest::addColumn<qint64>("attempts");
        QTest::addColumn<int>("lookups");
        QTest::addColumn<Status>("after");
        QTest::newRow("no row") << std::optional<Status>() << qint64(0) << 1 << Status::completed;
        // Two kept attempts would mean a wait of 30 s. The clock is not moved in this test, so the
        // call can finish only if the attempts are reset first.
        QTest::newRow("pending with attempts: reset, no wait")
            << std::optional(Status::pending) << qint64(2) << 1 << Status::completed;
        QTest::newRow("failed: reset, no wait") << std::optional(Status::failed) << qint64(3) << 1 << Status::completed;
        QTest::newRow("in progress: processed as it is")
            << std::optional(Status::inProgress) << qint64(0) << 1 << Status::completed;
        QTest::newRow("completed: left alone")
            << std::optional(Status::completed) << qint64(0) << 0 << Status::completed;
    }
    // Uses `rocksky`, which is neither enrichable nor in the fixture's sets: `enrichImmediately`
    // works on the type it is given without asking for either.
    void enrichImmediatelyByRowStatus()
    {
        QFETCH(std::optional<Status>, status);
        QFETCH(qint64, attempts);
        QFETCH(int, lookups);
        QFETCH(Status, after);
        ServiceFixture fixture;
        const Track track = fixture.addTrack();
        if (status)
            fixture.setRow(track.id, ChannelType::rocksky, *status, attempts);
        EnrichmentResult page;
        page.url = QUrl(QStringLiteral("https://rocksky.app/s/1"));
        fixture.script[ChannelType::rocksky] = { Step { Step::result, page } };

        waitForTask(fixture.service->enrichImmediately(track.id, ChannelType::rocksky));

        QCOMPARE(fixture.lookups.size(), lookups);
        QCOMPARE(fixture.row(track.id, ChannelType::rocksky)->status, after);
        QCOMPARE(fixture.row(track.id, ChannelType::rocksky)->attempts, 0);
        // The completed row was stored without a link and is not looked up, so there is no address
        // to compare.
        if (lookups) {
            QCOMPARE(fixture.row(track.id, ChannelType::rocksky)->url, QUrl(QStringLiteral("https://rocksky.app/s/1")));
            QCOMPARE(fixture.enriched, QList<QUuid> { track.id });
        }
    }

    void tracksThatCannotBeLookedUp_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("announced");
        QTest::newRow("without an artist: completed and announced") << false << true;
        QTest::newRow("deleted: completed quietly") << true << false;
    }
    // Calls `processEntry` directly, without a pass, to hand it a track that has changed since it
    // was read.
    void tracksThatCannotBeLookedUp()
    {
        QFETCH(bool, deleted);
        QFETCH(bool, announced);
        ServiceFixture fixture;
        const Track track = fixture.addTrack(QStringLiteral("Song"), deleted ? QStringLiteral("Band") : QString());
        fixture.setRow(track.id, ChannelType::deezer, Status::pending, 0);
        // Fetched while the track still exists. After the deletion below, the service gets copies
        // of a row and a track that the store no longer backs.
        const std::optional<ServiceEnrichmentPersistence::EntryWithTrack> entry
            = waitForTask(fixture.persistence.fetchEntry(track.id, ChannelType::deezer));
        if (deleted) {
            fixture.store.write([id = track.id](SQLite::Database &db) {
                SQLite::Statement remove(db, "DELETE FROM tracks WHERE id = ?");
                records::bindAll(remove, { id });
                remove.exec();
            });
        }

        waitForTask(fixture.service->processEntry(entry->first, entry->second));

        QVERIFY(fixture.lookups.isEmpty());
        QCOMPARE(fixture.enriched, announced ? QList<QUuid> { track.id } : QList<QUuid> {});
        // A kept track has its row completed with nothing found, so the queue does not come back
        // to it.
        if (!deleted) {
            const auto row = fixture.row(track.id, ChannelType::deezer);
            QCOMPARE(row->status, Status::completed);
            QVERIFY(!row->url && !row->externalID);
        }
    }

    // Runs the whole path from queue to stored row with real clients; only the servers are fake.
    void realLookUpsStoreTheServicesAnswers()
    {
        ServiceFixture fixture;
        FakeHttpServer deezer;
        FakeLastFM lastFM;
        // Separate from the fixture's clock, so waits inside the HTTP clients do not mix with the
        // service's deadlines.
        auto httpClock = std::make_shared<TestClock>();
        // The route contains the ISRC, so this answer is reached only if the track carries that
        // code; it is set further down.
        deezer.route("GET", "/track/isrc:GBUM71029604")
            .answer(FakeAnswer::json(
                tunestead::testing::fixture("{'id': 3135556, 'link': 'https://www.deezer.com/track/3135556', "
                                            "'release_date': '2001-03-07', "
                                            "'album': {'title': 'Discovery', 'cover_xl': 'https://cdn/xl.jpg'}}")));
        lastFM.script(QStringLiteral("track.getInfo"),
            FakeAnswer::json(tunestead::testing::fixture(
                "{'track': {'name': 'Harder', 'url': 'https://www.last.fm/music/Daft+Punk/_/Harder', "
                "'duration': '224900', 'album': {'title': 'Discovery'}}}")));
        const auto api = std::make_shared<DeezerAPI>(makeHTTPSession(20s, *httpClock), deezer.baseUrl().toString(),
            JitteredRetryPolicy::background({ 408, 500, 502, 503, 504 }), httpClock);
        // Only two clients are filled in, which is why `enabled` is cut to the same two types
        // below.
        EnrichmentLookups::Clients clients;
        clients.lastFM = LastFMClient::over(lastFM.makeAPI(*httpClock), QUrl(QStringLiteral("https://www.last.fm")));
        clients.deezer = [api](QString isrc, std::optional<QUuid> trackID, CancellationToken token) {
            return api->lookupTrack(std::move(isrc), trackID, std::move(token));
        };
        const EnrichmentLookups lookups(std::move(clients));
        fixture.realLookups = [lookups](ChannelType type, Track track, CancellationToken token) {
            return lookups.queryService(type, std::move(track), std::move(token));
        };
        fixture.enabled = { ChannelType::deezer, ChannelType::lastfm };
        Track track = fixture.addTrack(QStringLiteral("Harder"), QStringLiteral("Daft Punk"));
        // `addTrack` takes just a title and an artist, so the code is added by an update, before
        // the service reads the track.
        track.isrc = QStringLiteral("GBUM71029604");
        fixture.store.write([track](SQLite::Database &db) { records::update(db, track); });
        waitForTask(fixture.service->enqueueForEnabledServices(track.id));
        ServiceLogCapture log(".EnrichmentService");

        fixture.start();
        // The announcement comes once both rows are done, so each can be read without further
        // waiting. On a time-out the captured log is shown.
        QVERIFY2(settleUntil([&] { return fixture.announced({ track.id }); }), qPrintable(log.all().join(u'\n')));

        const auto onDeezer = fixture.row(track.id, ChannelType::deezer);
        QCOMPARE(onDeezer->status, Status::completed);
        QCOMPARE(onDeezer->url, QUrl(QStringLiteral("https://www.deezer.com/track/3135556")));
        QCOMPARE(onDeezer->externalID, QStringLiteral("3135556"));
        // Taken from the release date "2001-03-07".
        QCOMPARE(onDeezer->releaseYear, 2001);
        QCOMPARE(onDeezer->albumTitle, QStringLiteral("Discovery"));
        QCOMPARE(onDeezer->artworkURL, QUrl(QStringLiteral("https://cdn/xl.jpg")));
        const auto onLastFM = fixture.row(track.id, ChannelType::lastfm);
        QCOMPARE(onLastFM->url, QUrl(QStringLiteral("https://www.last.fm/music/Daft+Punk/_/Harder")));
        // The answer scripted for Last.fm holds no identifier, hence also "id: none" in the log
        // line below.
        QVERIFY(!onLastFM->externalID);
        // The answer gives "224900" milliseconds, stored on the track as 224.9 seconds; the log
        // line cuts this to 224.
        QCOMPARE(count(*fixture.store.database, "SELECT COUNT(*) FROM tracks WHERE duration = 224.9"), 1);
        const QString prefix = u'[' + uuidString(track.id) + QStringLiteral(":lastfm] ");
        QVERIFY(log.all().contains(prefix + QStringLiteral("Backfilled track duration: 224s")));
        QVERIFY(log.all().contains(
            prefix + QStringLiteral("Enriched, url: https://www.last.fm/music/Daft+Punk/_/Harder, id: none")));
    }
};

// The class declares `Q_OBJECT` in a .cpp file, so its moc file has to be included here, after the
// class.
TUNESTEAD_TEST(EnrichmentServiceTest)
#include "enrichment_service_test.moc"
