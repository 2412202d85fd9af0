// One song from the microphone to a channel, with the real track store, registry, publishing and
// recognition services, scripted recognition sessions, a fake Last.fm channel and test clocks; then
// the same road to the real ListenBrainz channel on a fake server.
#include "app/channels/channel_factory.h"
#include "app/channels/channel_registry.h"
#include "app/channels/fake_channels.h"
#include "app/channels/listenbrainz/listen_brainz_channel_kind.h"
#include "app/channels/listenbrainz/listen_brainz_client.h"
#include "app/channels/publishing_service.h"
#include "app/channels/web_service/protocols/listen_brainz_api.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "app/lifecycle/recognition_wiring.h"
#include "app/music_recognition/music_recognition_service.h"
#include "app/music_recognition/scripted_recognition_sessions.h"
#include "app/persistence/database/records.h"
#include "app/persistence/services/channel_instance_persistence.h"
#include "app/persistence/services/channel_publication_persistence.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "app/persistence/services/recognition_persistence.h"
#include "basics/app_details/app_details.h"
#include "basics/error_tracking/error_handler.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "kit/deps/dependency_scope.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QJsonArray>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Fails the test when a service reports an error to error tracking. QFAIL returns from `handle`
// alone, so the test function runs on to its next check, but it is already marked as failed. In
// the outage test this also means that the 500 answers must not be reported.
class FailingErrorHandler : public ErrorHandler
{
public:
    void handle(const std::exception &error, const QVariantMap &) const override
    {
        QFAIL(qPrintable(u"an error reached error tracking: "_s + QString::fromUtf8(error.what())));
    }
};

// A task with nothing to do, for the fake channel's operations other than `write`: the channel's
// answer is a plain lambda that has to return a task, not a coroutine that could simply end.
QCoro::Task<void> succeed()
{
    co_return;
}

// Gives the same values at each call, so that repeated matches are the same song. The ID is the
// one the track query looks for; title and artist come back in the expected submissions and in the
// listens the fake server serves.
MatchedMediaItem song()
{
    MatchedMediaItem item;
    item.shazamID = u"audd:1234"_s;
    item.confidence = 0.95;
    item.title = u"Harvest Moon"_s;
    item.artist = u"Neil Young"_s;
    return item;
}

// Reads one integer from the first row. The query must give a row, since SQLiteCpp throws when
// there is no column to read: COUNT(*) gives 0 on an empty table, while the `attempts` query
// relies on the outbox entry being there.
int count(PersistenceFixture &store, const std::string &sql)
{
    return store.read([sql](SQLite::Database &db) { return db.execAndGet(sql).getInt(); });
}

// Joins the entries as "channel:status" with commas, so a comparison with "lastfm:pending" also
// fails when a second entry exists: two would read "lastfm:pending,lastfm:pending".
QString outboxStatus(PersistenceFixture &store)
{
    return store.read([](SQLite::Database &db) {
        // An aggregate without GROUP BY gives one row even over an empty table, so the step's
        // result needs no check; the NULL in that row reads as an empty string.
        SQLite::Statement statement(db, "SELECT group_concat(channel_id || ':' || status) FROM channel_outbox");
        statement.executeStep();
        return QString::fromStdString(statement.getColumn(0).getString());
    });
}

// The song as ListenBrainz receives it, with its time for a listen and without for playing now.
QJsonObject listenBrainzSubmission(const QString &listenType, std::optional<qint64> listenedAt)
{
    const QJsonObject clientInfo { { u"submission_client"_s, QString(AppDetails::name() + u" for Linux"_s) },
        { u"submission_client_version"_s, AppDetails::version() } };
    QJsonObject listen { { u"track_metadata"_s,
        QJsonObject { { u"artist_name"_s, u"Neil Young"_s }, { u"track_name"_s, u"Harvest Moon"_s },
            { u"additional_info"_s, clientInfo } } } };
    if (listenedAt)
        listen.insert(u"listened_at"_s, *listenedAt);
    // The tests compare the whole object, so a field too many fails them as much as a missing one.
    // For playing now `listened_at` has to be absent, not null.
    return { { u"listen_type"_s, listenType }, { u"payload"_s, QJsonArray { listen } } };
}

// The real registry over the store, loaded.
ChannelRegistry loadedRegistry(const PersistenceContext &context, std::shared_ptr<ChannelFactory> factory,
    Settings *settings, std::shared_ptr<QDateTime> now)
{
    ChannelRegistry registry = ChannelRegistry::makeLive({
        .persistence = ChannelInstancePersistence::live(context),
        .deleteInstanceRows
        = [context](ChannelInstanceID id, bool all) { return deleteChannelInstanceRows(context, id, all); },
        .factory = std::move(factory),
        .settings = settings,
        .date = DateGenerator { [now] { return *now; } },
        .generateInstanceID = &ChannelRegistry::drawInstanceID,
    });
    // Waited for here, so the caller gets a registry that has already read its rows. The channel
    // instances must therefore be in the store before this function is called; one inserted later
    // is not part of this load.
    waitForTask(registry.loadInstances());
    return registry;
}

