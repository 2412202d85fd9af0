/*
 * Runs likes, unlikes and forgets through a real service over a fixture database, with fake
 * channels and recording closures around it, and compares what each side saw. init() builds a
 * fresh store, registry and service for every test, and the closures given to the service append
 * to the test object's lists. Commands go through waitForTask, so tables and lists are read after
 * the command has finished. Tests steer the channels by setting m_behaviour->answer and the clock
 * by advancing the store.
 */
#include "app/channels/channel_error.h"
#include "app/channels/fake_channels.h"
#include "app/persistence/services/channel_instance_persistence.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "app/persistence/services/recognition_persistence.h"
#include "app/services/global_track_action_service.h"
#include "basics/error_tracking/error_handler.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

#include <stdexcept>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// Keeps the metadata and drops the exception, so a test can compare which failures were reported
// and with what details. The list is mutable because handle() is const and the service holds a
// pointer to a const handler.
struct RecordingErrorHandler : ErrorHandler
{
    mutable QList<QVariantMap> contexts;
    void handle(const std::exception &, const QVariantMap &metadata) const override { contexts.append(metadata); }
};

// A channel answer that refuses. The exception is kept in the task and comes out where the task is
// awaited, as with a real channel.
QCoro::Task<void> fail(QString message)
{
    throw ChannelError(message);
    // Never reached, but its presence makes the function a coroutine. Without it the throw would
    // leave at the call itself, before there is a task to await.
    co_return;
}

// A task with nothing to wait for, used as the answer of a channel that accepts and as the result
// of the recording hooks.
QCoro::Task<void> done()
{
    co_return;
}

} // namespace

class GlobalTrackActionServiceTest : public QObject
{
    Q_OBJECT

private:
    // Database and clock of a test. The registry and the service work over its context, so it is
    // released after them.
    std::unique_ptr<PersistenceFixture> m_store;
    std::unique_ptr<Settings> m_settings;
    std::shared_ptr<FakeChannelBehaviour> m_behaviour;
    std::unique_ptr<NotificationCenter> m_center;
    std::shared_ptr<RecordingErrorHandler> m_errors;
    ChannelRegistry m_registry;
    // Names of the workflow hooks in the order they ran; a refused like must leave no entry here.
    QStringList m_hooks;
    /// The listens the widget's record was told of as forgotten.
    QList<QUuid> m_widgetTold;
    // Names of the posted notifications in order, both kinds in one list, so an extra or missing
    // one changes the comparison.
    QStringList m_posted;
    std::vector<NotificationObservation> m_observations;
    std::unique_ptr<GlobalTrackActionService> m_service;

    // Writes the row straight through the persistence. The registry does not learn of it here, so
    // rows have to be stored before loadInstances() runs.
    void storeInstance(const QString &id, ChannelType type, bool enabled, qint64 sortOrder, TextMap config = {})
    {
        waitForTask(ChannelInstancePersistence::live(m_store->context)
                        .insert({ ChannelInstanceID(id), type, u"Instance "_s + id, enabled, std::move(config),
                            sortOrder, m_store->now() }));
    }

    // Reads the listen afresh, so the sentiment is the one stored at this moment. The result is
    // dereferenced without a check: the listen must still be in the store, which is why a context
    // needed after a forget is fetched beforehand.
    TrackWithContext context(const ListenEvent &listen)
    {
        return *waitForTask(RecognitionPersistence::live(m_store->context).fetchListenWithContext(listen.id));
    }

    // Takes the first column of the first row, which fits the COUNT queries used here: they give a
    // row even for an empty table.
    int count(const std::string &sql)
    {
        return m_store->read([sql](SQLite::Database &db) { return db.execAndGet(sql).getInt(); });
    }

