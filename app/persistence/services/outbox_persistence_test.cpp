/*
 * Drives the live outbox client over a SQLite file and checks the stored rows mainly through SQL
 * of its own. Qt Test calls `init` before and `cleanup` after each test function and each data
 * row, so a test starts with an empty outbox, one track and one listen. The helpers wait for the
 * client's tasks, which lets a test read as a plain sequence of steps. Time stands still unless a
 * test advances the fixture, so stored dates can be compared for equality.
 */
#include "app/persistence/database/records.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "kit/deps/issue_reporting.h"
#include "kit/deps/unimplemented.h"
#include "testing/test_registry.h"

#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

ChannelInstanceID outboxInstance(const char *id)
{
    return ChannelInstanceID(QString::fromLatin1(id));
}

} // namespace

class OutboxPersistenceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PersistenceFixture> m_fixture;
    OutboxPersistence m_client;
    Track m_track;
    ListenEvent m_listen;

    PersistenceFixture &fixture() { return *m_fixture; }

    // Gives the rows in insertion order, whatever their status, so tests can address an entry by
    // its index and find a second delivery with `last()`.
    QList<ChannelOutbox> rows(const QUuid &listenID)
    {
        return fixture().read([listenID](SQLite::Database &db) {
            SQLite::Statement statement(db, "SELECT * FROM channel_outbox WHERE listen_id = ? ORDER BY rowid");
            records::bindAll(statement, { listenID });
            return records::fetchAll<ChannelOutbox>(statement);
        });
    }

    // Reads the row anew at each call, so a check after a client call sees the stored state. A
    // wrong count stops the run with `qFatal`, because QCOMPARE returns without a value on failure
    // and cannot be used in a function that must return a row.
    ChannelOutbox onlyRow()
    {
        const QList<ChannelOutbox> all = rows(m_listen.id);
        if (all.size() != 1)
            qFatal("expected one outbox row, found %d", int(all.size()));
        return all.first();
    }

    // A null `listenID`, the default, stands for `m_listen`.
    void enqueue(const QList<ChannelInstanceID> &ids, const QUuid &listenID = {})
    {
        waitForTask(m_client.enqueueForInstances(listenID.isNull() ? m_listen.id : listenID, ids));
    }

    // Writes the record past the client, to reach states such as two used attempts without playing
    // them through. The whole record goes in, so change a copy that was just read.
    void setRow(const ChannelOutbox &entry)
    {
        fixture().write([entry](SQLite::Database &db) { records::update(db, entry); });
    }