// The real publishing service over the store and `registry`.
std::shared_ptr<PublishingService> makePublishing(ChannelRegistry registry, const PersistenceContext &context,
    std::shared_ptr<TestClock> clock, Settings *settings, Settings *sharedKeys, NotificationCenter *center,
    std::shared_ptr<MemoryKeychainStore> keychain)
{
    // `clock` paces the passes while `context.date` tells the services what time it is, so a test
    // has to move the two together. `prompts` and `networkReturn` stay empty, which leaves the
    // clock to bring on the next pass.
    return std::make_shared<PublishingService>(PublishingEnvironment {
        .registry = std::move(registry),
        .outbox = OutboxPersistence::live(context),
        .persistence = RecognitionPersistence::live(context),
        .clock = std::move(clock),
        .date = context.date,
        .settings = settings,
        .sharedKeys = sharedKeys,
        .notificationCenter = center,
        .prompts = {},
        .errorHandler = std::make_shared<FailingErrorHandler>(),
        .keychain = std::move(keychain),
        .networkReturn = {},
    });
}

// A listen heard ten minutes ago, waiting in the outbox of the real ListenBrainz channel on a
// fake server, with the real store, registry and publishing service. Publishing passes run on
// one test clock; the web service's retries and look-up waits on another, which `pass()` moves
// whenever a request waits on it.
struct ListenBrainzRoad
{
    // How `pass()` tells a request in flight from a retry or look-up wait: a sleeper on `webClock`
    // with exactly this much left is a request's time-out. If the web service's time-out changed
    // and this did not, `pass()` would run the clock into the time-out instead of waiting for the
    // server's answer.
    static constexpr Duration kRequestTimeout = 20s;

    // The members are initialised in the order they stand: `now` starts from the store's date, and
    // `context` needs both the database and `now`. Being first, the store is also destroyed last.
    PersistenceFixture store;
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(store.now());
    // The init-capture copies the shared pointer, so the generator follows later changes of the
    // date without holding a pointer to this struct.
    PersistenceContext context
        = PersistenceContext::over(store.database, DateGenerator { [now = now] { return *now; } });
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<TestClock> webClock = std::make_shared<TestClock>();
    FakeHttpServer server;
    // A member rather than a local of the constructor, because the ListenBrainz channels are built
    // later, in `launch()`, and have to find this client and clock then, also on a second launch.
    DependencyScope web;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    ChannelInstanceID listenBrainzID { u"listenbrainz"_s };
    ListenEvent listen;
    // Null until `launch()`. It holds plain pointers to `settings`, `sharedKeys` and `center`, so
    // it stands after them and is destroyed before them.
    std::shared_ptr<PublishingService> publishing;

    ListenBrainzRoad()
    {
        web.set<ListenBrainzClient>(ListenBrainzClient::over(
            std::make_shared<ListenBrainzAPI>(server.baseUrl().toString(), webClock, nullptr, [] { return 0.0; })));
        web.set<WebServiceClock>(webClock);
        storeEntries(*keychain, ChannelKeychain(listenBrainzID, keychain).service(),
            { { u"userToken"_s, u"lb-token"_s }, { u"username"_s, u"rob"_s } });
        const ChannelInstance instance { listenBrainzID, ChannelType::listenbrainz, u"ListenBrainz"_s, true, {}, 0,
            *now };
        store.write([instance](SQLite::Database &db) { records::insert(db, instance); });
        // 600 seconds is twice the 300 that the recognition tests check as the least age at
        // delivery, so the listen is due in the very first pass and no test has to move the clock
        // for it.
        listen = store.addListen(store.addTrack(u"Harvest Moon"_s, u"Neil Young"_s), now->addSecs(-600));
        // No recognition service runs here, so the outbox entry that
        // `RecognitionWiring::publishing` would otherwise bring about is made by hand.
        waitForTask(OutboxPersistence::live(context).enqueueForInstances(listen.id, { listenBrainzID }));
    }

    // Also covers a test that returned early from a failed check with publishing still running.
    // The body runs before the members are destroyed, so the store, server and clocks are there
    // while the service stops.
    ~ListenBrainzRoad()
    {
        if (publishing)
            stopPublishing();
    }

    // What a launch does: the registry loaded over `over` and publishing started on it.
    void launch(const PersistenceContext &over)
    {
        const auto publications = ChannelPublicationPersistence::live(over);
        auto factory = std::make_shared<ChannelFactory>(
            QList<ChannelKindPointer> { std::make_shared<ListenBrainzChannelKind>(settings.get()) },
            ChannelFactory::Sources { keychain, settings.get(), publications });
        // On a second launch this assignment lets go of the earlier service, which must have been
        // through `stopPublishing()` by then, or two services would work on one outbox.
        publishing = makePublishing(loadedRegistry(over, factory, settings.get(), now), over, clock, settings.get(),
            sharedKeys.get(), center.get(), keychain);
        publishing->start();
    }

    // Stops the service in the order it needs: ask it to stop, let the grace pass, run what that
    // woke, then wait. The test clock stands still unless advanced, so with a request held by the
    // server the wait for the end could not finish without the advance.
    void stopPublishing()
    {
        publishing->stop();
        // What is still under way then is cut short once the stop's grace has passed.
        clock->advance(PublishingService::stopGrace);
        TestClock::drainPostedWork();
        waitForTask(publishing->waitUntilStopped());
        waitForTask(waitUntilIdle());
    }