    // Time of the stored sentiment as raw text, or an empty string when there is none. The query
    // names no track, which is enough while a test gives a sentiment to one track at most.
    QString sentimentSetAt()
    {
        return m_store->read([](SQLite::Database &db) {
            SQLite::Statement statement(db, "SELECT set_at FROM track_sentiments");
            return statement.executeStep() ? QString::fromStdString(statement.getColumn(0).getString()) : QString();
        });
    }

private Q_SLOTS:
    void init()
    {
        m_store = std::make_unique<PersistenceFixture>();
        m_settings = Settings::createInMemory();
        m_behaviour = std::make_shared<FakeChannelBehaviour>();
        m_center = std::make_unique<NotificationCenter>();
        m_errors = std::make_shared<RecordingErrorHandler>();
        m_hooks.clear();
        m_widgetTold.clear();
        m_posted.clear();
        m_observations.clear();
        // Both names feed the same list, so a like that also posted a deletion would show up.
        for (const QString &name : { NotificationName::trackSentimentChanged(), NotificationName::trackDeleted() }) {
            m_observations.push_back(
                m_center->observe(name, [this](const Notification &posted) { m_posted.append(posted.name); }));
        }

        QList<ChannelKindPointer> kinds = fakeKindsForEveryType(m_behaviour);
        // Bluesky is enabled below but not signed in: its type check fails.
        kinds.append(std::make_shared<FakeChannelKind>(ChannelType::bluesky, m_behaviour, false));
        const PersistenceContext storeContext = m_store->context;
        m_registry = ChannelRegistry::makeLive({
            .persistence = ChannelInstancePersistence::live(storeContext),
            .deleteInstanceRows = {},
            .factory = std::make_shared<ChannelFactory>(
                kinds, ChannelFactory::Sources { std::make_shared<MemoryKeychainStore>(), m_settings.get(), {} }),
            .settings = m_settings.get(),
            .date = DateGenerator::live(),
            .generateInstanceID = {},
        });
        // The two compatible servers are inserted against their sort order, 4 before 1. A choice
        // by insertion order would therefore pick the wrong one and fail the test that expects
        // "lbCompatible".
        storeInstance(u"lbCompatible:0B0B"_s, ChannelType::lbCompatible, true, 4);
        storeInstance(u"lbCompatible"_s, ChannelType::lbCompatible, true, 1);
        storeInstance(u"files"_s, ChannelType::files, true, 2);
        storeInstance(u"maloja"_s, ChannelType::maloja, false, 3);
        storeInstance(u"bluesky"_s, ChannelType::bluesky, true, 5);
        // Has to follow the inserts above, since the registry takes its instances from the stored
        // rows.
        waitForTask(m_registry.loadInstances());

        // The date closure asks the fixture's clock at each call, so advancing the store changes
        // the time a later like is set at.
        m_service = std::make_unique<GlobalTrackActionService>(GlobalTrackActionService::Environment {
            .database = storeContext.database,
            .registry = m_registry,
            .date = DateGenerator { [this] { return m_store->now(); } },
            .hooks = {
                .trackLiked =
                    [this](TrackWithContext) {
                        m_hooks.append(u"liked"_s);
                        return done();
                    },
                .trackUnliked =
                    [this](TrackWithContext) {
                        m_hooks.append(u"unliked"_s);
                        return done();
                    },
                .trackForgotten =
                    [this](TrackWithContext) {
                        m_hooks.append(u"forgotten"_s);
                        return done();
                    },
            },
            .notificationCenter = m_center.get(),
            .errorHandler = m_errors,
            .listenForgotten =
                [this](ListenEvent listen) {
                    m_widgetTold.append(listen.id);
                    return done();
                },
        });
    }

    void cleanup()
    {
        // The service goes first because it holds a raw pointer to the notification centre and
        // closures over this object. The registry follows, as its persistence was made over the
        // store's context, and the store goes last.
        m_service.reset();
        m_registry = {};
        m_store.reset();
    }

