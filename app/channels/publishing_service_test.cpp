/*
 * Exercises PublishingService end to end against a real outbox database, with fake channels, a
 * hand-moved clock, an in-memory keychain and a network signal the test fires itself. init()
 * builds these parts and the service; a test then files listens in the outbox, scripts what a
 * write does through m_behaviour, starts the service and moves time with nextPass(). Results are
 * read back from the channel_outbox table, the recorded channel calls and the trackPublished
 * notifications. Date and clock are separate, so tests can set one without the other. cleanup()
 * has to stop the service and let its tasks end before the store goes.
 */
#include "app/channels/channel_error.h"
#include "app/channels/fake_channels.h"
#include "app/channels/publishing_service.h"
#include "app/persistence/services/persistence_fixture.h"
#include "basics/diagnosing/diagnostics_log_capture.h"
#include "basics/error_tracking/error_handler.h"
#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/http/http_error.h"
#include "kit/keychain/keychain_error.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/test_metatypes.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

#include <functional>
#include <stdexcept>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A failure that carries a prompt for the user. userPromptsComeOncePerPassAndInstance expects this
// kind to post a notification and also bring up the main window.
class NoFolderError : public ChannelError
{
public:
    NoFolderError()
        : ChannelError(u"No export folder selected"_s)
    {
    }
    std::optional<PublishingPrompt> publishingPrompt() const override
    {
        return PublishingPrompt { PublishingPrompt::Kind::exportFolder, {} };
    }
};

// A failure whose prompt carries the workflow's name. Its own message reads "Workflow not found:
// Log it", while the prompt test expects "Workflow 'Log it' not found" in the outbox, so the
// recorded text is made from the prompt and not from the exception's message.
class WorkflowMissingError : public ChannelError
{
public:
    // The base class is built before m_name, so the message has already copied the name when the
    // move empties it.
    explicit WorkflowMissingError(QString name)
        : ChannelError(u"Workflow not found: "_s + name)
        , m_name(std::move(name))
    {
    }
    std::optional<PublishingPrompt> publishingPrompt() const override
    {
        return PublishingPrompt { PublishingPrompt::Kind::workflowNotFound, m_name };
    }

private:
    QString m_name;
};

// What a channel throws when the keyring answered with none of its credentials.
class NoCredentialsError : public ChannelError
{
public:
    NoCredentialsError()
        : ChannelError(u"Not authenticated with ListenBrainz"_s, u"notAuthenticated"_s)
    {
        // Makes the failure one that waits instead of counting. With it an entry still has 0
        // attempts after thirteen passes; a plain ChannelError ends its entry at the third.
        setAwaitsSetUp();
    }
};

// Keeps the metadata of each reported error so that tests can tell a report from a failure that is
// merely recorded in the outbox. The exception itself is dropped.
struct RecordingErrorHandler : ErrorHandler
{
    // handle() is const in the interface, so the list has to be mutable to be appended to there.
    mutable QList<QVariantMap> contexts;
    void handle(const std::exception &, const QVariantMap &metadata) const override { contexts.append(metadata); }
};

/// The in-memory keychain, told by the test that the keyring changed (unlocked, come back).
class ChangingKeychainStore : public MemoryKeychainStore
{
public:
    void announce() { announceChange(); }
    // While locked is set, status and error both speak of a locked keyring; otherwise the answers
    // are those of the in-memory store.
    KeychainStatus status() const override { return locked ? KeychainStatus::Unavailable : MemoryKeychainStore::status(); }
    std::optional<KeychainError> unavailableError() const override
    {
        if (locked)
            return KeychainError::locked(u"1 items stayed locked"_s, u"Passwords"_s);
        return MemoryKeychainStore::unavailableError();
    }
    // Changing this flag tells nobody. A test that unlocks the keyring has to call announce()
    // afterwards, or the service has no reason to look again.
    bool locked = false;
};

/// The network's return, announced when the test says so.
class AnnouncingNetwork : public NetworkReturn
{
public:
    void announce() { announceReturn(); }
};

using Raise = std::function<void()>;

// Turns a throwing function into a task that fails. Since raise() runs inside a coroutine body,
// the exception is stored in the task and comes out where the task is awaited, not where failWith
// is called. The co_return is what makes this a coroutine.
QCoro::Task<void> failWith(Raise raise)
{
    raise();
    co_return;
}

// Waits for `gate`; when the token fires first, ends as a cancelled request does.
QCoro::Task<void> waitFor(std::shared_ptr<ReadyLatch> gate, CancellationToken token)
{
    // False means the token fired before the gate opened. The cancelled transport error then
    // stands for a request that was aborted, which is how tests tell a cut-off write from an
    // answered one.
    const bool opened = co_await gate->wait(token);
    if (!opened)
        throw HttpError::transport(UrlErrorCode::cancelled, QUrl(u"https://api.example.org"_s));
}

QCoro::Task<void> succeed()
{
    co_return;
}

// A write the service never answers: after `after` on the clock it fails as a time-out does.
QCoro::Task<void> failLate(std::shared_ptr<Clock> clock, Duration after, CancellationToken token)
{
    // The time passes on the test clock, so nothing fails until the test advances it by `after`.
    // The pending sleep also shows up as a deadline, which eachRetryComesWhenItsBackOffEnds steps
    // to.
    co_await clock->sleep(after, token);
    throw HttpError::transport(UrlErrorCode::timedOut, QUrl(u"https://api.example.org"_s));
}

// Waits for `gate`, then fails as `raise` says.
QCoro::Task<void> failAfter(std::shared_ptr<ReadyLatch> gate, Raise raise)
{
    co_await gate->wait();
    raise();
}

// A follow-up that ends without error when publishing stops.
QCoro::Task<void> waitUntilOpenedOrStopped(std::shared_ptr<ReadyLatch> gate, CancellationToken token)
{
    co_await gate->wait(token);
}

// Stands in for the context query when m_databaseFails is set. The co_return after the throw is
// not reached, but without it the function would be no coroutine and would throw at the call
// instead of through its task.
QCoro::Task<std::optional<TrackWithContext>> unreadableContext()
{
    throw std::runtime_error("disk I/O error");
    co_return std::nullopt;
}

using Answer = std::function<QCoro::Task<void>(QString, ChannelInstanceID, TrackWithContext, CancellationToken)>;

// One row of channel_outbox as the tests compare it. The default values are what entry() gives
// back when there is no row, so an empty status means that the listen was never filed for that
// channel.
struct EntryState
{
    QString status;
    int attempts = 0;
    QString errorMessage;
};

} // namespace