private Q_SLOTS:
    void init()
    {
        // The fixture comes first, since the client, the track and the listen are made from it. A
        // new one also brings a new UUID generator, so the client's identifiers start over.
        m_fixture = std::make_unique<PersistenceFixture>();
        m_client = OutboxPersistence::live(fixture().context);
        m_track = fixture().addTrack();
        m_listen = fixture().addListen(m_track, fixture().now().addSecs(-600));
    }

    void cleanup() { m_fixture.reset(); }

    void enqueueOneRowPerInstance()
    {
        enqueue({ outboxInstance("lastfm"), outboxInstance("lbCompatible:07be"), outboxInstance("lbCompatible:a1b2") });
        const QList<ChannelOutbox> all = rows(m_listen.id);
        QCOMPARE(all.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // The fixture numbers its own track and listen from 1000 and leaves the generator
            // alone, so the client's first three draws are 0, 1 and 2, given out in the order of
            // the instances.
            QCOMPARE(all.at(i).id, numberedUuid(i));
            QCOMPARE(all.at(i).status, OutboxStatus::pending);
            QCOMPARE(all.at(i).attempts, 0);
            QVERIFY(!all.at(i).lastAttemptAt && !all.at(i).errorMessage);
        }
        QCOMPARE(all.at(1).channelID, outboxInstance("lbCompatible:07be"));
        enqueue({});
        QCOMPARE(rows(m_listen.id).size(), 3);
    }

    // A listen is delivered once per instance: enqueueing it again while its row is open adds
    // nothing; once the row has ended, a new delivery may be queued.
    void enqueueTwiceKeepsOneOpenRow()
    {
        enqueue({ outboxInstance("lastfm") });
        // Covers both ways to repeat: an instance that already has a row, and the same instance
        // twice in one call.
        enqueue({ outboxInstance("lastfm"), outboxInstance("lastfm") });
        QCOMPARE(rows(m_listen.id).size(), 1);
        QCOMPARE(waitForTask(m_client.fetchPendingForInstance(outboxInstance("lastfm"), 0)).size(), 1);

        waitForTask(m_client.markInFlight(onlyRow().id));
        enqueue({ outboxInstance("lastfm") });
        QCOMPARE(rows(m_listen.id).size(), 1);

        // Completion ends the row but keeps it in the table; the next enqueue puts a second,
        // pending row after it.
        waitForTask(m_client.markCompleted(onlyRow().id));
        enqueue({ outboxInstance("lastfm") });
        const QList<ChannelOutbox> all = rows(m_listen.id);
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.last().status, OutboxStatus::pending);
    }

    void enqueueForAMissingListenStoresNothing()
    {
        const QUuid missing = numberedUuid(999);
        // The SQLite error reaches the caller through the awaited task. The count below has no
        // listen filter, so it would also find a row stored for just one of the two instances.
        QVERIFY_THROWS_EXCEPTION(
            SQLite::Exception, enqueue({ outboxInstance("files"), outboxInstance("lastfm") }, missing));
        QCOMPARE(fixture().read([](SQLite::Database &db) {
            return db.execAndGet("SELECT COUNT(*) FROM channel_outbox").getInt();
        }),
            0);
    }

    void pendingAfterTheDelay_data()
    {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<double>("delay");
        QTest::addColumn<bool>("due");
        // With a delay of 300 s the cutoff is now minus 300 s. A listen exactly at the cutoff is
        // due; one second younger is not.
        QTest::newRow("299 s of 300") << qint64(299) << 300.0 << false;
        QTest::newRow("300 s of 300") << qint64(300) << 300.0 << true;
        QTest::newRow("301 s of 300") << qint64(301) << 300.0 << true;
        QTest::newRow("no delay") << qint64(0) << 0.0 << true;
        // The listen lies 5 s in the future and the cutoff 10 s in the future, so it is due. If
        // the delay were raised to 0, the cutoff would be now and the listen too young.
        QTest::newRow("negative delay") << qint64(-5) << -10.0 << true;
    }

    void pendingAfterTheDelay()
    {
        QFETCH(qint64, ageSeconds);
        QFETCH(double, delay);
        QFETCH(bool, due);
        const ListenEvent listen = fixture().addListen(m_track, fixture().now().addSecs(-ageSeconds));
        enqueue({ outboxInstance("files") }, listen.id);
        const auto pending = waitForTask(m_client.fetchPendingForInstance(outboxInstance("files"), delay));
        QCOMPARE(pending.size(), due ? 1 : 0);
        if (due)
            QCOMPARE(std::get<1>(pending.first()), listen);
    }

    void pendingOfExactlyOneInstanceOldestFirst()
    {
        const ListenEvent older = fixture().addListen(m_track, fixture().now().addSecs(-900));
        const ListenEvent failed = fixture().addListen(m_track, fixture().now().addSecs(-1200));
        // Enqueued in the order 600, 900 and 1200 s of age, so reading by insertion would put the
        // youngest first. The second instance shares a prefix with the first and must not show up
        // in its result.
        enqueue({ outboxInstance("lbCompatible"), outboxInstance("lbCompatible:07be") });
        enqueue({ outboxInstance("lbCompatible") }, older.id);
        enqueue({ outboxInstance("lbCompatible") }, failed.id);
        const ChannelOutbox failedRow = rows(failed.id).first();
        // One attempt against a maximum of 1 ends the row as failed. It belongs to the oldest
        // listen, so it would come first if failed rows were fetched.
        waitForTask(m_client.markFailed(failedRow.id, QStringLiteral("gone"), 1));

        const auto pending = waitForTask(m_client.fetchPendingForInstance(outboxInstance("lbCompatible"), 60));
        QCOMPARE(pending.size(), 2);
        const auto &[entry, listen, track] = pending.first();
        QCOMPARE(listen, older);
        QCOMPARE(entry.listenID, older.id);
        QCOMPARE(entry.channelID, outboxInstance("lbCompatible"));
        QCOMPARE(track, m_track);
        QCOMPARE(std::get<1>(pending.last()), m_listen);
        QVERIFY(waitForTask(m_client.fetchPendingForInstance(outboxInstance("LBCompatible"), 60)).isEmpty());
    }

    void deliveryStateMachine()
    {
        enqueue({ outboxInstance("lastfm") });
        const QUuid id = onlyRow().id;

        fixture().advance(5);
        // Taking the row stamps the time, 5 s after it was enqueued, and removes it from the
        // pending rows; for `allEntriesTerminal` it is still open.
        waitForTask(m_client.markInFlight(id));
        QCOMPARE(onlyRow().status, OutboxStatus::inFlight);
        QCOMPARE(onlyRow().lastAttemptAt, std::optional(fixture().now()));
        QVERIFY(waitForTask(m_client.fetchPendingForInstance(outboxInstance("lastfm"), 0)).isEmpty());
        QCOMPARE(waitForTask(m_client.allEntriesTerminal(m_listen.id)), false);

        for (int attempt = 1; attempt <= 3; ++attempt) {
            fixture().advance(60);
            // In the first round the row is already in flight. Marking it again adds no attempt:
            // the count is 1 after the failure.
            waitForTask(m_client.markInFlight(id));
            waitForTask(m_client.markFailed(id, QStringLiteral("HTTP %1").arg(500 + attempt), 3));
            const ChannelOutbox row = onlyRow();
            // Rounds 1 and 2 leave the row pending with HTTP 501 and 502; round 3 reaches the
            // maximum and leaves it failed with HTTP 503.
            QCOMPARE(row.attempts, attempt);
            QCOMPARE(row.status, attempt < 3 ? OutboxStatus::pending : OutboxStatus::failed);
            QCOMPARE(row.errorMessage, std::optional(QStringLiteral("HTTP %1").arg(500 + attempt)));
            QCOMPARE(row.lastAttemptAt, std::optional(fixture().now()));
        }
        QCOMPARE(waitForTask(m_client.allEntriesTerminal(m_listen.id)), true);
    }

    void completedClearsTheLastFailure()
    {
        enqueue({ outboxInstance("lastfm") });
        const QUuid id = onlyRow().id;
        // Three moments 30 s apart: the failed try at 0, the second try at 30 and its completion
        // at 60. The row must end with the date at 30.
        waitForTask(m_client.markInFlight(id));
        const QDateTime attemptedAt = fixture().now();
        waitForTask(m_client.markFailed(id, QStringLiteral("timeout"), 3));
        fixture().advance(30);
        waitForTask(m_client.markInFlight(id));
        const QDateTime lastAttempt = fixture().now();
        fixture().advance(30);
        waitForTask(m_client.markCompleted(id));
        const ChannelOutbox row = onlyRow();
        QCOMPARE(row.status, OutboxStatus::completed);
        QCOMPARE(row.attempts, 1);
        QCOMPARE(row.errorMessage, std::optional<QString>());
        QCOMPARE(row.lastAttemptAt, std::optional(lastAttempt));
        QVERIFY(attemptedAt != lastAttempt);
        QCOMPARE(waitForTask(m_client.allEntriesTerminal(m_listen.id)), true);
    }

    // A begun write is remembered through failures, releases and a restart's reset, and ends with
    // the completion or with the entry.
    void aBegunWriteLastsUntilTheEntryIsCompleted()
    {
        // Two entries of the same listen, so the checks on `other` show that the record belongs to
        // an entry, not to the listen.
        enqueue({ outboxInstance("lastfm"), outboxInstance("maloja") });
        const QList<ChannelOutbox> entries = rows(m_listen.id);
        const QUuid id = entries.at(0).id;
        const QUuid other = entries.at(1).id;
        QCOMPARE(waitForTask(m_client.wasWriteStarted(id)), false);

        waitForTask(m_client.markInFlight(id));
        waitForTask(m_client.markWriteStarted(id));
        waitForTask(m_client.markWriteStarted(id));
        QCOMPARE(waitForTask(m_client.wasWriteStarted(id)), true);
        QCOMPARE(waitForTask(m_client.wasWriteStarted(other)), false);
        waitForTask(m_client.release(id, QStringLiteral("Network error: timed out")));
        waitForTask(m_client.markInFlight(id));
        // The failure makes 1 attempt and the reset 2, both below 3, so the entry is pending after
        // each. The reset reports 1 because `other` was never in flight.
        waitForTask(m_client.markFailed(id, QStringLiteral("HTTP 504"), 3));
        waitForTask(m_client.markInFlight(id));
        QCOMPARE(waitForTask(m_client.resetOrphanedInFlight(3)), 1);
        // A second client over the same database plays the restart: the record has to come from
        // the store, not from the first client's memory.
        const OutboxPersistence reopened = OutboxPersistence::live(fixture().context);
        QCOMPARE(waitForTask(reopened.wasWriteStarted(id)), true);

        waitForTask(m_client.markInFlight(id));
        waitForTask(m_client.markCompleted(id));
        QCOMPARE(waitForTask(m_client.wasWriteStarted(id)), false);
        waitForTask(m_client.markWriteStarted(other));
        waitForTask(m_client.forgetWriteStarted(other));
        QCOMPARE(waitForTask(m_client.wasWriteStarted(other)), false);

        waitForTask(m_client.markWriteStarted(other));
        waitForTask(m_client.deleteForListen(m_listen.id));
        QCOMPARE(waitForTask(m_client.wasWriteStarted(other)), false);
        // An empty table also rules out a record left behind by the completed entry.
        QCOMPARE(fixture().read([](SQLite::Database &db) {
            return db.execAndGet("SELECT COUNT(*) FROM channel_outbox_writes").getInt();
        }),
            0);
        // No entry ever had this identifier: the call returns normally and records nothing.
        waitForTask(m_client.markWriteStarted(numberedUuid(9)));
        QCOMPARE(waitForTask(m_client.wasWriteStarted(numberedUuid(9))), false);
    }

    void releaseReturnsWithoutCounting_data()
    {
        QTest::addColumn<std::optional<QString>>("message");
        QTest::newRow("cut short") << std::optional<QString>();
        QTest::newRow("passing failure") << std::optional(QStringLiteral("Network error: timed out"));
    }

    void releaseReturnsWithoutCounting()
    {
        QFETCH(std::optional<QString>, message);
        enqueue({ outboxInstance("lastfm"), outboxInstance("maloja") });
        QList<ChannelOutbox> all = rows(m_listen.id);
        // The first entry fails at 0 s with "rejected"; both are taken at 60 s and the second is
        // completed; the releases come at 120 s.
        waitForTask(m_client.markInFlight(all.at(0).id));
        waitForTask(m_client.markFailed(all.at(0).id, QStringLiteral("rejected"), 3));
        const QDateTime attemptedAt = fixture().now();
        fixture().advance(60);
        waitForTask(m_client.markInFlight(all.at(0).id));
        waitForTask(m_client.markInFlight(all.at(1).id));
        waitForTask(m_client.markCompleted(all.at(1).id));
        fixture().advance(60);

        waitForTask(m_client.release(all.at(0).id, message));
        waitForTask(m_client.release(all.at(1).id, message));
        all = rows(m_listen.id);
        QCOMPARE(all.at(0).status, OutboxStatus::pending);
        QCOMPARE(all.at(0).attempts, 1);
        // Without a message the earlier text and the start at 60 s stay; with one, the new text
        // and the time of the release, 120 s, replace them.
        QCOMPARE(all.at(0).errorMessage, message ? message : std::optional(QStringLiteral("rejected")));
        QCOMPARE(all.at(0).lastAttemptAt, std::optional(message ? fixture().now() : attemptedAt.addSecs(60)));
        // A row that is no longer in flight keeps its state.
        QCOMPARE(all.at(1).status, OutboxStatus::completed);
        QCOMPARE(all.at(1).errorMessage, std::optional<QString>());
    }

    void markFailedAgainstTheMaximum_data()
    {
        QTest::addColumn<int>("attemptsBefore");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<bool>("failed");
        // The attempt is counted first and then compared: 0 + 1 is below 3, 2 + 1 reaches it. With
        // a maximum of 0 the first try already fails, as 1 is past it.
        QTest::newRow("first of 3") << 0 << 3 << false;
        QTest::newRow("third of 3") << 2 << 3 << true;
        QTest::newRow("maximum 1") << 0 << 1 << true;
        QTest::newRow("maximum 0") << 0 << 0 << true;
        // 5 + 1 is above 3, so the comparison has to be "at least"; with "equal" such a row would
        // go back to pending at each failure.
        QTest::newRow("already past the maximum") << 5 << 3 << true;
    }

    void markFailedAgainstTheMaximum()
    {
        QFETCH(int, attemptsBefore);
        QFETCH(int, maximum);
        QFETCH(bool, failed);
        enqueue({ outboxInstance("lastfm") });
        ChannelOutbox row = onlyRow();
        row.attempts = attemptsBefore;
        setRow(row);
        // The row is still pending here; the failure is counted without it being in flight.
        waitForTask(m_client.markFailed(row.id, QStringLiteral("no"), maximum));
        QCOMPARE(onlyRow().attempts, attemptsBefore + 1);
        QCOMPARE(onlyRow().status, failed ? OutboxStatus::failed : OutboxStatus::pending);
    }

    void unknownRowsChangeNothing()
    {
        enqueue({ outboxInstance("lastfm") });
        const ChannelOutbox before = onlyRow();
        const QUuid missing = numberedUuid(999);
        // Updates and deletes that match no row are no error. The comparison of the whole record
        // at the end also covers the time and the message.
        waitForTask(m_client.markInFlight(missing));
        waitForTask(m_client.markCompleted(missing));
        waitForTask(m_client.markFailed(missing, QStringLiteral("x"), 3));
        waitForTask(m_client.deleteForListen(missing));
        waitForTask(m_client.deleteForInstance(outboxInstance("spotify")));
        QCOMPARE(onlyRow(), before);
    }

    // The interrupted attempt counts, so a delivery that takes the process down ends as failed
    // instead of being retried at every launch.
    void resetOrphanedInFlightCountsTheAttempt()
    {
        QCOMPARE(waitForTask(m_client.resetOrphanedInFlight(3)), 0);
        enqueue(
            { outboxInstance("lastfm"), outboxInstance("files"), outboxInstance("maloja"), outboxInstance("bluesky") });
        // Two rows stay fresh, one gets two used attempts and one is completed. The seeds are
        // written before the marking below, which keeps the count of 2.
        QList<ChannelOutbox> all = rows(m_listen.id);
        all[2].attempts = 2; // a third launch that dies on this row
        all[3].status = OutboxStatus::completed;
        setRow(all[2]);
        setRow(all[3]);
        for (int i = 0; i < 3; ++i)
            waitForTask(m_client.markInFlight(all.at(i).id));

        // The attempts go from 0, 0 and 2 to 1, 1 and 3, so the third row reaches the maximum. The
        // returned 3 includes that failed row.
        QCOMPARE(waitForTask(m_client.resetOrphanedInFlight(3)), 3);
        all = rows(m_listen.id);
        QCOMPARE(all.at(0).status, OutboxStatus::pending);
        QCOMPARE(all.at(0).attempts, 1);
        QCOMPARE(all.at(1).status, OutboxStatus::pending);
        QCOMPARE(all.at(2).status, OutboxStatus::failed);
        QCOMPARE(all.at(2).attempts, 3);
        // Each interrupted row says why, also the one that failed that way.
        const std::optional<QString> interrupted(QStringLiteral("Interrupted: the program ended during delivery"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(all.at(i).errorMessage, interrupted);
        QCOMPARE(all.at(3).status, OutboxStatus::completed);
        QCOMPARE(all.at(3).attempts, 0);
        QCOMPARE(all.at(3).errorMessage, std::optional<QString>());
        QCOMPARE(all.at(0).lastAttemptAt, std::optional(fixture().now()));
        QCOMPARE(waitForTask(m_client.resetOrphanedInFlight(3)), 0);
    }

    void deleteForInstanceOrListen()
    {
        const ListenEvent other = fixture().addListen(m_track, fixture().now());
        enqueue({ outboxInstance("lbCompatible:07be"), outboxInstance("lbCompatible:a1b2") });
        enqueue({ outboxInstance("lbCompatible:07be") }, other.id);
        // Reaches across both listens but stops at the exact identifier: the instance that shares
        // the prefix keeps its row.
        waitForTask(m_client.deleteForInstance(outboxInstance("lbCompatible:07be")));
        QCOMPARE(onlyRow().channelID, outboxInstance("lbCompatible:a1b2"));
        QVERIFY(rows(other.id).isEmpty());
        waitForTask(m_client.deleteForListen(m_listen.id));
        QVERIFY(rows(m_listen.id).isEmpty());
        QCOMPARE(waitForTask(m_client.allEntriesTerminal(m_listen.id)), true);
    }

    void testValueReportsEveryCall()
    {
        const OutboxPersistence client = OutboxPersistence::testValue();
        // Exists before the first call so that it collects both reports, in call order. The call
        // with a bool result gives false, while `markFailed` throws.
        IssueCapture capture;
        QCOMPARE(waitForTask(client.allEntriesTerminal(numberedUuid(1))), false);
        QVERIFY_THROWS_EXCEPTION(
            UnimplementedDependencyError, waitForTask(client.markFailed(numberedUuid(1), QString(), 3)));
        QCOMPARE(capture.descriptions(),
            (QStringList { QStringLiteral("OutboxPersistence.allEntriesTerminal"),
                QStringLiteral("OutboxPersistence.markFailed") }));
    }
};

TUNESTEAD_TEST(OutboxPersistenceTest)
#include "outbox_persistence_test.moc"