    // Lets the pass under way (or, with `by`, the next one) run to its end.
    void pass(Duration by = 0s)
    {
        // Read before the clock moves, so a pass that ends quickly is still seen as a new one.
        // Without `by`, a pass must still be under way at the call: if it has already ended, the
        // counter does not rise and the check at the end fails.
        const int passes = publishing->completedPasses();
        if (by > 0s) {
            *now = now->addMSecs(by.count());
            clock->advance(by);
        }
        // Bounds a pass to 50 waits of the web service, so that endless retries end in a failed
        // check rather than a hang. Each turn of the loop gives the real server and the store's
        // thread up to ten seconds.
        for (int waits = 0; waits < 50; ++waits) {
            const bool waiting = QTest::qWaitFor(
                [&] {
                    // Stops waiting when the pass is over or when a single sleeper is left that is
                    // no request time-out. The time-out can be told by its remaining time because
                    // `webClock` stands still while a request is out: 20 s left means the answer
                    // is still to come. A retry wait of exactly 20 s would look the same and would
                    // not be skipped.
                    return publishing->completedPasses() > passes
                        || (webClock->sleeperCount() == 1
                            && *webClock->nextDeadline() - webClock->now() != kRequestTimeout);
                },
                10000);
            if (!waiting || publishing->completedPasses() > passes)
                break;
            // Moves exactly to the deadline: with the clock at 3 s and a retry due at 5 s it
            // advances by 2 s. A larger step could run into the time-out of the request that
            // follows.
            webClock->advance(*webClock->nextDeadline() - webClock->now());
        }
        // Inside a helper a failed QVERIFY returns from the helper only; the test function carries
        // on, marked as failed.
        QVERIFY(publishing->completedPasses() > passes);
    }

    // Counts requests as the server received them, whatever it answered, so failed attempts are
    // included. The filter is needed because playing-now announcements are posted to the same
    // path.
    QList<RecordedRequest> singleSubmissions() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : server.requestsTo("POST", "/1/submit-listens")) {
            if (jsonObject(request.body).value(u"listen_type"_s).toString() == u"single")
                found << request;
        }
        return found;
    }

    QString outbox() { return outboxStatus(store); }

    // The failures counted against the one outbox entry, which is not the number of requests sent:
    // the outage test expects 0 here after at least four submissions.
    int attempts() { return count(store, "SELECT attempts FROM channel_outbox"); }

    // What the look-up after a submission gets: one listen with the song's names and the given
    // time. Its `recording_msid` is the value the tests later expect as the publication's external
    // ID, so the two must stay the same.
    static FakeAnswer ingested(qint64 listenedAt)
    {
        const QJsonObject item { { u"listened_at"_s, listenedAt }, { u"recording_msid"_s, u"msid-1"_s },
            { u"track_metadata"_s,
                QJsonObject { { u"track_name"_s, u"Harvest Moon"_s }, { u"artist_name"_s, u"Neil Young"_s } } } };
        return FakeAnswer::json(
            QJsonDocument(QJsonObject { { u"payload"_s, QJsonObject { { u"listens"_s, QJsonArray { item } } } } })
                .toJson(QJsonDocument::Compact));
    }
};

} // namespace