// Qt Test calls init() and cleanup() around each test function and around each of its data rows,
// so a row starts with a new database, clock and service and takes nothing over from the row
// before.
class PublishingServiceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PersistenceFixture> m_store;
    std::shared_ptr<TestClock> m_clock;
    std::unique_ptr<Settings> m_settings;
    // A second settings store, apart from m_settings. The service writes the channel to select
    // into it when a missing export folder brings up the main window.
    std::unique_ptr<Settings> m_sharedKeys;
    std::unique_ptr<NotificationCenter> m_center;
    std::shared_ptr<FakeChannelBehaviour> m_behaviour;
    std::shared_ptr<RecordingErrorHandler> m_errors;
    std::shared_ptr<FakeChannelKind> m_kind;
    // Read again whenever the service asks the registry for its instances, so a test can enable,
    // drop or replace a channel between two passes without rebuilding the service.
    QList<ChannelPointer> m_enabled;
    // Listen ids in the order in which trackPublished was posted. An id can be in it twice when
    // the last two entries of a listen end together.
    QList<QUuid> m_published;
    NotificationObservation m_observation;
    QStringList m_prompts;
    int m_enqueueCalls = 0;
    // How many of the coming markCompleted calls are to fail. Each failure takes one off, so 1
    // makes the first call fail and lets the next one through.
    int m_markCompletedFailures = 0;
    // Looked at when a context is fetched, not when the environment is built, so it can be set
    // after init() has made the service.
    bool m_databaseFails = false;
    std::shared_ptr<PublishingService> m_service;
    std::shared_ptr<ChangingKeychainStore> m_keychain = std::make_shared<ChangingKeychainStore>();
    std::shared_ptr<AnnouncingNetwork> m_network = std::make_shared<AnnouncingNetwork>();

    // Builds a fake channel that shares m_behaviour and the current keychain. Entries are matched
    // by id, so a second channel made with the same id but another config takes over the rows
    // filed for the first.
    ChannelPointer channel(const QString &id, ChannelType type, TextMap config = {})
    {
        const ChannelInstance record { ChannelInstanceID(id), type, u"Channel "_s + id, true, std::move(config), 0,
            m_store->now() };
        return std::make_shared<FakeChannel>(
            record, m_behaviour, ChannelBuildContext { ChannelKeychain(record.instanceID, m_keychain), {}, nullptr });
    }

    // Assembles what the service runs on: the live persistence over the test's database, with
    // three functions wrapped to count calls or inject failures. Tests call it again to imitate a
    // restart, and the new service then finds the same database, settings, clock and keychain as
    // the one before.
    PublishingEnvironment environment()
    {
        ChannelRegistry registry = ChannelRegistry::testValue();
        registry.enabledInstances = [this] { return m_enabled; };
        OutboxPersistence outbox = OutboxPersistence::live(m_store->context);
        // The original function is copied out before the member is overwritten, because the
        // wrapper needs it to forward to.
        const auto enqueue = outbox.enqueueForInstances;
        outbox.enqueueForInstances = [this, enqueue](QUuid listenID, QList<ChannelInstanceID> ids) {
            ++m_enqueueCalls;
            return enqueue(listenID, std::move(ids));
        };
        const auto markCompleted = outbox.markCompleted;
        // Not a coroutine itself: it hands on the task of failWith or of the real function. A
        // failed mark therefore leaves the row as it was, since the real update is never begun.
        outbox.markCompleted = [this, markCompleted](QUuid entryID) -> QCoro::Task<void> {
            if (m_markCompletedFailures > 0) {
                --m_markCompletedFailures;
                return failWith([] { throw std::runtime_error("database is locked"); });
            }
            return markCompleted(entryID);
        };
        RecognitionPersistence persistence = RecognitionPersistence::live(m_store->context);
        const auto fetchListenContext = persistence.fetchListenContext;
        // With m_databaseFails set, the delivery fails before any channel is called, which is the
        // case aContextThatCannotBeBuiltCountsWithoutPublishing needs.
        persistence.fetchListenContext
            = [this, fetchListenContext](ListenEvent listen) -> QCoro::Task<std::optional<TrackWithContext>> {
            if (m_databaseFails)
                return unreadableContext();
            return fetchListenContext(std::move(listen));
        };
        return {
            .registry = registry,
            .outbox = outbox,
            .persistence = persistence,
            .clock = m_clock,
            .date = m_store->context.date,
            .settings = m_settings.get(),
            .sharedKeys = m_sharedKeys.get(),
            .notificationCenter = m_center.get(),
            .prompts = {
                .postUserNotification =
                    [this](QString title, QString body) {
                        // Title and body become one string, and showing the main window adds an
                        // entry of its own to the same list, so comparing m_prompts checks the
                        // order of the two as well as their text.
                        m_prompts.append(title + u" | "_s + body);
                        return succeed();
                    },
                .showMainWindow = [this] { m_prompts.append(u"main window"_s); },
            },
            .errorHandler = m_errors,
            .keychain = m_keychain,
            .networkReturn = m_network,
        };
    }

    // Saves a track and a listen of it, dated the given number of seconds before the store's date.
    // It files nothing in the outbox: that takes enqueue() below or the service's own enqueue.
    ListenEvent listenHeard(qint64 secondsAgo)
    {
        const Track track = m_store->addTrack();
        return m_store->addListen(track, m_store->now().addSecs(-secondsAgo));
    }

    // Writes the rows straight to the outbox, past the service. No eligibility check applies,
    // m_enqueueCalls stays as it is, and rows can be filed for a channel that is not enabled.
    void enqueue(const ListenEvent &listen, const QList<ChannelPointer> &channels)
    {
        QList<ChannelInstanceID> ids;
        for (const ChannelPointer &c : channels)
            ids.append(c->instanceID());
        waitForTask(OutboxPersistence::live(m_store->context).enqueueForInstances(listen.id, ids));
    }

    // Reads the row with plain SQL instead of the persistence layer, so the checks do not lean on
    // the code under test. When no row matches, the default EntryState comes back.
    EntryState entry(const ListenEvent &listen, const ChannelPointer &target)
    {
        const QUuid listenID = listen.id;
        const QString instanceID = target->instanceID().rawValue;
        return m_store->read([listenID, instanceID](SQLite::Database &db) {
            SQLite::Statement statement(db,
                "SELECT status, attempts, error_message FROM channel_outbox WHERE listen_id = ? AND channel_id = ?");
            records::bindAll(statement, { listenID, instanceID });
            EntryState state;
            if (statement.executeStep()) {
                state.status = QString::fromStdString(statement.getColumn(0).getString());
                state.attempts = statement.getColumn(1).getInt();
                state.errorMessage = QString::fromStdString(statement.getColumn(2).getString());
            }
            return state;
        });
    }

    int entryCount()
    {
        return m_store->read(
            [](SQLite::Database &db) { return db.execAndGet("SELECT COUNT(*) FROM channel_outbox").getInt(); });
    }

    // Lets the database thread and the event loop work until `done` holds.
    bool settle(const std::function<bool()> &done) { return QTest::qWaitFor(done, 10000); }

    // Expects a service that has not run yet, as the wait is for a count of exactly one pass;
    // tests that imitate a restart build a new service first. The helper returns void because
    // QVERIFY contains a bare return.
    void startAndFinishPass()
    {
        m_service->start();
        QVERIFY(settle([this] { return m_service->completedPasses() == 1; }));
    }

    // Moves the clock and the date together, then waits for the pass the move began.
    void nextPass(Duration by = PublishingService::pollingInterval)
    {
        // Taken before the clock moves, because the pass can begin, and even end, as soon as it
        // does.
        const int passes = m_service->completedPasses();
        // The date goes first: advancing the clock wakes the service's loop, and the pass it
        // starts should find the new date, not the old one.
        m_store->setNow(m_store->now().addMSecs(by.count()));
        m_clock->advance(by);
        // Any higher count will do, since a pass may bring on another one, as when a delivery
        // shows that the network is back.
        QVERIFY(settle([this, passes] { return m_service->completedPasses() > passes; }));
    }

    // Decides what the next writes do. An empty answer makes them succeed, so setAnswer({}) stands
    // for a service that works again.
    void setAnswer(Answer answer) { m_behaviour->answer = std::move(answer); }

    // Two due listens of one instance; the service is started and the first write waits for `gate`.
    struct HeldDelivery
    {
        ChannelPointer channel;
        ListenEvent listen;
        ListenEvent next;
        // Both writes wait on this one latch, so once it is open a later write passes straight
        // through. The answer holds a share of it and can outlive the struct.
        std::shared_ptr<ReadyLatch> gate = std::make_shared<ReadyLatch>();
    };

    HeldDelivery holdADelivery()
    {
        // Braced initialisers run left to right and entries go oldest first, so the listen of 600
        // seconds ago is the one whose write is held, and the one of 500 seconds ago stays behind
        // it as `next`.
        HeldDelivery held { channel(u"maloja"_s, ChannelType::maloja), listenHeard(600), listenHeard(500) };
        m_enabled = { held.channel };
        enqueue(held.listen, { held.channel });
        enqueue(held.next, { held.channel });
        setAnswer([gate = held.gate](QString, ChannelInstanceID, TrackWithContext, CancellationToken token) {
            return waitFor(gate, token);
        });
        // Returns as soon as the loop is started. Callers have to wait until one write is running
        // before they stop the service or open the gate; otherwise there may be no delivery under
        // way yet.
        m_service->start();
        return held;
    }