    // Ties each command to the channel operation, hook and notification it must cause. Note that a
    // forget reaches the channels as "remove", and that like and unlike share one notification.
    void commandsReachOneChannelPerEnabledConfiguredType_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("hook");
        QTest::addColumn<QString>("notification");
        QTest::newRow("like") << u"like"_s << u"like"_s << u"liked"_s << NotificationName::trackSentimentChanged();
        QTest::newRow("unlike") << u"unlike"_s << u"unlike"_s << u"unliked"_s
                                << NotificationName::trackSentimentChanged();
        QTest::newRow("forget") << u"forget"_s << u"remove"_s << u"forgotten"_s << NotificationName::trackDeleted();
    }

    void commandsReachOneChannelPerEnabledConfiguredType()
    {
        QFETCH(QString, command);
        QFETCH(QString, operation);
        QFETCH(QString, hook);
        QFETCH(QString, notification);
        // The track is new and carries no like, so the "unlike" row also shows that the channels,
        // the hook and the notification follow when there was nothing to remove.
        const Track track = m_store->addTrack();
        const TrackWithContext heard = context(m_store->addListen(track, m_store->now()));

        TrackActionOutcome outcome;
        if (command == u"like")
            outcome = waitForTask(m_service->likeTrack(heard));
        else if (command == u"unlike")
            outcome = waitForTask(m_service->unlikeTrack(heard));
        else
            outcome = waitForTask(m_service->forgetTrack(heard));

        QVERIFY(outcome.succeeded());
        // Of the two compatible servers only the first in the order; Maloja is disabled and
        // Bluesky not configured.
        QList<ChannelInstanceID> reached = m_behaviour->instancesCalled(operation);
        // Sorted by raw value because the order in which channels are reached is not part of the
        // expectation; "files" then comes before "lbCompatible".
        std::sort(reached.begin(), reached.end(),
            [](const ChannelInstanceID &a, const ChannelInstanceID &b) { return a.rawValue < b.rawValue; });
        QCOMPARE(reached,
            (QList<ChannelInstanceID> { ChannelInstanceID(u"files"_s), ChannelInstanceID(u"lbCompatible"_s) }));
        // The list above is filtered by operation. The total of two shows that no channel got a
        // different operation besides.
        QCOMPARE(m_behaviour->calls.size(), 2);
        QCOMPARE(m_hooks, QStringList { hook });
        QCOMPARE(m_posted, QStringList { notification });
    }

    void likingAgainRefreshesTheTime()
    {
        const Track track = m_store->addTrack();
        const TrackWithContext heard = context(m_store->addListen(track, m_store->now()));
        waitForTask(m_service->likeTrack(heard));
        const QString first = sentimentSetAt();
        // Moves the clock between the two likes; otherwise both would carry the same time and a
        // refresh could not be seen.
        m_store->advance(90);
        QVERIFY(waitForTask(m_service->likeTrack(heard)).succeeded());
        // The second like must overwrite the row and not add another.
        QCOMPARE(count("SELECT COUNT(*) FROM track_sentiments WHERE sentiment = 'liked'"), 1);
        QVERIFY(sentimentSetAt() != first);
        QCOMPARE(m_hooks, (QStringList { u"liked"_s, u"liked"_s }));

        QVERIFY(waitForTask(m_service->unlikeTrack(heard)).succeeded());
        QCOMPARE(count("SELECT COUNT(*) FROM track_sentiments"), 0);
        QVERIFY(waitForTask(m_service->unlikeTrack(heard)).succeeded()); // nothing to delete is no failure
        // Two likes and two unlikes: the unlike that found nothing to delete posts as well.
        QCOMPARE(m_posted.size(), 4);
    }

    void aFailingChannelIsReportedBackAndTheOthersGoOn()
    {
        const Track track = m_store->addTrack();
        const TrackWithContext heard = context(m_store->addListen(track, m_store->now()));
        // The answer depends on the instance alone, so "files" refuses whatever operation it is
        // asked for and the other channel accepts.
        m_behaviour->answer = [](QString, ChannelInstanceID id, TrackWithContext, CancellationToken) {
            return id.rawValue == u"files" ? fail(u"No export folder selected"_s) : done();
        };

        const TrackActionOutcome outcome = waitForTask(m_service->likeTrack(heard));

        QVERIFY(!outcome.succeeded());
        // The failure carries the channel's type, its display name and the text of the thrown
        // ChannelError unchanged.
        QCOMPARE(outcome.channelFailures,
            (QList<TrackActionOutcome::ChannelFailure> {
                { ChannelType::files, u"Fake files"_s, u"No export folder selected"_s } }));
        // Both channels were asked, so the refusal of one does not stop the round.
        QCOMPARE(m_behaviour->count(u"like"_s), 2);
        QCOMPARE(m_hooks, QStringList { u"liked"_s });
        QCOMPARE(m_posted, QStringList { NotificationName::trackSentimentChanged() });
        // A channel's refusal travels in the outcome and is not sent to error tracking, unlike a
        // failure of the store.
        QVERIFY(m_errors->contexts.isEmpty());
    }

    // A like every channel refused is put back to what the track had, so the menu offers it
    // again; one that a channel took stays, whatever the others said.
    void aLikeEveryChannelRefusedIsPutBack_data()
    {
        QTest::addColumn<QStringList>("refusing");
        QTest::addColumn<bool>("likedBefore");
        QTest::addColumn<bool>("putBack");
        QTest::newRow("every channel") << QStringList { u"files"_s, u"lbCompatible"_s } << false << true;
        QTest::newRow("every channel, liked before") << QStringList { u"files"_s, u"lbCompatible"_s } << true << true;
        QTest::newRow("one of two") << QStringList { u"files"_s } << false << false;
    }
    void aLikeEveryChannelRefusedIsPutBack()
    {
        QFETCH(QStringList, refusing);
        QFETCH(bool, likedBefore);
        QFETCH(bool, putBack);
        const Track track = m_store->addTrack();
        const ListenEvent listen = m_store->addListen(track, m_store->now());
        // No answer is set yet, so this first like goes through and leaves a stored time to return
        // to.
        if (likedBefore)
            QVERIFY(waitForTask(m_service->likeTrack(context(listen))).succeeded());
        // Empty in the rows without an earlier like; it is compared further down where one
        // existed.
        const QString setBefore = sentimentSetAt();
        m_hooks.clear();
        // Sets the refused like's time apart from the earlier one. Without this step the check for
        // the old time would pass even if the refused like's time had stayed.
        m_store->advance(90);
        m_behaviour->answer = [refusing](QString, ChannelInstanceID id, TrackWithContext, CancellationToken) {
            return refusing.contains(id.rawValue) ? fail(u"Invalid recording_mbid provided"_s) : done();
        };

        const TrackActionOutcome outcome = waitForTask(m_service->likeTrack(context(listen)));

        QCOMPARE(outcome.channelFailures.size(), refusing.size());
        QCOMPARE(outcome.putBack, putBack);
        // A like remains if it was kept or if there was one before. "every channel" gives false
        // and 0 rows, "every channel, liked before" gives true and 1 row with the old time, "one
        // of two" gives true and 1 row.
        const bool liked = !putBack || likedBefore;
        QCOMPARE(count("SELECT COUNT(*) FROM track_sentiments WHERE sentiment = 'liked'"), liked ? 1 : 0);
        if (putBack && likedBefore)
            QCOMPARE(sentimentSetAt(), setBefore);
        QCOMPARE(context(listen).sentiment.has_value(), liked);
        QCOMPARE(m_hooks, putBack ? QStringList() : QStringList { u"liked"_s });
    }

    void aLikeThatCannotBeStoredGoesNowhere()
    {
        // This track is never inserted, so storing a like for it fails.
        Track gone;
        gone.id = QUuid::fromString(u"99999999-0000-0000-0000-000000000000"_s);
        gone.title = u"Gone"_s;
        TrackWithContext heard;
        heard.track = gone;

        const TrackActionOutcome outcome = waitForTask(m_service->likeTrack(heard));

        QVERIFY(outcome.storeFailure.has_value());
        // The store comes first: when it fails, no channel, hook or notification may follow.
        QVERIFY(m_behaviour->calls.isEmpty());
        QVERIFY(m_hooks.isEmpty());
        QVERIFY(m_posted.isEmpty());
        QCOMPARE(m_errors->contexts,
            (QList<QVariantMap> { { { u"trackID"_s, uuidString(gone.id) }, { u"operation"_s, u"likeTrack"_s } } }));
    }

    void forgettingKeepsATrackThatHasOtherListens()
    {
        const Track track = m_store->addTrack();
        const ListenEvent first = m_store->addListen(track, m_store->now().addSecs(-600));
        const ListenEvent second = m_store->addListen(track, m_store->now());
        // Queues an entry for the listen about to be forgotten, so the count of the outbox below
        // proves that it goes with the listen.
        waitForTask(
            OutboxPersistence::live(m_store->context).enqueueForInstances(first.id, { ChannelInstanceID(u"files"_s) }));
        const TrackWithContext heard = context(first);

        QVERIFY(waitForTask(m_service->forgetTrack(heard)).succeeded());
        // One of two listens is left, and it keeps the track alive.
        QCOMPARE(count("SELECT COUNT(*) FROM listens"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM tracks"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM channel_outbox"), 0);
        // The channels get the context as the caller held it.
        QCOMPARE(m_behaviour->calls.first().listenID, first.id);

        QVERIFY(waitForTask(m_service->forgetTrack(context(second))).succeeded());
        // That was the last listen, so the track has gone as well.
        QCOMPARE(count("SELECT COUNT(*) FROM tracks"), 0);

        // A listen already gone is no failure.
        QVERIFY(waitForTask(m_service->forgetTrack(heard)).succeeded());
        QCOMPARE(m_hooks, (QStringList { u"forgotten"_s, u"forgotten"_s, u"forgotten"_s }));
        // The first listen appears twice because the repeated forget tells the record again,
        // although its row was already gone.
        QCOMPARE(m_widgetTold, (QList<QUuid> { first.id, second.id, first.id }));
    }

    // Needs a service of its own, since init() has already loaded instances into the shared
    // registry. The unlike and forget hooks stay empty because the test only likes.
    void anEnabledTypeWithoutChannelIsSkipped()
    {
        // Before any instance is loaded Apple Music counts as enabled, yet has no channel.
        auto service = GlobalTrackActionService(GlobalTrackActionService::Environment {
            .database = m_store->context.database,
            .registry = ChannelRegistry::makeLive({
                .persistence = ChannelInstancePersistence::live(m_store->context),
                .deleteInstanceRows = {},
                .factory = std::make_shared<ChannelFactory>(fakeKindsForEveryType(m_behaviour),
                    ChannelFactory::Sources { std::make_shared<MemoryKeychainStore>(), m_settings.get(), {} }),
                .settings = m_settings.get(),
                .date = DateGenerator::live(),
                .generateInstanceID = {},
            }),
            .date = DateGenerator::live(),
            .hooks
            = { .trackLiked = [](TrackWithContext) { return done(); }, .trackUnliked = {}, .trackForgotten = {} },
            .notificationCenter = m_center.get(),
            .errorHandler = m_errors,
        });
        const Track track = m_store->addTrack();
        QVERIFY(waitForTask(service.likeTrack(context(m_store->addListen(track, m_store->now())))).succeeded());
        QVERIFY(m_behaviour->calls.isEmpty());
    }
};

TUNESTEAD_TEST(GlobalTrackActionServiceTest)
#include "global_track_action_service_test.moc"
