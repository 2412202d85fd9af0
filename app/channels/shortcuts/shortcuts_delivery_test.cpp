// Publishing to the Workflows channel with the real outbox, channel and runner, over a workflows
// folder of the test's own: a workflow the user can mend keeps its listen waiting.

#include "app/channels/publishing_test_support.h"
#include "app/channels/shortcuts/shortcuts_channel.h"
#include "app/channels/shortcuts/shortcuts_test_support.h"
#include "app/persistence/services/persistence_fixture.h"
#include "kit/events/notification_center.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/workflows/shortcuts_runner.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

// Time is under the test's control: passes come about by moving the clocks in `nextPass`, and
// results are read from the outbox table and from a marker file that the workflow script writes.
class ShortcutsDeliveryTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<PersistenceFixture> m_store;
    std::shared_ptr<TestClock> m_clock;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<Settings> m_sharedKeys;
    std::unique_ptr<NotificationCenter> m_center;
    ChannelPointer m_channel;
    std::shared_ptr<PublishingService> m_service;

    QString workflow() const { return m_root->filePath(u"workflows/log-listen"_s); }
    // Lies beside the workflows folder, not in it, so that it cannot be taken for a workflow.
    QString ranMarker() const { return m_root->filePath(u"ran"_s); }

    PublishingEnvironment environment()
    {
        return publishingTo(m_channel, *m_store, m_clock, m_settings.get(), m_sharedKeys.get(), m_center.get(),
            std::make_shared<MemoryKeychainStore>());
    }

    // The outbox row of a listen. `attempts` starts at -1 so that a row that was not found differs
    // from one with no attempts counted.
    struct Entry
    {
        QString status;
        qint64 attempts = -1;
        QString errorMessage;
    };

    // Reads the first row of the listen, which is enough as the test enqueues it for a single
    // instance. Without a row the defaults come back.
    Entry entry(const QUuid &listenID)
    {
        return m_store->read([listenID](SQLite::Database &db) {
            SQLite::Statement statement(
                db, "SELECT status, attempts, error_message FROM channel_outbox WHERE listen_id = ?");
            records::bindAll(statement, { listenID });
            Entry found;
            if (statement.executeStep()) {
                found.status = QString::fromStdString(statement.getColumn(0).getString());
                found.attempts = statement.getColumn(1).getInt64();
                found.errorMessage = QString::fromStdString(statement.getColumn(2).getString());
            }
            return found;
        });
    }

    // Moves both clocks past the longest back-off and waits for the pass that begins.
    bool nextPass()
    {
        // Taken before the clocks move, so that a pass ending at once is still counted as new.
        const int passes = m_service->completedPasses();
        // The store's time goes first: whatever the clock's advance wakes then already finds the
        // store half an hour later.
        m_store->setNow(m_store->now().addSecs(30 * 60));
        m_clock->advance(std::chrono::minutes(30));
        // Waits in real time, up to ten seconds, while events are processed. A timeout returns
        // false, which callers must check.
        return QTest::qWaitFor([&] { return m_service->completedPasses() > passes; }, 10000);
    }

    // Counts line breaks, as the script appends one line per run. No marker file means that the
    // script has not run, hence 0.
    int runs() const
    {
        QFile marker(ranMarker());
        return marker.open(QIODevice::ReadOnly) ? int(marker.readAll().count('\n')) : 0;
    }

private Q_SLOTS:
    // Runs before each test function and builds everything anew, so neither files nor outbox rows
    // carry over.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir(m_root->path()).mkpath(u"workflows"_s));
        m_store = std::make_unique<PersistenceFixture>();
        m_clock = std::make_shared<TestClock>();
        m_settings = Settings::createInMemory();
        m_sharedKeys = Settings::createInMemory();
        m_center = std::make_unique<NotificationCenter>();
        // The real runner, pointed at the temporary folder. It shares the test clock with the
        // publishing service, so one advance moves both.
        const auto runner = std::make_shared<const ShortcutsRunner>(ShortcutsRunner::Environment {
            .workflowsFolder = m_root->filePath(u"workflows"_s),
            .inputFolder = m_root->filePath(u"inputs"_s),
            .uuid = UUIDGenerator::incrementing(),
            .clock = m_clock,
            .timeLimit = ShortcutsRunner::defaultTimeLimit,
            .errorHandler = nullptr });
        m_channel = std::make_shared<const ShortcutsChannel>(ChannelInstanceID(u"shortcuts"_s), u"Workflows"_s,
            TextMap { { u"autoWorkflow"_s, u"log-listen"_s } },
            ShortcutsChannel::Dependencies { .activeEnrichmentChannelTypes = activeTypes({}),
                .publicationPersistence = ChannelPublicationPersistence::live(m_store->context),
                .shortcutsRunner = ShortcutsRunnerClient::over(runner),
                .settings = m_settings.get() });
        // Comes last, because `environment()` hands over the channel, the store and the raw
        // pointers of the members set above.
        m_service = std::make_shared<PublishingService>(environment());
    }

    void cleanup()
    {
        // The order matters: the service is told to stop, then the clock is carried over the grace
        // period, which would not pass by itself, and work posted by then is drained before the
        // next `init` replaces the members.
        m_service->stop();
        m_clock->advance(PublishingService::stopGrace);
        TestClock::drainPostedWork();
    }

    // A workflow file without its execute bit cannot be started: the listen waits, its attempts
    // uncounted, saying what to mend, and goes out once the file is made executable.
    void aWorkflowThatCannotBeStartedKeepsItsListenWaiting()
    {
        QFile file(workflow());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Appends with `>>`, so that a second run would add a second line instead of overwriting
        // the first.
        file.write("#!/bin/sh\necho ran >> '" + ranMarker().toUtf8() + "'\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

        const Track track = m_store->addTrack(u"Song"_s, u"Band"_s);
        const ListenEvent listen = m_store->addListen(track, m_store->now().addSecs(-600));
        // Queued before the service starts, so that the first pass already finds the listen.
        waitForTask(OutboxPersistence::live(m_store->context).enqueueForInstances(listen.id, { m_channel->instanceID() }));

        m_service->start();
        QTRY_COMPARE(m_service->completedPasses(), 1);
        // More passes than the attempts that end an entry as failed.
        for (int pass = 0; pass < 4; ++pass)
            QVERIFY(nextPass());
        // Read after five passes, the first one and the four of the loop.
        const Entry waiting = entry(listen.id);
        QCOMPARE(waiting.status, u"pending"_s);
        // Also shows that the row exists, since a missing one would give -1.
        QCOMPARE(waiting.attempts, 0);
        QCOMPARE(waiting.errorMessage,
            u"The workflow \"log-listen\" cannot be run: make it executable (chmod +x) or pick another in the "
            u"Workflows channel's settings"_s);
        QCOMPARE(runs(), 0);

        // Adds the owner's execute bit to the permissions already there; the file's content stays
        // as it was.
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        // Allows up to three passes for the delivery and stops at the first that completes it.
        for (int pass = 0; pass < 3 && entry(listen.id).status != u"completed"; ++pass)
            QVERIFY(nextPass());
        QCOMPARE(entry(listen.id).status, u"completed"_s);
        QCOMPARE(runs(), 1);
        // One more pass after completion: the count must stay at 1, so the completed entry is not
        // run again.
        QVERIFY(nextPass());
        QCOMPARE(runs(), 1);
    }
};

TUNESTEAD_TEST(ShortcutsDeliveryTest)
#include "shortcuts_delivery_test.moc"