private Q_SLOTS:
    // The service comes last, as environment() copies the shared pointers and takes raw pointers
    // to the settings and the notification center at that moment. A part replaced afterwards would
    // not reach it.
    void init()
    {
        m_store = std::make_unique<PersistenceFixture>();
        m_clock = std::make_shared<TestClock>();
        m_settings = Settings::createInMemory();
        m_sharedKeys = Settings::createInMemory();
        m_center = std::make_unique<NotificationCenter>();
        m_behaviour = std::make_shared<FakeChannelBehaviour>();
        m_errors = std::make_shared<RecordingErrorHandler>();
        m_enabled.clear();
        m_published.clear();
        m_prompts.clear();
        m_enqueueCalls = 0;
        m_markCompletedFailures = 0;
        m_databaseFails = false;
        m_keychain = std::make_shared<ChangingKeychainStore>();
        m_network = std::make_shared<AnnouncingNetwork>();
        // Observed before the service exists, so no announcement can be missed. The observation
        // lasts until it is reset in cleanup().
        m_observation = m_center->observe(NotificationName::trackPublished(),
            [this](const Notification &posted) { m_published.append(posted.object.value<QUuid>()); });
        m_service = std::make_shared<PublishingService>(environment());
    }

    // Ends the service in the order the program would: stop, let the grace run out so that a held
    // write is cut off, then wait for the remaining tasks.
    void cleanup()
    {
        m_service->stop();
        // Time stands still unless moved, so without this step a write waiting on an unopened gate
        // would never reach the end of its grace and the wait below would run into its limit.
        m_clock->advance(PublishingService::stopGrace);
        m_clock->drainPostedWork();
        // Asked again on each round of the event loop. It holds once waitUntilStopped() finishes
        // straight away and no spawned task is left, so nothing can touch the fixture after it is
        // gone.
        QVERIFY(settle([this] {
            bool stopped = false;
            auto waiting = [&]() -> QCoro::Task<void> {
                co_await m_service->waitUntilStopped();
                stopped = true;
            };
            auto task = waiting();
            m_clock->drainPostedWork();
            return stopped && spawnedTaskCount() == 0;
        }));
        // The service goes before the parts it points to; the store, which its persistence
        // functions work on, goes last.
        m_service.reset();
        m_observation.reset();
        // An answer may have captured locals of the test by reference, such as a counter or the
        // context it saw. Those are gone by now, so the function must not stay behind.
        m_behaviour->answer = {};
        m_store.reset();
    }

    void enqueueingKeepsEligibleInstances_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<TextMap>("config");
        QTest::addColumn<bool>("eligible");
        QTest::newRow("no autoPublish key") << ChannelType::listenbrainz << TextMap() << true;
        QTest::newRow("autoPublish true") << ChannelType::maloja << TextMap { { u"autoPublish"_s, u"true"_s } } << true;
        QTest::newRow("autoPublish false")
            << ChannelType::maloja << TextMap { { u"autoPublish"_s, u"false"_s } } << false;
        // The value is compared exactly: "True" does not switch publishing on, although a missing
        // key leaves it on.
        QTest::newRow("autoPublish in capitals")
            << ChannelType::maloja << TextMap { { u"autoPublish"_s, u"True"_s } } << false;
        QTest::newRow("type without publishing") << ChannelType::appleMusic << TextMap() << false;
        QTest::newRow("Spotify never publishes")
            << ChannelType::spotify << TextMap { { u"autoPublish"_s, u"true"_s } } << false;
        QTest::newRow("workflow missing") << ChannelType::shortcuts << TextMap() << false;
        // A name made of blanks, line breaks and tabs counts as no name at all, so there is no
        // workflow to run and nothing is filed.
        QTest::newRow("workflow blank") << ChannelType::shortcuts << TextMap { { u"autoWorkflow"_s, u" \n\t"_s } }
                                        << false;
        QTest::newRow("workflow named") << ChannelType::shortcuts << TextMap { { u"autoWorkflow"_s, u"Log it"_s } }
                                        << true;
    }

    void enqueueingKeepsEligibleInstances()
    {
        QFETCH(ChannelType, type);
        QFETCH(TextMap, config);
        QFETCH(bool, eligible);
        const ChannelPointer candidate = channel(rawValue(type), type, config);
        // A channel that is eligible in each row. It shows that a neighbour being left out does
        // not keep the listen from being filed for the others.
        const ChannelPointer other = channel(u"lastfm"_s, ChannelType::lastfm);
        m_enabled = { candidate, other };
        const ListenEvent listen = listenHeard(0);

        waitForTask(m_service->enqueue(listen));

        // An empty status means that no row was written, which is stricter than a row that is
        // merely skipped later.
        QCOMPARE(entry(listen, candidate).status, eligible ? u"pending"_s : QString());
        QCOMPARE(entry(listen, other).status, u"pending"_s);
        QCOMPARE(entry(listen, other).attempts, 0);
    }

    // Both channels drop out, one by its type and one by its setting. The wrapper's count stays at
    // 0, so the service does not even call the outbox with an empty list.
    void aListenWithoutEligibleInstanceMakesNoStoreCall()
    {
        m_enabled = { channel(u"appleMusic"_s, ChannelType::appleMusic),
            channel(u"files"_s, ChannelType::files, { { u"autoPublish"_s, u"false"_s } }) };
        waitForTask(m_service->enqueue(listenHeard(0)));
        QCOMPARE(m_enqueueCalls, 0);
        QCOMPARE(entryCount(), 0);
    }

    void aListenIsDueOnceThePublishDelayHasPassed()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        // The pair brackets the default delay. At 300 seconds the listen goes in the first pass,
        // at 299 it still waits, so the limit itself already counts as due.
        const ListenEvent due = listenHeard(300);
        const ListenEvent early = listenHeard(299);
        enqueue(due, { maloja });
        enqueue(early, { maloja });

        startAndFinishPass();
        QCOMPARE(entry(due, maloja).status, u"completed"_s);
        QCOMPARE(entry(early, maloja).status, u"pending"_s);

        // A shorter delay takes effect at the next pass.
        m_settings->setValue(PublishingService::publishDelay(), 0.0);
        nextPass();
        QCOMPARE(entry(early, maloja).status, u"completed"_s);
        QCOMPARE(m_behaviour->count(u"write"_s), 2);
    }

    // A server that was down comes back just after the wall clock was set back an hour: the listen
    // that was due goes at the next pass.
    void aClockSetBackHoldsNoWaitingListen()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { maloja });
        setAnswer([](QString, ChannelInstanceID, TrackWithContext, CancellationToken) {
            return failWith([] {
                throw HttpError::transport(UrlErrorCode::cannotConnectToHost, QUrl(u"https://api.example.org"_s));
            });
        });
        startAndFinishPass();
        QCOMPARE(m_behaviour->count(u"write"_s), 1);

        // The date goes back 3600 seconds and nextPass() adds 60, so the listen, 600 seconds old
        // before, now lies 2940 seconds in the future. Judged by its date alone it would be held
        // for the best part of an hour.
        m_store->setNow(m_store->now().addSecs(-3600));
        setAnswer({});
        nextPass();
        QCOMPARE(m_behaviour->count(u"write"_s), 2);
        QCOMPARE(entry(listen, maloja).status, u"completed"_s);
    }

    void aListenSavedJustBeforeTheClockIsSetWaitsItsDelay_data()
    {
        QTest::addColumn<qint64>("jumpSeconds");
        QTest::newRow("the clock left alone") << qint64(0);
        QTest::newRow("set forward a day") << qint64(86'400);
        QTest::newRow("set back an hour") << qint64(-3'600);
    }

    // The delay is the user's window to delete a listen: it runs on the steady clock.
    void aListenSavedJustBeforeTheClockIsSetWaitsItsDelay()
    {
        QFETCH(qint64, jumpSeconds);
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        const ListenEvent listen = listenHeard(0);
        // Filed through the service and not the helper, because the service has to see the listen
        // arrive before the date jumps. After the jump its age by the date is a day, or minus an
        // hour, and neither may shorten or stretch the wait.
        waitForTask(m_service->enqueue(listen));
        m_store->setNow(m_store->now().addSecs(jumpSeconds));

        startAndFinishPass();
        // Four passes bring the clock to four minutes, still short of the 300 seconds, so nothing
        // is written. The fifth, after the loop, reaches the limit and sends the listen.
        for (int minute = 1; minute < 5; ++minute)
            nextPass();
        QCOMPARE(m_behaviour->count(u"write"_s), 0);
        nextPass();
        QCOMPARE(m_behaviour->count(u"write"_s), 1);
        QCOMPARE(entry(listen, maloja).status, u"completed"_s);
    }

    void entriesOfOneInstanceGoOldestFirst()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        // Filed in the order 400, 900, 600 seconds ago, which is neither rising nor falling. The
        // expected order 900, 600, 400 can then come only from the time of the listens, not from
        // the order of filing.
        const ListenEvent newer = listenHeard(400);
        const ListenEvent oldest = listenHeard(900);
        const ListenEvent middle = listenHeard(600);
        enqueue(newer, { maloja });
        enqueue(oldest, { maloja });
        enqueue(middle, { maloja });

        startAndFinishPass();
        QList<QUuid> order;
        for (const FakeChannelCall &call : m_behaviour->calls)
            order.append(call.listenID);
        QCOMPARE(order, (QList<QUuid> { oldest.id, middle.id, newer.id }));
    }

    void aDeliveryIsMarkedInFlightAndSeesItsContext()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        const ChannelPointer rocksky = channel(u"rocksky"_s, ChannelType::rocksky);
        m_enabled = { maloja };
        const ListenEvent listen = listenHeard(600);
        // Filed for both channels though just one is enabled. The second row keeps the listen
        // unfinished and shows how an entry of a disabled channel is treated.
        enqueue(listen, { maloja, rocksky });
        auto gate = std::make_shared<ReadyLatch>();
        std::optional<TrackWithContext> seen;
        // Stores what the channel is given and then holds the write, so that the database can be
        // read while the delivery is under way.
        setAnswer([&seen, gate](QString, ChannelInstanceID, TrackWithContext context, CancellationToken token) {
            seen = context;
            return waitFor(gate, token);
        });

        m_service->start();
        QVERIFY(settle([&] { return seen.has_value(); }));
        QCOMPARE(entry(listen, maloja).status, u"inFlight"_s);
        QCOMPARE(seen->listen, listen);
        QCOMPARE(seen->track.id, listen.trackID);
        QCOMPARE(seen->outboxEntries.size(), 2);
        // The context handed to the channel already shows its own entry in flight, so the mark is
        // made before the context is read.
        for (const ChannelOutbox &outboxEntry : seen->outboxEntries) {
            QCOMPARE(outboxEntry.status,
                outboxEntry.channelID == maloja->instanceID() ? OutboxStatus::inFlight : OutboxStatus::pending);
        }

        gate->open();
        QVERIFY(settle([&] { return m_service->completedPasses() == 1; }));
        QCOMPARE(entry(listen, maloja).status, u"completed"_s);
        // The other instance is not enabled: its entry waits, so the listen is not published yet.
        QCOMPARE(entry(listen, rocksky).status, u"pending"_s);
        QVERIFY(m_published.isEmpty());

        // Entries of an instance enabled again are delivered at its next pass.
        m_enabled = { maloja, rocksky };
        setAnswer({});
        nextPass();
        QCOMPARE(entry(listen, rocksky).status, u"completed"_s);
        // The announcement belongs to the listen, not to one delivery: it comes when the last of
        // its entries has ended.
        QCOMPARE(m_published, QList<QUuid> { listen.id });
    }

    void threeServiceErrorsEndTheEntry()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        const ChannelPointer rocksky = channel(u"rocksky"_s, ChannelType::rocksky);
        m_enabled = { maloja, rocksky };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { maloja, rocksky });
        int failures = 0;
        // One channel takes the listen and the other refuses it with a numbered message, so the
        // text in the outbox tells which attempt it came from.
        setAnswer([&failures](QString, ChannelInstanceID id, TrackWithContext, CancellationToken) {
            if (id.rawValue != u"rocksky")
                return succeed();
            const int number = ++failures;
            return failWith([number] { throw ChannelError(u"Listen rejected (%1)"_s.arg(number)); });
        });

        startAndFinishPass();
        QCOMPARE(entry(listen, maloja).status, u"completed"_s);
        EntryState state = entry(listen, rocksky);
        QCOMPARE(state.status, u"pending"_s);
        QCOMPARE(state.attempts, 1);
        QCOMPARE(state.errorMessage, u"Listen rejected (1)"_s);
        QVERIFY(m_published.isEmpty());

        // Refusals are tried again at the very next pass. The attempts fall at 0, 1 and 2 minutes,
        // without the widening waits that passing failures get.
        nextPass();
        QCOMPARE(entry(listen, rocksky).attempts, 2);
        QVERIFY(m_published.isEmpty());

        nextPass();
        state = entry(listen, rocksky);
        QCOMPARE(state.status, u"failed"_s);
        QCOMPARE(state.attempts, 3);
        QCOMPARE(state.errorMessage, u"Listen rejected (3)"_s);
        // An entry that was given up counts as ended too, so the listen is announced once the
        // third refusal closes its last open entry.
        QCOMPARE(m_published, QList<QUuid> { listen.id });

        // A fourth pass, to show that a failed entry is left alone: the count of writes stays at
        // 3.
        nextPass();
        QCOMPARE(m_behaviour->instancesCalled(u"write"_s).count(rocksky->instanceID()), 3);
        QCOMPARE(m_behaviour->followUps, 1); // only the write that succeeded is followed up
        QVERIFY(m_errors->contexts.isEmpty()); // failed writes are not error reports
    }

    void passingFailuresBackOffWithoutCounting_data()
    {
        QTest::addColumn<Raise>("raise");
        QTest::addColumn<QString>("message");
        // An empty message means that the exact text is not compared for this row; the test then
        // asks only that some text was recorded.
        QTest::newRow("no connection") << Raise([] {
            throw HttpError::transport(UrlErrorCode::notConnectedToInternet, QUrl(u"https://api.example.org"_s));
        }) << QString();
        QTest::newRow("keyring locked") << Raise([] { throw KeychainError::locked(u"login keyring"_s); })
                                        << KeychainError::locked(u"login keyring"_s).message();
    }

    void passingFailuresBackOffWithoutCounting()
    {
        QFETCH(Raise, raise);
        QFETCH(QString, message);
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { maloja });
        setAnswer([raise](QString, ChannelInstanceID, TrackWithContext, CancellationToken) { return failWith(raise); });

        // Attempts at 0, 1, 3 and 8 minutes: waits of 1, 2 and 5 minutes between them.
        startAndFinishPass();
        // Indexed by minute; entry 0 stands for the first pass and is not looked up. The total
        // rises to 2 at minute 1, to 3 at minute 3 and to 4 at minute 8, and is flat in between,
        // which shows that passes inside a wait write nothing.
        const QList<int> expectedWrites { 1, 2, 2, 3, 3, 3, 3, 3, 4 };
        for (int minute = 1; minute <= 8; ++minute) {
            nextPass();
            QCOMPARE(m_behaviour->count(u"write"_s), expectedWrites.at(minute));
        }
        const EntryState state = entry(listen, maloja);
        QCOMPARE(state.status, u"pending"_s);
        // Four failed attempts and still none counted. Three refusals by the service would have
        // ended the entry.
        QCOMPARE(state.attempts, 0);
        if (!message.isEmpty())
            QCOMPARE(state.errorMessage, message);
        QVERIFY(!state.errorMessage.isEmpty());

        // Back online, the listen goes through once its wait has passed.
        setAnswer({});
        // The fourth failure was at minute 8, so these ten passes are enough for a following wait
        // of up to ten minutes.
        for (int minute = 9; minute <= 18; ++minute)
            nextPass();
        QCOMPARE(entry(listen, maloja).status, u"completed"_s);
        // The text of the failures before is gone with them.
        QCOMPARE(entry(listen, maloja).errorMessage, QString());
        QCOMPARE(m_published, QList<QUuid> { listen.id });
    }

    // Several listens wait on a service that answers no write, each failing after 45 s: a failing
    // write holds the instance's other listens for the next pass, and every retry starts as its
    // back-off ends, not behind the time-outs of the others.
    void eachRetryComesWhenItsBackOffEnds()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        const QList<ListenEvent> listens { listenHeard(900), listenHeard(800), listenHeard(700) };
        for (const ListenEvent &listen : listens)
            enqueue(listen, { maloja });
        constexpr Duration failingWrite = 45s;
        // Start times of the writes on the test clock, by listen. The answer runs at the moment a
        // write begins, so its reading is the start and not the end.
        QHash<QUuid, QList<Duration>> starts;
        int writes = 0;
        setAnswer([this, &starts, &writes, failingWrite](
                      QString, ChannelInstanceID, TrackWithContext context, CancellationToken token) {
            starts[context.listen.id].append(m_clock->now());
            ++writes;
            return failLate(m_clock, failingWrite, token);
        });

        m_service->start();
        // Waits for the deadline as well as for the write: the write's sleep must be registered on
        // the clock before the loop below reads nextDeadline(), which has to hold a value there.
        QVERIFY(settle([&] { return writes == 1 && m_clock->nextDeadline(); }));
        int seenWrites = writes;
        int seenPasses = 0;
        while (m_clock->now() < 20min) {
            // Goes to the next deadline and no further. Fixed steps of a minute could pass over
            // the end of a back-off and make a retry look late.
            m_clock->advance(*m_clock->nextDeadline() - m_clock->now());
            // Advancing only releases the waiting work, which then runs through the database and
            // the event loop. The next step has to wait until a write or a pass came of it and a
            // new deadline is set.
            QVERIFY(settle([&] {
                return (writes > seenWrites || m_service->completedPasses() > seenPasses) && m_clock->nextDeadline();
            }));
            seenWrites = writes;
            if (seenPasses == 0 && m_service->completedPasses() == 1) {
                // The oldest listen's write failed; the others were not written, and say why they wait.
                const EntryState first = entry(listens.first(), maloja);
                QCOMPARE(first.attempts, 0);
                QVERIFY(!first.errorMessage.isEmpty());
                for (const ListenEvent &held : listens.mid(1)) {
                    QVERIFY(starts.value(held.id).isEmpty());
                    const EntryState state = entry(held, maloja);
                    QCOMPARE(state.status, u"pending"_s);
                    QCOMPARE(state.attempts, 0);
                    // The held listens carry the text of a failure that was not their own, so that
                    // a waiting entry can say why it waits although it was never sent.
                    QCOMPARE(state.errorMessage, first.errorMessage);
                }
            }
            seenPasses = m_service->completedPasses();
        }

        for (const ListenEvent &listen : listens) {
            const QList<Duration> tried = starts.value(listen.id);
            // With fewer than two starts the loop below would have nothing to compare and the test
            // would pass without a check.
            QVERIFY2(tried.size() >= 2,
                qPrintable(uuidString(listen.id) + u" was tried "_s + QString::number(tried.size()) + u" times"_s));
            // The gap between two starts must be the 45 seconds of the failing write plus the
            // back-off, to the millisecond. With a first back-off of one minute, a write begun at
            // 0 fails at 45 s and must start again at 105 s: 105 - 0 - 45 - 60 = 0.
            for (qsizetype failure = 1; failure < tried.size(); ++failure) {
                const Duration backOff = DeliveryBackoff::delayAfter(int(failure));
                const qint64 late = (tried.at(failure) - tried.at(failure - 1) - failingWrite - backOff).count();
                QVERIFY2(late == 0,
                    qPrintable(uuidString(listen.id) + u" retry "_s + QString::number(failure) + u" came "_s
                        + QString::number(late / 1000) + u" s after its back-off ended"_s));
            }
        }
        // Three listens compete for one instance, and its writes still never overlap.
        QCOMPARE(m_behaviour->mostRunning, 1);
    }

    void aListenWaitingForTheKeyringIsDeliveredOnceWhenItOpens()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        const ChannelPointer rocksky = channel(u"rocksky"_s, ChannelType::rocksky);
        m_enabled = { maloja, rocksky };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { maloja, rocksky });
        const KeychainError locked = KeychainError::locked(u"1 items stayed locked"_s, u"Passwords"_s);
        auto isLocked = std::make_shared<bool>(true);
        // The two channels fail for different reasons, the keyring and the network, so the test
        // can see that the keyring's return wakes one and not the other.
        setAnswer([isLocked, locked](QString, ChannelInstanceID instanceID, TrackWithContext, CancellationToken) {
            if (instanceID.rawValue == u"rocksky")
                return failWith([] { throw HttpError::transport(UrlErrorCode::timedOut, QUrl(u"https://example.org"_s)); });
            if (*isLocked)
                return failWith([locked] { throw locked; });
            return succeed();
        });

        // Two passes: the keyring stays locked, each failure passing; the wait is 2 minutes now.
        startAndFinishPass();
        nextPass();
        QCOMPARE(m_behaviour->instancesCalled(u"write"_s).count(maloja->instanceID()), 2);
        EntryState state = entry(listen, maloja);
        QCOMPARE(state.status, u"pending"_s);
        QCOMPARE(state.attempts, 0);
        QCOMPARE(state.errorMessage, u"The keyring \"Passwords\" is locked: unlock it to use the stored credentials."_s);
        // Which the tray names: not the one that waits for the network.
        QCOMPARE(m_service->channelsWaitingForKeyring(), QStringList { maloja->displayName() });

        // Unlocked: delivered at once, without the clock moving; a failure of another kind waits on.
        *isLocked = false;
        // The flag belongs to the scripted answer; the service learns of the change only through
        // this signal. It is set first, so that the pass the signal brings finds the credentials
        // readable.
        m_keychain->announce();
        QVERIFY(settle([&] { return entry(listen, maloja).status == u"completed"_s; }));
        // Two writes met the locked keyring and the third went through. The other channel stays at
        // its two, as its wait is for the network and the clock has not moved.
        QCOMPARE(m_behaviour->instancesCalled(u"write"_s).count(maloja->instanceID()), 3);
        QCOMPARE(m_behaviour->instancesCalled(u"write"_s).count(rocksky->instanceID()), 2);
        QCOMPARE(entry(listen, maloja).attempts, 0);
        QCOMPARE(m_service->channelsWaitingForKeyring(), QStringList());
        // A locked keyring stopped each write before its request: nothing to ask the service
        // about, unlike after the time-out.
        QCOMPARE(m_behaviour->instancesCalled(u"findEarlierDelivery"_s).count(maloja->instanceID()), 0);
        // Asked once, before the second of its two writes: the first time there was no earlier
        // write to ask about.
        QCOMPARE(m_behaviour->instancesCalled(u"findEarlierDelivery"_s).count(rocksky->instanceID()), 1);

        // And only once.
        m_keychain->announce();
        // Five intervals in one step, longer than the wait of 2 minutes that was running, so a
        // retry left over from the back-off would show up here as a fourth write.
        nextPass(PublishingService::pollingInterval * 5);
        QCOMPARE(m_behaviour->instancesCalled(u"write"_s).count(maloja->instanceID()), 3);
    }

    // The keyring opens while the delivery that found it locked is still under way (the user
    // answered the store's Access Request as the request went out): that change is not lost with
    // the pass, the listen goes right after it.
    void aKeyringOpenedWhileItsDeliveryFailsIsNotMissed()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { maloja });
        const KeychainError locked = KeychainError::locked(u"1 items stayed locked"_s, u"Passwords"_s);
        auto isLocked = std::make_shared<bool>(true);
        auto gate = std::make_shared<ReadyLatch>();
        setAnswer([isLocked, gate, locked](QString, ChannelInstanceID, TrackWithContext, CancellationToken) {
            // The locked state is read as the write begins, but the failure comes only when the
            // gate opens. In that gap the test can unlock the keyring.
            if (*isLocked)
                return failAfter(gate, [locked] { throw locked; });
            return succeed();
        });
        m_service->start();
        QVERIFY(settle([&] { return m_behaviour->count(u"write"_s) == 1; }));

        // Opened after the delivery read it, before its failure is recorded; the clock stands.
        *isLocked = false;
        // Announced while the write is still pending, then the gate lets it fail. The entry starts
        // to wait for a change that has already happened, and the clock is never moved, so only a
        // remembered signal can bring the second write.
        m_keychain->announce();
        gate->open();
        QVERIFY2(settle([&] { return entry(listen, maloja).status == u"completed"_s; }),
            qPrintable(
                u"The listen is "_s + entry(listen, maloja).status + u": "_s + entry(listen, maloja).errorMessage));
        QCOMPARE(m_behaviour->count(u"write"_s), 2);
        QCOMPARE(m_published, QList<QUuid> { listen.id });
    }

    // The keyring answered with no items (a restarted daemon without its collection): the
    // listen waits for the credentials, uncounted, and goes once they can be read.
    void aListenWithoutItsCredentialsWaitsForThemAndGoesOnce()
    {
        const ChannelPointer listenBrainz = channel(u"listenbrainz"_s, ChannelType::listenbrainz);
        m_enabled = { listenBrainz };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { listenBrainz });
        auto hasToken = std::make_shared<bool>(false);
        setAnswer([hasToken](QString, ChannelInstanceID, TrackWithContext, CancellationToken) {
            if (!*hasToken)
                return failWith([] { throw NoCredentialsError(); });
            return succeed();
        });

        startAndFinishPass();
        // Thirteen passes in all, far more than the three attempts that would end a counted
        // failure.
        for (int pass = 0; pass < 12; ++pass)
            nextPass();
        EntryState state = entry(listen, listenBrainz);
        QCOMPARE(state.status, u"pending"_s);
        QCOMPARE(state.attempts, 0);
        QCOMPARE(state.errorMessage, u"Not authenticated with ListenBrainz"_s);
        QVERIFY(m_published.isEmpty());

        // The keyring has them again: delivered at once, without the clock moving, and once.
        const int writes = m_behaviour->count(u"write"_s);
        *hasToken = true;
        m_keychain->announce();
        QVERIFY(settle([&] { return entry(listen, listenBrainz).status == u"completed"_s; }));
        QCOMPARE(m_behaviour->count(u"write"_s), writes + 1);
        // A further signal and a jump of five intervals, and still no more writes: the completed
        // entry is not picked up by either.
        m_keychain->announce();
        nextPass(PublishingService::pollingInterval * 5);
        QCOMPARE(m_behaviour->count(u"write"_s), writes + 1);
        QCOMPARE(m_published, QList<QUuid> { listen.id });
    }

    // An instance without its address is sent nothing; its entries say what is missing, and go
    // once it has it.
    void anInstanceLackingItsAddressIsNotPublishedTo()
    {
        // Given to the fake channel in its config under the key "missing". The same text is
        // expected in the outbox, so the user reads the channel's own words.
        const QString missing = u"No server address: enter the server's address in the channel's settings"_s;
        const ChannelPointer unset
            = channel(u"lbCompatible"_s, ChannelType::lbCompatible, TextMap { { u"missing"_s, missing } });
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { unset, maloja };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { unset, maloja });

        startAndFinishPass();
        nextPass();
        // Across two passes there was a single write, to the channel that has its address. The
        // other was held back before any request, and its entry counts no attempt.
        QCOMPARE(m_behaviour->instancesCalled(u"write"_s), QList<ChannelInstanceID> { maloja->instanceID() });
        const EntryState state = entry(listen, unset);
        QCOMPARE(state.status, u"pending"_s);
        QCOMPARE(state.attempts, 0);
        QCOMPARE(state.errorMessage, missing);

        // A new channel object with the same id, now without the gap. The rows filed for the old
        // object belong to the id, so they go out through this one.
        m_enabled = { channel(u"lbCompatible"_s, ChannelType::lbCompatible), maloja };
        nextPass();
        QCOMPARE(entry(listen, unset).status, u"completed"_s);
        QCOMPARE(m_behaviour->instancesCalled(u"write"_s).count(unset->instanceID()), 1);
        QCOMPARE(m_published, QList<QUuid> { listen.id });
    }

    void pendingKeychainRemovalsAreCarriedOut_data()
    {
        QTest::addColumn<bool>("lockedAtStart");
        QTest::newRow("at the start") << false;
        QTest::newRow("once the keyring opens") << true;
    }

    void pendingKeychainRemovalsAreCarriedOut()
    {
        QFETCH(bool, lockedAtStart);
        // A channel deleted while the keyring refused the removal of its secrets.
        const QString deleted = ChannelKeychain::serviceName(ChannelInstanceID(u"maloja"_s));
        waitForTask(m_keychain->set(deleted, u"apiKey"_s, u"secret"_s));
        waitForTask(m_keychain->set(u"other"_s, u"apiKey"_s, u"kept"_s));
        // Leaves a removal noted in the settings, as if the keyring had refused it when the
        // channel was deleted. The service has to carry it out by itself.
        PendingKeychainRemovals::add(*m_settings, deleted, std::nullopt);
        // Set before the start, so that in the second row the first try already meets a locked
        // keyring.
        m_keychain->locked = lockedAtStart;

        startAndFinishPass();
        // With the keyring locked the secret is still there after the first pass and the note must
        // survive, or there would be nothing left to act on when the change is announced.
        if (lockedAtStart) {
            QCOMPARE(m_keychain->accounts(deleted), QStringList { u"apiKey"_s });
            m_keychain->locked = false;
            m_keychain->announce();
        }
        // Waited for, because the removal may end later than the pass. After it the note is gone
        // from the settings, and the secret of another service is untouched.
        QVERIFY(settle([&] { return m_keychain->accounts(deleted).isEmpty(); }));
        QVERIFY(!PendingKeychainRemovals::holds(*m_settings, deleted));
        QCOMPARE(m_keychain->string(u"other"_s, u"apiKey"_s), std::optional<QString>(u"kept"_s));
    }

    void entriesLeftInFlightArePendingAgainAtStart()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { maloja });
        // Puts the row in the state that a program killed in the middle of a delivery leaves
        // behind.
        m_store->write([](SQLite::Database &db) { db.exec("UPDATE channel_outbox SET status = 'inFlight'"); });

        // More than silencing: Qt Test fails the test if the announced message does not appear, so
        // this also checks that exactly one entry was reset.
        QTest::ignoreMessage(QtInfoMsg, "Reset 1 orphaned in-flight entries");
        startAndFinishPass();
        // The reset runs beside the first pass, so the second pass delivers it at the latest.
        nextPass();
        const EntryState state = entry(listen, maloja);
        QCOMPARE(state.status, u"completed"_s);
        // The interrupted attempt counts; its text goes once the delivery went through.
        QCOMPARE(state.attempts, 1);
        QCOMPARE(state.errorMessage, QString());
        QCOMPARE(m_behaviour->count(u"write"_s), 1);
    }

    void theFollowUpComesAfterTheDeliveryIsRecorded()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { maloja });
        auto gate = std::make_shared<ReadyLatch>();
        // The follow-up stays open until the test stops the service, and it then ends without an
        // error.
        m_behaviour->followUp = [gate](ChannelInstanceID, TrackWithContext, CancellationToken token) {
            return waitUntilOpenedOrStopped(gate, token);
        };

        m_service->start();
        QVERIFY(settle([this] { return m_behaviour->followUps == 1; }));
        QCOMPARE(entry(listen, maloja).status, u"completed"_s);
        // Announced once what follows the write is done too.
        QVERIFY(m_published.isEmpty());

        // Ended during the follow-up, the program does not deliver the listen again.
        m_service->stop();
        // The stop ends the follow-up through its token. The listen is announced all the same, as
        // its delivery was recorded before the follow-up began.
        m_clock->advance(PublishingService::stopGrace);
        QVERIFY(settle([] { return spawnedTaskCount() == 0; }));
        QCOMPARE(m_published, QList<QUuid> { listen.id });
        // A new service over the same database stands for the next start of the program. The
        // completed row is what keeps it from writing again.
        m_service = std::make_shared<PublishingService>(environment());
        m_behaviour->followUp = {};
        startAndFinishPass();
        nextPass();
        QCOMPARE(entry(listen, maloja).status, u"completed"_s);
        QCOMPARE(m_behaviour->count(u"write"_s), 1);
    }

    void instancesArePassedInParallel()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        const ChannelPointer rocksky = channel(u"rocksky"_s, ChannelType::rocksky);
        m_enabled = { maloja, rocksky };
        const ListenEvent first = listenHeard(900);
        const ListenEvent second = listenHeard(800);
        enqueue(first, { maloja, rocksky });
        enqueue(second, { maloja, rocksky });
        auto gate = std::make_shared<ReadyLatch>();
        setAnswer([gate](QString, ChannelInstanceID, TrackWithContext, CancellationToken token) {
            return waitFor(gate, token);
        });

        m_service->start();
        // Two writes at once can only come from two instances, as an instance sends one at a time.
        // While the gate is shut, 2 calls have been made; opening it lets the remaining 2 of the 4
        // follow.
        QVERIFY(settle([this] { return m_behaviour->running == 2; }));
        // One write per instance at a time: each instance's second entry waits for its first.
        QCOMPARE(m_behaviour->calls.size(), 2);
        gate->open();
        QVERIFY(settle([this] { return m_service->completedPasses() == 1; }));
        QCOMPARE(m_behaviour->mostRunning, 2);
        QCOMPARE(m_behaviour->calls.size(), 4);
        // Both last entries of a listen may end at once; each completion check then announces it.
        QVERIFY(m_published.contains(first.id));
        QVERIFY(m_published.contains(second.id));
    }

    void aFailedCompletionMarkIsRetriedWithoutSendingAgain()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { maloja });
        // The write goes through but recording it fails once, which leaves the service knowing
        // something that the database does not.
        m_markCompletedFailures = 1;

        startAndFinishPass();
        QCOMPARE(entry(listen, maloja).status, u"inFlight"_s);
        QVERIFY(m_published.isEmpty());

        // The entry, still in flight in the database, is marked on this pass without another
        // write: the count stays at 1, and the listen is announced only now.
        nextPass();
        QCOMPARE(entry(listen, maloja).status, u"completed"_s);
        QCOMPARE(entry(listen, maloja).attempts, 0);
        QCOMPARE(m_behaviour->count(u"write"_s), 1);
        QCOMPARE(m_published, QList<QUuid> { listen.id });
    }

    void stoppingCutsAnUnansweredDeliveryShortWithoutCounting()
    {
        const HeldDelivery held = holdADelivery();
        QVERIFY(settle([this] { return m_behaviour->running == 1; }));
        // Capturing begins after the service has started, so the list compared at the end holds
        // just the stop and the delivery that was cut short.
        const DiagnosticsLogCapture diagnostics(u"PublishingService"_s);
        m_service->stop();
        QVERIFY(!m_service->isRunning());
        // The request may have reached the service: it is given the grace to be answered.
        m_clock->advance(PublishingService::stopGrace - std::chrono::milliseconds(1));
        // One millisecond before the grace ends the write is still running and its entry still in
        // flight; the next millisecond cuts it off.
        QCOMPARE(m_behaviour->running, 1);
        QCOMPARE(entry(held.listen, held.channel).status, u"inFlight"_s);
        m_clock->advance(std::chrono::milliseconds(1));
        QVERIFY(settle([&] { return entry(held.listen, held.channel).status == u"pending"; }));

        EntryState state = entry(held.listen, held.channel);
        // Being cut short by the quit is not held against the entry: no attempt is counted and no
        // error text is left.
        QCOMPARE(state.attempts, 0);
        QCOMPARE(state.errorMessage, QString());
        QCOMPARE(entry(held.next, held.channel).status, u"pending"_s);
        QCOMPARE(m_behaviour->count(u"write"_s), 1);
        // Only the delivery under way was cut short; the next entry was never sent.
        QCOMPARE(diagnostics.messages(),
            (QStringList { u"Stopping PublishingService"_s,
                u"🟡 ["_s + uuidString(held.listen.id)
                    + u"] Delivery to Channel maloja cut short by the quit; it will be sent again"_s }));
    }

    // A logout during a delivery must not send the listen a second time at the next start.
    void aDeliveryAnsweredAfterTheStopIsKept()
    {
        const HeldDelivery held = holdADelivery();
        QVERIFY(settle([this] { return m_behaviour->running == 1; }));
        m_service->stop();
        // Half the grace has passed when the answer comes, so the write is neither cut off nor
        // answered before the stop.
        m_clock->advance(PublishingService::stopGrace / 2);
        held.gate->open();
        bool stopped = false;
        // A small coroutine, because the end of the service can only be awaited. It sets the flag
        // when waitUntilStopped() returns, and settle() watches that flag. The clock is not moved
        // again, so the stop has to end with the answer and not with the grace.
        auto waiting = [&]() -> QCoro::Task<void> {
            co_await m_service->waitUntilStopped();
            stopped = true;
        };
        auto task = waiting();
        QVERIFY(settle([&] { return stopped; }));

        const EntryState state = entry(held.listen, held.channel);
        QCOMPARE(state.status, u"completed"_s);
        QCOMPARE(state.attempts, 0);
        QCOMPARE(m_published, QList<QUuid> { held.listen.id });
        // Nothing new is taken once stopped.
        QCOMPARE(entry(held.next, held.channel).status, u"pending"_s);
        QCOMPARE(m_behaviour->count(u"write"_s), 1);

        m_service = std::make_shared<PublishingService>(environment());
        startAndFinishPass();
        QCOMPARE(entry(held.next, held.channel).status, u"completed"_s);
        // One write for each of the two listens over both runs: the answered one was not sent
        // again.
        QCOMPARE(m_behaviour->count(u"write"_s), 2);
    }

    void aHungWriteIsCutOffAndTheOthersGoOn()
    {
        const ChannelPointer hung = channel(u"maloja"_s, ChannelType::maloja);
        const ChannelPointer healthy = channel(u"rocksky"_s, ChannelType::rocksky);
        m_enabled = { hung, healthy };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { hung, healthy });
        // This latch is never opened, so only the cancellation token can end the write that waits
        // on it.
        auto never = std::make_shared<ReadyLatch>();
        setAnswer([never](QString, ChannelInstanceID id, TrackWithContext, CancellationToken token) {
            return id.rawValue == u"maloja" ? waitFor(never, token) : succeed();
        });

        m_service->start();
        // The healthy channel finishes while the other still hangs, and before the clock has moved
        // at all.
        QVERIFY(settle([&] { return entry(listen, healthy).status == u"completed"; }));
        QCOMPARE(entry(listen, hung).status, u"inFlight"_s);

        m_store->setNow(m_store->now().addSecs(120));
        m_clock->advance(PublishingService::writeTimeout);
        QVERIFY(settle([this] { return m_service->completedPasses() == 1; }));
        const EntryState state = entry(listen, hung);
        QCOMPARE(state.status, u"pending"_s);
        QCOMPARE(state.attempts, 0);
        // The fake write ends with a "cancelled" error, yet this text is recorded: the service
        // tells its own time limit apart from other cancellations and treats it as a passing
        // failure.
        QCOMPARE(state.errorMessage, u"The service did not answer in time"_s);
    }

    // A write whose answer was lost may have delivered the listen: before it goes again the
    // channel is asked, also by the next run, and a listen the service has is not sent twice.
    void aWriteWhoseAnswerWasLostIsAskedAboutBeforeItGoesAgain_data()
    {
        QTest::addColumn<Raise>("lost");
        QTest::addColumn<int>("earlier");
        QTest::addColumn<bool>("restart");
        // Total writes over the whole test, the lost one included: 1 when the channel finds the
        // earlier delivery, 2 when the listen has to go again.
        QTest::addColumn<int>("writes");
        const Raise timedOut
            = [] { throw HttpError::transport(UrlErrorCode::timedOut, QUrl(u"https://api.example.org"_s)); };
        const Raise dropped = [] {
            throw HttpError::transport(UrlErrorCode::networkConnectionLost, QUrl(u"https://api.example.org"_s));
        };
        const Raise gatewayTimeout = [] {
            HttpResponse response;
            response.statusCode = 504;
            throw HttpError::unacceptableStatus(response);
        };
        QTest::newRow("no answer, found") << timedOut << int(EarlierDelivery::found) << false << 1;
        QTest::newRow("dropped mid-answer, found") << dropped << int(EarlierDelivery::found) << false << 1;
        QTest::newRow("gateway time-out, found") << gatewayTimeout << int(EarlierDelivery::found) << false << 1;
        QTest::newRow("found by the next run") << timedOut << int(EarlierDelivery::found) << true << 1;
        QTest::newRow("not found") << timedOut << int(EarlierDelivery::notFound) << false << 2;
        QTest::newRow("not found by the next run") << dropped << int(EarlierDelivery::notFound) << true << 2;
        // When the channel cannot tell, the listen is sent again, so a possible double is
        // preferred to a lost listen.
        QTest::newRow("cannot tell") << timedOut << int(EarlierDelivery::cannotTell) << false << 2;
    }

    void aWriteWhoseAnswerWasLostIsAskedAboutBeforeItGoesAgain()
    {
        QFETCH(Raise, lost);
        QFETCH(int, earlier);
        QFETCH(bool, restart);
        QFETCH(int, writes);
        const ChannelPointer listenBrainz = channel(u"listenbrainz"_s, ChannelType::listenbrainz);
        m_enabled = { listenBrainz };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { listenBrainz });
        setAnswer([lost](QString, ChannelInstanceID, TrackWithContext, CancellationToken) { return failWith(lost); });
        const EarlierDelivery answer = EarlierDelivery(earlier);
        // The scripted reply to the question whether the service already has the listen. It is set
        // before the first write, so the count of 0 below shows that the question was not put,
        // rather than that no reply was ready.
        m_behaviour->earlierDelivery = [answer](ChannelInstanceID, TrackWithContext) -> QCoro::Task<EarlierDelivery> {
            co_return answer;
        };

        startAndFinishPass();
        QCOMPARE(m_behaviour->count(u"write"_s), 1);
        // A first write asks nothing.
        QCOMPARE(m_behaviour->count(u"findEarlierDelivery"_s), 0);
        QCOMPARE(entry(listen, listenBrainz).status, u"pending"_s);

        setAnswer({});
        if (restart) {
            // The question must outlast the service object: the new one can only know of the lost
            // answer from what was stored.
            m_service->stop();
            m_clock->advance(PublishingService::stopGrace);
            m_service = std::make_shared<PublishingService>(environment());
            startAndFinishPass();
        } else {
            nextPass();
        }
        QCOMPARE(entry(listen, listenBrainz).status, u"completed"_s);
        // Call 0 is the lost write, so the question has to be call 1, ahead of any second write.
        QCOMPARE(m_behaviour->calls.at(1).operation, u"findEarlierDelivery"_s);
        QCOMPARE(m_behaviour->count(u"findEarlierDelivery"_s), 1);
        QCOMPARE(m_behaviour->count(u"write"_s), writes);
        // A listen found at the service gets its follow-up just as a newly sent one does, and only
        // once.
        QCOMPARE(m_behaviour->followUps, 1);
        QCOMPARE(m_published, QList<QUuid> { listen.id });
    }

    // A listen waiting for the network goes as soon as the network is seen back, not at the end
    // of its back-off step: when the system says so, or when a delivery to another instance
    // went through.
    void aListenWaitingForTheNetworkGoesWhenItIsBack_data()
    {
        QTest::addColumn<bool>("systemTells");
        QTest::newRow("the system tells") << true;
        QTest::newRow("another delivery goes through") << false;
    }

    void aListenWaitingForTheNetworkGoesWhenItIsBack()
    {
        QFETCH(bool, systemTells);
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        const ChannelPointer rocksky = channel(u"rocksky"_s, ChannelType::rocksky);
        m_enabled = { maloja, rocksky };
        const ListenEvent waiting = listenHeard(600);
        enqueue(waiting, { maloja });
        auto down = std::make_shared<bool>(true);
        // Only one channel is cut off, which lets the other one prove that the network works.
        setAnswer([down](QString, ChannelInstanceID id, TrackWithContext, CancellationToken) {
            if (id.rawValue == u"maloja" && *down)
                return failWith([] {
                    throw HttpError::transport(UrlErrorCode::notConnectedToInternet, QUrl(u"https://maloja.test"_s));
                });
            return succeed();
        });

        // Attempts at 0, 1 and 3 minutes; the next would be at 8.
        startAndFinishPass();
        for (int minute = 1; minute <= 3; ++minute)
            nextPass();
        QCOMPARE(m_behaviour->count(u"write"_s), 3);
        QCOMPARE(entry(waiting, maloja).status, u"pending"_s);

        *down = false;
        if (systemTells) {
            // The signal alone has to start a pass; the clock stands at three minutes, five before
            // the next attempt would be due.
            m_network->announce();
        } else {
            // No signal in this row. The successful write to the other channel at minute 4 is the
            // only sign that the network is back, and it has to release the waiting listen before
            // minute 8.
            const ListenEvent other = listenHeard(600);
            enqueue(other, { rocksky });
            nextPass();
            QCOMPARE(entry(other, rocksky).status, u"completed"_s);
        }
        // No clock moves: the pass comes at once.
        QVERIFY(settle([&] { return entry(waiting, maloja).status == u"completed"; }));
        // Three failed attempts and the one that went through.
        QCOMPARE(m_behaviour->instancesCalled(u"write"_s).count(maloja->instanceID()), 4);
    }

    // The program ending during a write leaves the same question for the next run.
    void aWriteCutShortByTheQuitIsAskedAboutByTheNextRun()
    {
        const HeldDelivery held = holdADelivery();
        QVERIFY(settle([this] { return m_behaviour->running == 1; }));
        m_service->stop();
        m_clock->advance(PublishingService::stopGrace);
        QVERIFY(settle([&] { return entry(held.listen, held.channel).status == u"pending"; }));
        // Put in place after the old service has let go of the write and before the new one
        // starts, so the next run is the one that gets this reply.
        m_behaviour->earlierDelivery = [](ChannelInstanceID, TrackWithContext) -> QCoro::Task<EarlierDelivery> {
            co_return EarlierDelivery::found;
        };
        setAnswer({});

        m_service = std::make_shared<PublishingService>(environment());
        startAndFinishPass();
        QCOMPARE(entry(held.listen, held.channel).status, u"completed"_s);
        QCOMPARE(entry(held.next, held.channel).status, u"completed"_s);
        // Only the listen whose write had begun is asked about; the other goes at once.
        QCOMPARE(m_behaviour->count(u"findEarlierDelivery"_s), 1);
        // The write that was cut short and the write of the next listen. The first listen is
        // closed by the channel's reply and needs no second write.
        QCOMPARE(m_behaviour->count(u"write"_s), 2);
    }

    void userPromptsComeOncePerPassAndInstance_data()
    {
        QTest::addColumn<Raise>("raise");
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<QString>("recorded");
        // This prompt has two effects, and their order is part of the expectation: the
        // notification comes first, then the main window.
        QTest::newRow("no export folder")
            << Raise([] { throw NoFolderError(); })
            << QStringList { u"File Export Failed | Select a folder to enable file exports"_s, u"main window"_s }
            << u"No export folder selected"_s;
        QTest::newRow("workflow missing")
            << Raise([] { throw WorkflowMissingError(u"Log it"_s); })
            << QStringList { u"Workflow Not Found | The workflow 'Log it' could not be found. Check your Workflows "
                             u"channel settings."_s }
            << u"Workflow 'Log it' not found"_s;
    }

    void userPromptsComeOncePerPassAndInstance()
    {
        QFETCH(Raise, raise);
        QFETCH(QStringList, prompts);
        QFETCH(QString, recorded);
        const ChannelPointer files = channel(u"files"_s, ChannelType::files);
        m_enabled = { files };
        const ListenEvent first = listenHeard(900);
        const ListenEvent second = listenHeard(800);
        enqueue(first, { files });
        enqueue(second, { files });
        setAnswer([raise](QString, ChannelInstanceID, TrackWithContext, CancellationToken) { return failWith(raise); });

        startAndFinishPass();
        // Two listens failed in this pass for the same reason, yet the user is told once.
        QCOMPARE(m_prompts, prompts);
        QCOMPARE(entry(first, files).errorMessage, recorded);
        QCOMPARE(entry(second, files).errorMessage, recorded);
        // The second listen was tried as well. A refusal does not hold back the rest of the
        // instance's entries, unlike a failure of the network.
        QCOMPARE(entry(second, files).attempts, 1);
        if (prompts.contains(u"main window"_s))
            QCOMPARE(m_sharedKeys->value(PublishingService::selectedChannel()), u"files"_s);

        nextPass();
        // The limit of one prompt holds for a pass, so the next pass, failing again, repeats it.
        QCOMPARE(m_prompts, prompts + prompts);
        nextPass();
        QCOMPARE(entry(first, files).status, u"failed"_s);
        // Both listens have ended with their third refusal and are announced, although nothing was
        // delivered.
        QCOMPARE(m_published.size(), 2);
    }

    void aContextThatCannotBeBuiltCountsWithoutPublishing()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        const ListenEvent listen = listenHeard(600);
        enqueue(listen, { maloja });
        m_databaseFails = true;

        startAndFinishPass();
        const EntryState state = entry(listen, maloja);
        QCOMPARE(state.status, u"pending"_s);
        QCOMPARE(state.attempts, 1);
        QCOMPARE(state.errorMessage, u"disk I/O error"_s);
        QCOMPARE(m_behaviour->count(u"write"_s), 0);
        // Unlike a refused write, a database failure is reported to the error handler, and the
        // report names the listen.
        QCOMPARE(m_errors->contexts, (QList<QVariantMap> { { { u"listenID"_s, uuidString(listen.id) } } }));

        nextPass();
        nextPass();
        QCOMPARE(entry(listen, maloja).status, u"failed"_s);
        // The third failure ends the entry, but no announcement follows. That differs from an
        // entry that failed by refusals, where the listen is announced.
        QVERIFY(m_published.isEmpty());
    }

    void startingTwiceRunsOneLoop()
    {
        const ChannelPointer maloja = channel(u"maloja"_s, ChannelType::maloja);
        m_enabled = { maloja };
        enqueue(listenHeard(600), { maloja });
        QTest::ignoreMessage(QtInfoMsg, "Starting PublishingService");
        m_service->start();
        // The second call has to be without effect. A second loop would run passes of its own, and
        // the count after one further interval would be higher than 2.
        m_service->start();
        QVERIFY(m_service->isRunning());
        QVERIFY(settle([this] { return m_service->completedPasses() == 1; }));
        nextPass();
        QCOMPARE(m_service->completedPasses(), 2);
        QCOMPARE(m_behaviour->count(u"write"_s), 1);
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the moc output is included below, after
// the class is complete.
TUNESTEAD_TEST(PublishingServiceTest)
#include "publishing_service_test.moc"
