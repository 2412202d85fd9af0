/*
 * Drives the live publication persistence against a new fixture per test and watches both of its
 * effects, the table rows and the posted notifications. Rows are read with a direct query,
 * independently of the client's own fetches, while an observer collects the notifications in a
 * list. The stores hang on one listen that init() adds, because a publication needs an existing
 * listen. The observation has to be in place before a test stores anything.
 */
#include "app/persistence/database/records.h"
#include "app/persistence/services/channel_publication_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "kit/deps/issue_reporting.h"
#include "kit/deps/unimplemented.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "testing/test_registry.h"

#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

ChannelInstanceID instance(const char *id)
{
    return ChannelInstanceID(QString::fromLatin1(id));
}

} // namespace

class ChannelPublicationPersistenceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PersistenceFixture> m_fixture;
    ChannelPublicationPersistence m_client;
    // Added anew by init(); the store() helper uses its identifier for all its calls.
    ListenEvent m_listen;
    // Qt Test uses one object for all test functions, so init() has to clear what the previous one
    // collected.
    QList<Notification> m_posted;
    // Keeps the observer registered; the observer writes to m_posted through this object.
    NotificationObservation m_observation;

    PersistenceFixture &fixture() { return *m_fixture; }

    // Sorted by channel so that the order of the rows does not depend on how they were inserted.
    QList<ChannelPublication> all()
    {
        return fixture().read([](SQLite::Database &db) {
            SQLite::Statement statement(db, "SELECT * FROM channel_publications ORDER BY channel_id");
            return records::fetchAll<ChannelPublication>(statement);
        });
    }

    void store(const char *id, std::optional<QString> externalID, std::optional<QString> metadata = {})
    {
        waitForTask(m_client.store(m_listen.id, instance(id), std::move(externalID), std::move(metadata)));
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<PersistenceFixture>();
        m_client = ChannelPublicationPersistence::live(fixture().context);
        // The track comes first because the listen refers to it.
        m_listen = fixture().addListen(fixture().addTrack(), fixture().now());
        m_posted.clear();
        // The notification centre is shared by the whole process, so the observer is registered
        // for each test and dropped in cleanup().
        m_observation = NotificationCenter::defaultCenter().observe(
            NotificationName::channelPublicationStored(), [this](const Notification &n) { m_posted.append(n); });
    }

    void cleanup()
    {
        m_observation.reset();
        m_fixture.reset();
    }

    void storeReplacesThePairAndAnnouncesIt()
    {
        store("lastfm", QStringLiteral("first"), QStringLiteral("meta"));
        QCOMPARE(m_posted.size(), 1);
        // Moves the clock so that the timestamp below shows which of the two stores wrote the row.
        fixture().advance(60);
        store("lastfm", QStringLiteral("second"));

        const QList<ChannelPublication> rows = all();
        QCOMPARE(rows.size(), 1);
        // The row belongs wholly to the second store: its own identifier and time, and no
        // metadata, although the first store had written "meta".
        QCOMPARE(rows.first(),
            (ChannelPublication { numberedUuid(1), m_listen.id, instance("lastfm"), fixture().now(),
                QStringLiteral("second"), std::nullopt }));
        QCOMPARE(m_posted.size(), 2);
        // Both posts carry the listen identifier as their object and nothing about the instance,
        // so a receiver learns only which listen changed.
        for (const Notification &notification : m_posted) {
            QCOMPARE(notification.object.value<QUuid>(), m_listen.id);
            QVERIFY(notification.userInfo.isEmpty());
        }
        QCOMPARE(waitForTask(m_client.fetch(m_listen.id, instance("lastfm"))), std::optional(rows.first()));
        QCOMPARE(waitForTask(m_client.fetchExternalID(m_listen.id, instance("lastfm"))),
            std::optional(QStringLiteral("second")));
    }

    // A later store without an identifier keeps the one a delete will need.
    void storeWithoutIdentifierKeepsTheStoredOne()
    {
        store("listenbrainz", QStringLiteral("recording-msid"));
        store("listenbrainz", std::nullopt);
        QCOMPARE(all().size(), 1);
        QCOMPARE(all().first().externalID, std::optional(QStringLiteral("recording-msid")));
        // The row is still a new one: the external identifier was carried over, but the row
        // identifier is that of the second store.
        QCOMPARE(all().first().id, numberedUuid(1));

        // With no earlier row there is nothing to carry over, so the publication exists without an
        // external identifier.
        store("bluesky", std::nullopt);
        QVERIFY(!waitForTask(m_client.fetchExternalID(m_listen.id, instance("bluesky"))));
    }

    // Two instances of the same type hold their own rows for one listen, and deleting for one must
    // leave the other.
    void instancesOfOneTypeAreSeparate()
    {
        store("lbCompatible:07be", QStringLiteral("a"));
        store("lbCompatible:a1b2", QStringLiteral("b"));
        QCOMPARE(all().size(), 2);
        waitForTask(m_client.deleteAllForInstance(instance("lbCompatible:07be")));
        QCOMPARE(all().size(), 1);
        QCOMPARE(all().first().channelID, instance("lbCompatible:a1b2"));
        waitForTask(m_client.remove(m_listen.id, instance("lbCompatible:a1b2")));
        QVERIFY(all().isEmpty());
        // Repeats a deletion already done, then deletes for an instance that has stored nothing;
        // both must pass without an exception.
        waitForTask(m_client.remove(m_listen.id, instance("lbCompatible:a1b2")));
        waitForTask(m_client.deleteAllForInstance(instance("spotify")));
    }

    // The write throws before store() gets to its post, so observers do not hear of a publication
    // that was not saved.
    void storeForAMissingListenFailsAndPostsNothing()
    {
        QVERIFY_THROWS_EXCEPTION(
            SQLite::Exception, waitForTask(m_client.store(numberedUuid(999), instance("lastfm"), {}, {})));
        QVERIFY(all().isEmpty());
        QVERIFY(m_posted.isEmpty());
    }

    // A missing pair is an empty result, not an exception, for both fetches.
    void missingPairGivesNothing()
    {
        QVERIFY(!waitForTask(m_client.fetch(m_listen.id, instance("lastfm"))));
        QVERIFY(!waitForTask(m_client.fetchExternalID(m_listen.id, instance("lastfm"))));
    }

    void testValueReportsEveryCall()
    {
        const ChannelPublicationPersistence client = ChannelPublicationPersistence::testValue();
        // Created before the call so that the reported name lands here.
        IssueCapture capture;
        QVERIFY_THROWS_EXCEPTION(
            UnimplementedDependencyError, waitForTask(client.remove(numberedUuid(1), instance("lastfm"))));
        QCOMPARE(capture.descriptions(), QStringList { QStringLiteral("ChannelPublicationPersistence.delete") });
    }
};

TUNESTEAD_TEST(ChannelPublicationPersistenceTest)
#include "channel_publication_persistence_test.moc"
