/*
 * Runs a delivery by hand against a fixture store and a fake channel, and checks what it leaves
 * behind. Each data row queues a listen, drives the chosen instance's entry to failed, calls
 * `writeAndFollowUp` and then compares the stored entry, the follow-up count and the published
 * notifications. The persistence services and the default notification center are replaced before
 * the call, so the code under test works on the fixture's store and posts to the test's observer.
 */
#include "app/channels/channel_factory.h"
#include "app/channels/fake_channels.h"
#include "app/channels/output_channel.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "app/persistence/services/recognition_persistence.h"
#include "kit/deps/dependency_scope.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

#include <stdexcept>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// Each call generates a new identifier, so two instances of the same channel type stay distinct in
// the outbox.
ChannelInstance instanceNamed(const QString &name, const QDateTime &createdAt)
{
    return { ChannelInstanceID::generate(ChannelType::listenbrainz), ChannelType::listenbrainz, name, true, {}, 0,
        createdAt };
}

// Fetches the listen and its context anew on each call, so the result shows the entry as stored
// now and not as an earlier context had it.
std::optional<ChannelOutbox> storedEntry(PersistenceFixture &store, const QUuid &listenID, const ChannelInstanceID &id)
{
    const ListenEvent listen = store.read(
        [listenID](SQLite::Database &db) { return records::fetchByKey<ListenEvent>(db, { listenID }).value(); });
    const std::optional<TrackWithContext> context
        = waitForTask(RecognitionPersistence::live(store.context).fetchListenContext(listen));
    return context ? context->outboxEntry(id) : std::nullopt;
}

} // namespace

// Lets `OutboxStatus` serve as a test data column. The macro has to stand at global scope, outside
// any namespace.
Q_DECLARE_METATYPE(tunestead::OutboxStatus)

class ManualDeliveryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aListenDeliveredByHandReadsAsDelivered_data()
    {
        QTest::addColumn<bool>("writeSucceeds");
        QTest::addColumn<bool>("otherInstanceWaits");
        QTest::addColumn<OutboxStatus>("status");
        QTest::addColumn<bool>("published");

        // Values follow the order of the columns above. The first two rows differ only in the
        // second instance's queued entry, which must hold back the publication; in the third the
        // entry must stay failed.
        QTest::newRow("its only entry had failed") << true << false << OutboxStatus::completed << true;
        QTest::newRow("another instance still waits") << true << true << OutboxStatus::completed << false;
        QTest::newRow("the write fails") << false << false << OutboxStatus::failed << false;
    }

    void aListenDeliveredByHandReadsAsDelivered()
    {
        QFETCH(bool, writeSucceeds);
        QFETCH(bool, otherInstanceWaits);
        QFETCH(OutboxStatus, status);
        QFETCH(bool, published);

        PersistenceFixture store;
        const ChannelInstance chosen = instanceNamed(u"ListenBrainz"_s, store.now());
        const ChannelInstance other = instanceNamed(u"Self-hosted"_s, store.now());
        store.write([&](SQLite::Database &db) {
            records::insert(db, chosen);
            records::insert(db, other);
        });
        const ListenEvent listen = store.addListen(store.addTrack(), store.now());
        const OutboxPersistence outbox = OutboxPersistence::live(store.context);
        QList<ChannelInstanceID> instances { chosen.instanceID };
        if (otherInstanceWaits)
            instances << other.instanceID;
        waitForTask(outbox.enqueueForInstances(listen.id, instances));
        const QUuid entryID = storedEntry(store, listen.id, chosen.instanceID).value().id;
        waitForTask(outbox.markInFlight(entryID));
        // Gives the entry an error text, so that the later check that completion clears it has
        // something to clear.
        waitForTask(outbox.markFailed(entryID, u"the certificate expired on 1 March 2021 (lb.example.org)"_s, 1));

        // `recordDeliveredByHand` takes its services from the dependencies; these work on the same
        // store that the test reads back.
        DependencyScope scope;
        scope.set<OutboxPersistence>(outbox);
        scope.set<RecognitionPersistence>(RecognitionPersistence::live(store.context));
        auto center = std::make_shared<NotificationCenter>();
        NotificationCenter::setDefaultCenter(center);
        // Declared before the observation whose callback refers to it, so it is destroyed after
        // it.
        QList<QUuid> publishedListens;
        const NotificationObservation observation = center->observe(NotificationName::trackPublished(),
            [&](const Notification &notification) { publishedListens << notification.object.toUuid(); });

        auto behaviour = std::make_shared<FakeChannelBehaviour>();
        if (!writeSucceeds) {
            behaviour->answer
                = [](QString, ChannelInstanceID, TrackWithContext, CancellationToken) -> QCoro::Task<void> {
                // The `co_return` after the throw is never reached, but makes the lambda a
                // coroutine: the exception then surfaces when the task is awaited, as with a real
                // asynchronous write.
                throw std::runtime_error("the service is away");
                co_return;
            };
        }
        const ChannelPointer channel = std::make_shared<FakeChannel>(
            chosen, behaviour, ChannelBuildContext { ChannelKeychain(chosen.instanceID), {}, nullptr });
        const ListenEvent stored = listen;
        // Fetched only after the entry has failed, because the recording step reads the entry's
        // status from this context.
        const std::optional<TrackWithContext> context
            = waitForTask(RecognitionPersistence::live(store.context).fetchListenContext(stored));
        QVERIFY(context);
        // Confirms the starting point: with an entry already completed, the recording step would
        // return early and the test would prove nothing.
        QCOMPARE(context->outboxEntry(chosen.instanceID)->status, OutboxStatus::failed);

        bool failed = false;
        try {
            // The exception is caught so that the third row can go on to check the stored state.
            waitForTask(writeAndFollowUp(channel, *context));
        } catch (const std::exception &) {
            failed = true;
        }
        // Reset before the comparisons, since a failing `QCOMPARE` leaves the function at once.
        NotificationCenter::setDefaultCenter(nullptr);

        QCOMPARE(failed, !writeSucceeds);
        // A write that throws must also keep the follow-up from running.
        QCOMPARE(behaviour->followUps, writeSucceeds ? 1 : 0);
        const std::optional<ChannelOutbox> after = storedEntry(store, listen.id, chosen.instanceID);
        QVERIFY(after);
        QCOMPARE(after->status, status);
        QCOMPARE(after->errorMessage.has_value(), status != OutboxStatus::completed);
        // A failed entry counts as terminal too, so the third row expects true here although its
        // listen is not published.
        QCOMPARE(waitForTask(outbox.allEntriesTerminal(listen.id)), !otherInstanceWaits);
        // Comparing whole lists also catches a second notification for the same listen.
        QCOMPARE(publishedListens, published ? QList<QUuid> { listen.id } : QList<QUuid> {});
    }
};

TUNESTEAD_TEST(ManualDeliveryTest)
#include "output_channel_test.moc"