// The first two tests drive the whole road from scripted recognition matches; the last two start
// from a listen already waiting in the outbox. Time passes on test clocks, while the store and the
// fake server answer in real time, hence the mix of clock ticks and QTRY checks.
class RoadOfOneSongTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two matches ten seconds apart make one listen, a repeat a minute later makes none, and the
    // listen reaches the channel once it is old enough. The fake channel records its calls, so
    // announcing and delivering can be counted apart.
    void aSongHeardTwiceReachesItsChannel()
    {
        PersistenceFixture store;
        auto now = std::make_shared<QDateTime>(store.now());
        const PersistenceContext context
            = PersistenceContext::over(store.database, DateGenerator { [now] { return *now; } }, UUIDGenerator::live());

        // Time: one clock for the recognition pauses and the publishing passes, another for the
        // attempts' time-outs, and the date both services and the store read.
        auto clock = std::make_shared<TestClock>();
        // Not advanced in this test, so no recognition attempt runs into its time-out, however
        // long the store takes in real time.
        auto timeoutClock = std::make_shared<TestClock>();
        const auto tick = [&](Duration by) {
            *now = now->addMSecs(by.count());
            // The date is moved first, so whatever this advance wakes already reads the new time.
            // The other way round, a pass could judge the age of a listen by the old date.
            clock->advance(by);
        };

        auto center = std::make_shared<NotificationCenter>();
        // The two services are handed this center directly; code that is handed none finds it as
        // the default. It is taken back at the end of the test, since the center belongs to this
        // test.
        NotificationCenter::setDefaultCenter(center);
        QList<Notification> notifications;
        std::vector<NotificationObservation> observations;
        for (const QString &name : { NotificationName::trackRecognized(), NotificationName::trackPublished(),
                 NotificationName::channelPublicationStored() }) {
            // The callback writes to `notifications` by reference, which is why the list is
            // declared before the observations and outlives them.
            observations.push_back(center->observe(name, [&](const Notification &n) { notifications << n; }));
        }
        const auto named = [&](const QString &name) {
            QList<Notification> found;
            for (const Notification &n : notifications) {
                if (n.name == name)
                    found << n;
            }
            return found;
        };

        auto settings = Settings::createInMemory();
        auto sharedKeys = Settings::createInMemory();
        auto keychain = std::make_shared<MemoryKeychainStore>();
        const auto publications = ChannelPublicationPersistence::live(context);

        // The fake Last.fm channel stores its publication the way a real channel does.
        auto behaviour = std::make_shared<FakeChannelBehaviour>();
        // A plain lambda that passes on a task made elsewhere, so it has no coroutine frame of its
        // own that would read the captured `publications` after a suspension. Only "write" leaves
        // a publication; the other operations succeed without a trace in the store.
        behaviour->answer = [publications](QString operation, ChannelInstanceID instanceID, TrackWithContext track,
                                CancellationToken) -> QCoro::Task<void> {
            if (operation == u"write")
                return publications.store(track.listen.id, instanceID, u"scrobble-1"_s, std::nullopt);
            return succeed();
        };
        auto factory = std::make_shared<ChannelFactory>(
            QList<ChannelKindPointer> { std::make_shared<FakeChannelKind>(ChannelType::lastfm, behaviour) },
            ChannelFactory::Sources { keychain, settings.get(), publications });
        const ChannelInstance lastfm { ChannelInstanceID(u"lastfm"_s), ChannelType::lastfm, u"Last.fm"_s, true, {}, 0,
            *now };
        store.write([lastfm](SQLite::Database &db) { records::insert(db, lastfm); });

        // Has to come after the Last.fm row is written, because loading reads the rows that are
        // there at that moment.
        ChannelRegistry registry = loadedRegistry(context, factory, settings.get(), now);

        auto publishing
            = makePublishing(registry, context, clock, settings.get(), sharedKeys.get(), center.get(), keychain);

        ScriptedRecognitionSessions sessions;
        QStringList baseline;
        // Declared outside the block that builds it, since the service outlives the dependency
        // scope, and after `sessions` and `baseline`, which it uses through references.
        std::unique_ptr<MusicRecognitionService> recognition;
        {
            // In force only while the service is constructed; the block ends before the first
            // recognition starts. A dependency the service looked up later would not be found in
            // this scope.
            DependencyScope scope;
            scope.set<MusicRecognitionSessionProviderKey>(sessions.provider());
            scope.set<RecognitionTimeoutClockKey>(timeoutClock);
            scope.set<ShazamdRecoveryKey>({ .recover = [] { return true; } });
            scope.set<MicrophonePermissionCheckerKey>(
                { .authorizationStatus = [] { return MicrophoneAuthorizationStatus::authorized; } });
            scope.set<MusicKitAuthorizationCheckerKey>(
                { .currentStatus = [] { return MusicKitAuthorizationStatus::authorized; } });
            // With microphone and MusicKit both reported as authorized there is no reason to send
            // the user to the settings, so a request for the window fails the test.
            scope.set<RecognitionWindowOpener>({ .showSettings = [] { QFAIL("the settings window was asked for"); } });
            scope.set<RecognitionPersistence>(RecognitionPersistence::live(context));
            // The real wiring is used here rather than fakes: announcements go through the
            // registry's channels, and saved listens go to the publishing service built above.
            scope.set<RecognitionChannelRegistry>(RecognitionWiring::channels(registry));
            scope.set<RecognitionPublishing>(RecognitionWiring::publishing(publishing));
            // Records the calls in one list, the track ID for an enqueue and a fixed word for the
            // request to process, so that a second save of the song would show up as extra
            // entries.
            scope.set<RecognitionBaselineQueue>({
                .enqueue = [&](QUuid trackID, BaselineEnrichmentPriority) { baseline << uuidString(trackID); },
                .ensureProcessing = [&] { baseline << u"ensureProcessing"_s; },
            });
            recognition = std::make_unique<MusicRecognitionService>(MusicRecognitionService::Environment {
                .clock = clock,
                .date = DateGenerator { [now] { return *now; } },
                .uuid = UUIDGenerator::incrementing(),
                .settings = settings.get(),
                .sharedKeys = sharedKeys.get(),
                .errorHandler = std::make_shared<FailingErrorHandler>(),
                .notificationCenter = center.get(),
            });
        }

        // Heard twice, ten seconds apart: saved once, with one listen.
        sessions.answer(SessionResult::match({ song() }));
        // Scripted before the start because the first attempt begins as soon as the service runs.
        // One answer serves the attempt at 0 s, the other the confirming attempt at 10 s.
        sessions.answer(SessionResult::match({ song() }));
        publishing->start();
        recognition->start();
        TestClock::drainPostedWork();
        // After the first match alone nothing may be saved: the song still has to be confirmed by
        // a second match.
        QCOMPARE(count(store, "SELECT COUNT(*) FROM listens"), 0);
        tick(10s);
        // The store works on its own thread: wait for its answers, not for the clocks.
        QTRY_COMPARE(named(NotificationName::trackRecognized()).size(), 1);
        QCOMPARE(count(store, "SELECT COUNT(*) FROM tracks WHERE shazam_id = 'audd:1234'"), 1);
        QCOMPARE(count(store, "SELECT COUNT(*) FROM listens"), 1);
        // Kept for the checks further down: the notifications carry the listen's ID, not the
        // track's, and the publication is fetched by it.
        const QUuid listenID = store.read([](SQLite::Database &db) {
            return StoredForm::readUuid(StoredForm::columnValue(db.execAndGet("SELECT id FROM listens")));
        });

        // Now playing reached the channel; the listen waits in the outbox; it was announced.
        QTRY_COMPARE(behaviour->instancesCalled(u"updateNowPlaying"_s), QList<ChannelInstanceID> { lastfm.instanceID });
        // The listen is already in the outbox but too young to be delivered, so the channel has
        // been told what is playing and nothing more.
        QCOMPARE(behaviour->count(u"write"_s), 0);
        QCOMPARE(outboxStatus(store), u"lastfm:pending"_s);
        QCOMPARE(named(NotificationName::trackRecognized()).size(), 1);
        QCOMPARE(named(NotificationName::trackRecognized())[0].object.value<QUuid>(), listenID);
        // One saved track leaves two entries, which fits one enqueue and one request to process.
        // The check looks at the number only, not at the order.
        QCOMPARE(baseline.size(), 2);

        // Heard again a minute later, twice: still the song last saved, so nothing is saved.
        sessions.answer(SessionResult::match({ song() }));
        sessions.answer(SessionResult::match({ song() }));
        tick(60s);
        QTRY_COMPARE(sessions.count(ScriptedRecognitionSessions::Call::result), 3);
        // The count of results alone does not show that the service has dealt with the match.
        // Waiting for the confirming delay makes sure the next tick of 10 s meets the short pause
        // and not the one before it.
        QTRY_COMPARE(recognition->currentDelay(), MusicRecognitionService::confirmingDelay);
        tick(10s);
        QTRY_COMPARE(sessions.count(ScriptedRecognitionSessions::Call::result), 4);
        // The second match closes the confirmation, and the pause returns to its normal length.
        // From here on it is certain that the repeat has been handled, so the counts below cannot
        // be checked too early.
        QTRY_VERIFY(recognition->confirmationState().isIdle());
        QTRY_COMPARE(recognition->currentDelay(), MusicRecognitionService::normalDelay);
        QCOMPARE(count(store, "SELECT COUNT(*) FROM listens"), 1);
        QCOMPARE(named(NotificationName::trackRecognized()).size(), 1);
        QCOMPARE(behaviour->count(u"updateNowPlaying"_s), 1);

        // Passes every minute; the listen is delivered once it is older than the publish delay.
        const QDateTime heardAt = store.now().addSecs(10);
        // The ten-minute bound ends the loop when the channel is never written to; the checks
        // after it then fail instead of the test running on.
        while (behaviour->count(u"write"_s) == 0 && clock->now() < 10min) {
            // Each tick waits for its own pass before the next one. Otherwise several minutes
            // could go by while the store's thread is busy, and the delivery would seem to come
            // later than it did.
            const int passes = publishing->completedPasses();
            tick(60s);
            QTRY_VERIFY(publishing->completedPasses() > passes);
        }
        // The listen was saved at 10 s, and the clock stood at 80 s before the loop, which goes on
        // to 140, 200, 260 and 320 s. At 260 s the listen is 250 s old and this check would fail;
        // at 320 s it is 310 s old and the check holds. A delivery before the delay is caught
        // here.
        QVERIFY(now->addSecs(-300) >= heardAt);
        QTRY_COMPARE(named(NotificationName::trackPublished()).size(), 1);
        QCOMPARE(behaviour->instancesCalled(u"write"_s), QList<ChannelInstanceID> { lastfm.instanceID });
        QCOMPARE(outboxStatus(store), u"lastfm:completed"_s);
        // The row was stored by the fake channel's own "write" answer, so finding it under this
        // listen and instance shows that the channel was given the right ones.
        const auto publication = waitForTask(publications.fetch(listenID, lastfm.instanceID));
        QVERIFY(publication);
        QCOMPARE(publication->externalID, std::optional<QString>(u"scrobble-1"_s));
        QCOMPARE(named(NotificationName::channelPublicationStored()).size(), 1);
        QCOMPARE(named(NotificationName::trackPublished()).size(), 1);
        QCOMPARE(named(NotificationName::trackPublished())[0].object.value<QUuid>(), listenID);

        // Recognition stops first, so no new listen is handed over while publishing winds down.
        // Nothing is in flight here, so unlike `stopPublishing()` no grace has to be passed. The
        // service is then destroyed before the default center is taken back.
        recognition->stop();
        publishing->stop();
        TestClock::drainPostedWork();
        waitForTask(publishing->waitUntilStopped());
        waitForTask(waitUntilIdle());
        recognition.reset();
        NotificationCenter::setDefaultCenter(nullptr);
    }
    // The same road with real HTTP: the channel builds its requests itself, and the fake server's
    // record shows what went out. The checks look at the requests where the first test looked at
    // the fake channel's calls.
    void aSongHeardTwiceReachesTheRealListenBrainzChannel()
    {
        PersistenceFixture store;
        auto now = std::make_shared<QDateTime>(store.now());
        const PersistenceContext context
            = PersistenceContext::over(store.database, DateGenerator { [now] { return *now; } }, UUIDGenerator::live());
        auto clock = std::make_shared<TestClock>();
        auto timeoutClock = std::make_shared<TestClock>();
        // The web service waits on a clock of its own that never moves, so no request times out.
        auto webClock = std::make_shared<TestClock>();
        const auto tick = [&](Duration by) {
            *now = now->addMSecs(by.count());
            clock->advance(by);
        };

        auto center = std::make_shared<NotificationCenter>();
        NotificationCenter::setDefaultCenter(center);
        int published = 0;
        const NotificationObservation observation
            = center->observe(NotificationName::trackPublished(), [&](const Notification &) { ++published; });

        // `tick` moves a copy of the store's date, so this is the start plus the 10 s at which the
        // second match confirms the song. The served listen and the expected submission both use
        // this time, so the first tick and this value belong together.
        const QDateTime heardAt = store.now().addSecs(10);
        const qint64 listenedAt = heardAt.toSecsSinceEpoch();
        FakeHttpServer server;
        // Playing-now and single submissions are both posted here and get the same answer;
        // `submissions` tells them apart by the `listen_type` in the body.
        server.route("POST", "/1/submit-listens").answerByDefault(FakeAnswer::json(R"({"status":"ok"})"));
        const QJsonObject ingested { { u"listened_at"_s, listenedAt }, { u"recording_msid"_s, u"msid-1"_s },
            { u"track_metadata"_s,
                QJsonObject { { u"track_name"_s, u"Harvest Moon"_s }, { u"artist_name"_s, u"Neil Young"_s } } } };
        // Served from the beginning, so the first look-up finds the listen. A look-up that had to
        // wait and ask again would hang, because `webClock` does not move in this test.
        server.route("GET", "/1/user/rob/listens")
            .answerByDefault(FakeAnswer::json(QJsonDocument(
                QJsonObject { { u"payload"_s, QJsonObject { { u"listens"_s, QJsonArray { ingested } } } } })
                                                  .toJson(QJsonDocument::Compact)));
        const auto submissions = [&server](const QString &listenType) {
            QList<RecordedRequest> found;
            for (const RecordedRequest &request : server.requests()) {
                if (request.method == "POST" && request.path() == "/1/submit-listens"
                    && jsonObject(request.body).value(u"listen_type"_s).toString() == listenType)
                    found << request;
            }
            return found;
        };

        // The channel is built with the client the scope holds: the API on the fake server.
        DependencyScope web;
        // Set before the registry loads and kept until the test ends, so that the channel is built
        // on the fake server whenever the registry builds it.
        web.set<ListenBrainzClient>(ListenBrainzClient::over(
            std::make_shared<ListenBrainzAPI>(server.baseUrl().toString(), webClock, nullptr, [] { return 0.0; })));
        web.set<WebServiceClock>(webClock);

        auto settings = Settings::createInMemory();
        auto sharedKeys = Settings::createInMemory();
        auto keychain = std::make_shared<MemoryKeychainStore>();
        const ChannelInstanceID listenBrainzID(u"listenbrainz"_s);
        // Both entries are checked indirectly: the token has to come back in the Authorization
        // header, and the user name is part of the path the listens are served under.
        storeEntries(*keychain, ChannelKeychain(listenBrainzID, keychain).service(),
            { { u"userToken"_s, u"lb-token"_s }, { u"username"_s, u"rob"_s } });
        const auto publications = ChannelPublicationPersistence::live(context);
        auto factory = std::make_shared<ChannelFactory>(
            QList<ChannelKindPointer> { std::make_shared<ListenBrainzChannelKind>(settings.get()) },
            ChannelFactory::Sources { keychain, settings.get(), publications });
        const ChannelInstance listenBrainz { listenBrainzID, ChannelType::listenbrainz, u"ListenBrainz"_s, true, {}, 0,
            *now };
        store.write([listenBrainz](SQLite::Database &db) { records::insert(db, listenBrainz); });

        ChannelRegistry registry = loadedRegistry(context, factory, settings.get(), now);

        auto publishing
            = makePublishing(registry, context, clock, settings.get(), sharedKeys.get(), center.get(), keychain);

        ScriptedRecognitionSessions sessions;
        std::unique_ptr<MusicRecognitionService> recognition;
        {
            // A second scope inside the lifetime of `web`; it ends with the block, while the
            // client and clock set in `web` stay in force for the channel.
            DependencyScope scope;
            scope.set<MusicRecognitionSessionProviderKey>(sessions.provider());
            scope.set<RecognitionTimeoutClockKey>(timeoutClock);
            scope.set<ShazamdRecoveryKey>({ .recover = [] { return true; } });
            scope.set<MicrophonePermissionCheckerKey>(
                { .authorizationStatus = [] { return MicrophoneAuthorizationStatus::authorized; } });
            scope.set<MusicKitAuthorizationCheckerKey>(
                { .currentStatus = [] { return MusicKitAuthorizationStatus::authorized; } });
            scope.set<RecognitionWindowOpener>({ .showSettings = [] { QFAIL("the settings window was asked for"); } });
            scope.set<RecognitionPersistence>(RecognitionPersistence::live(context));
            scope.set<RecognitionChannelRegistry>(RecognitionWiring::channels(registry));
            scope.set<RecognitionPublishing>(RecognitionWiring::publishing(publishing));
            scope.set<RecognitionBaselineQueue>({
                .enqueue = [](QUuid, BaselineEnrichmentPriority) {},
                .ensureProcessing = [] {},
            });
            recognition = std::make_unique<MusicRecognitionService>(MusicRecognitionService::Environment {
                .clock = clock,
                .date = DateGenerator { [now] { return *now; } },
                .uuid = UUIDGenerator::incrementing(),
                .settings = settings.get(),
                .sharedKeys = sharedKeys.get(),
                .errorHandler = std::make_shared<FailingErrorHandler>(),
                .notificationCenter = center.get(),
            });
        }

        // Heard twice, ten seconds apart: saved once; playing now goes out, the listen waits.
        sessions.answer(SessionResult::match({ song() }));
        sessions.answer(SessionResult::match({ song() }));
        publishing->start();
        recognition->start();
        TestClock::drainPostedWork();
        tick(10s);
        // Waits for the request rather than the notification. The listen is counted right after
        // without waiting, so it has to be saved before playing now is announced.
        QTRY_COMPARE(submissions(u"playing_now"_s).size(), 1);
        QCOMPARE(count(store, "SELECT COUNT(*) FROM listens"), 1);
        const QUuid listenID = store.read([](SQLite::Database &db) {
            return StoredForm::readUuid(StoredForm::columnValue(db.execAndGet("SELECT id FROM listens")));
        });
        QCOMPARE(submissions(u"single"_s).size(), 0);
        QCOMPARE(outboxStatus(store), u"listenbrainz:pending"_s);

        // Heard again a minute later, twice: nothing new is saved or sent.
        sessions.answer(SessionResult::match({ song() }));
        sessions.answer(SessionResult::match({ song() }));
        tick(60s);
        QTRY_COMPARE(sessions.count(ScriptedRecognitionSessions::Call::result), 3);
        // Waits until the third match has been handled before the clock moves, so that the 10 s
        // tick meets the confirming pause.
        QTRY_COMPARE(recognition->currentDelay(), MusicRecognitionService::confirmingDelay);
        tick(10s);
        QTRY_COMPARE(sessions.count(ScriptedRecognitionSessions::Call::result), 4);
        QTRY_VERIFY(recognition->confirmationState().isIdle());
        QCOMPARE(count(store, "SELECT COUNT(*) FROM listens"), 1);

        // Passes every minute until the listen is older than the publish delay; then one submission.
        while (submissions(u"single"_s).isEmpty() && clock->now() < 10min) {
            const int passes = publishing->completedPasses();
            tick(60s);
            QTRY_VERIFY(publishing->completedPasses() > passes);
        }
        // The same sums as with the fake channel: saved at 10 s, passes at 140, 200, 260 and 320
        // s, and 320 is the first of them at which the listen is at least 300 s old.
        QVERIFY(now->addSecs(-300) >= heardAt);
        QTRY_COMPARE(published, 1);
        QCOMPARE(outboxStatus(store), u"listenbrainz:completed"_s);
        // Read without a retry, so the publication must already be stored when `trackPublished` is
        // posted. Its external ID comes from the served listen.
        const auto publication = waitForTask(publications.fetch(listenID, listenBrainzID));
        QVERIFY(publication);
        QCOMPARE(publication->externalID, std::optional<QString>(u"msid-1"_s));

        const QList<RecordedRequest> nowPlaying = submissions(u"playing_now"_s);
        const QList<RecordedRequest> singles = submissions(u"single"_s);
        QCOMPARE(nowPlaying.size(), 1);
        QCOMPARE(singles.size(), 1);
        QCOMPARE(jsonObject(nowPlaying.first().body), listenBrainzSubmission(u"playing_now"_s, std::nullopt));
        // Compares the whole body, time included, which also shows that the listen is sent with
        // the moment it was recognized and not with the time of the delivery, some five minutes
        // later.
        QCOMPARE(jsonObject(singles.first().body), listenBrainzSubmission(u"single"_s, listenedAt));
        QCOMPARE(nowPlaying.first().header("Authorization"), QByteArray("Token lb-token"));
        QCOMPARE(singles.first().header("Authorization"), QByteArray("Token lb-token"));
        // Counts POSTs to any path and of any kind. The filters above would miss one with an
        // unexpected `listen_type` or address; a total of two leaves room for just the
        // announcement and the listen.
        int posts = 0;
        for (const RecordedRequest &request : server.requests())
            posts += request.method == "POST" ? 1 : 0;
        QCOMPARE(posts, 2);

        recognition->stop();
        publishing->stop();
        TestClock::drainPostedWork();
        waitForTask(publishing->waitUntilStopped());
        waitForTask(waitUntilIdle());
        recognition.reset();
        NotificationCenter::setDefaultCenter(nullptr);
    }

    // Shows that the outbox entry is completed on the accepted submission and not on the look-up
    // that follows. If it were completed only after the look-up, a program ended in between would
    // send the listen a second time at its next start.
    void theDeliveryIsRecordedBeforeTheLookUpAndARestartDoesNotSendItAgain()
    {
        ListenBrainzRoad road;
        road.server.route("POST", "/1/submit-listens").answerByDefault(FakeAnswer::json(R"({"status":"ok"})"));
        FakeAnswer lookUp = ListenBrainzRoad::ingested(road.listen.recognizedAt.toSecsSinceEpoch());
        // The server takes the request but keeps the answer back until `release()`, which freezes
        // the delivery between the submission and the end of the look-up.
        lookUp.held = true;
        road.server.route("GET", "/1/user/rob/listens").answerByDefault(lookUp);
        road.launch(road.context);

        // The first pass submits; while ListenBrainz has not answered the look-up, the entry is done.
        QTRY_COMPARE(road.server.heldCount(), 1);
        QCOMPARE(road.singleSubmissions().size(), 1);
        // Read while the look-up is still held, so the completion cannot have come from its
        // answer.
        QCOMPARE(road.outbox(), u"listenbrainz:completed"_s);

        // The program ends during the look-up and starts again on the same file.
        road.stopPublishing();
        // Opens the database file anew rather than reusing the store's connection, so the second
        // run sees just what the first one left on disk. The date generator is shared, so time
        // goes on from where it was.
        const auto reopened = waitForTask(TrackDatabase::open(TrackDatabase::defaultPath()));
        const PersistenceContext again
            = PersistenceContext::over(reopened, DateGenerator { [now = road.now] { return *now; } });
        road.launch(again);
        // Nothing is due, so the new run's first pass may be over before we look.
        QTRY_VERIFY(road.publishing->completedPasses() >= 1);
        // One more pass a minute later, to show that the entry is not merely waiting for its next
        // turn.
        road.pass(60s);
        // The server has been the same throughout, so this count covers both runs: one submission
        // before the restart and none after it.
        QCOMPARE(road.singleSubmissions().size(), 1);
        QCOMPARE(road.outbox(), u"listenbrainz:completed"_s);
        QCOMPARE(road.attempts(), 0);
        road.server.release();
    }

    // A failing service must not cost the listen: the entry stays pending with no attempt counted
    // while the server answers 500, and goes out once when the server recovers.
    void aListenOutlivesAnOutageAnsweredWith500()
    {
        ListenBrainzRoad road;
        bool outage = true;
        bool taken = false;
        road.server.route("POST", "/1/submit-listens").handle([&outage, &taken](const RecordedRequest &) {
            // Becomes true with the first submission that arrives after the outage and stays so.
            // During the outage it is `false || !true`, thus false; afterwards `false || !false`,
            // thus true.
            taken = taken || !outage;
            return outage ? FakeAnswer::text("Internal Server Error", 500) : FakeAnswer::json(R"({"status":"ok"})");
        });
        // The listens served are those taken: none while the service failed.
        const FakeAnswer ingested = ListenBrainzRoad::ingested(road.listen.recognizedAt.toSecsSinceEpoch());
        // Follows what was really accepted. Serving the listen during the outage would make it
        // look delivered to a channel that looks it up, although no submission had succeeded.
        road.server.route("GET", "/1/user/rob/listens").handle([&taken, ingested](const RecordedRequest &) {
            return taken ? ingested : FakeAnswer::json(R"({"payload":{"count":0,"listens":[],"user_id":"rob"}})");
        });
        road.launch(road.context);

        // Ten minutes of 500s: each attempt (after its own retries) backs off, none is counted.
        road.pass();
        // Ten further passes of a minute each. `pass()` also skips the web service's own retry
        // waits within them, so the test does not sit through these in real time.
        for (int minute = 1; minute <= 10; ++minute)
            road.pass(60s);
        QCOMPARE(road.outbox(), u"listenbrainz:pending"_s);
        QCOMPARE(road.attempts(), 0);
        // Guards against a pass that merely did nothing: a pending entry with 0 attempts would
        // look the same if the listen had not been tried at all. Retries within one attempt count
        // here too.
        QVERIFY(road.singleSubmissions().size() >= 4);

        // The service is back: the listen goes through once its back-off has passed, and only once.
        outage = false;
        // Taken between two passes, when no delivery is under way, so the number does not change
        // before the next pass begins.
        const qsizetype sentInOutage = road.singleSubmissions().size();
        // Ten more minutes rather than one, since the back-off of the last failure may still have
        // several passes to run.
        for (int minute = 11; minute <= 20; ++minute)
            road.pass(60s);
        QCOMPARE(road.outbox(), u"listenbrainz:completed"_s);
        QCOMPARE(road.attempts(), 0);
        // Exactly one more over all ten passes: the first accepted submission ended the matter,
        // and the passes after it sent nothing.
        QCOMPARE(road.singleSubmissions().size(), sentInOutage + 1);
        const auto publication
            = waitForTask(ChannelPublicationPersistence::live(road.context).fetch(road.listen.id, road.listenBrainzID));
        // The look-up after the accepted submission found the listen the server now serves, so the
        // ID was recorded in spite of the failures before.
        QVERIFY(publication);
        QCOMPARE(publication->externalID, std::optional<QString>(u"msid-1"_s));
    }
};

TUNESTEAD_TEST(RoadOfOneSongTest)
#include "road_of_one_song_test.moc"
