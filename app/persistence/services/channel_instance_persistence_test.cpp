/*
 * Runs the live channel instance persistence against the database of a new fixture for each test
 * and checks ordering, constraints and lookups through its public closures. The tests write rows
 * with the insert helper and read them back through the client, so a failure can lie on either
 * side. The enrichment read is the exception: it takes a bare connection and is called inside a
 * fixture read. The last test needs no database and checks that the test value reports and throws.
 */
#include "app/persistence/database/record_not_found_error.h"
#include "app/persistence/services/channel_instance_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "kit/deps/issue_reporting.h"
#include "kit/deps/unimplemented.h"
#include "testing/test_registry.h"

#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

// The display name is derived from the identifier, "files" giving "Name of files", so rows with
// different identifiers do not collide on the unique display name unless a test makes them. The
// timestamp is fixed, so two calls with the same arguments build equal values.
ChannelInstance instance(const QString &id, ChannelType type, qint64 sortOrder, bool enabled = true)
{
    return { ChannelInstanceID(id), type, QStringLiteral("Name of ") + id, enabled,
        { { QStringLiteral("autoPublish"), QStringLiteral("true") } }, sortOrder, utc(2025, 1, 1, 0, 0, 0, 5) };
}

// Keeps the list's order, so comparing the result checks both which instances came back and in
// what order.
QStringList ids(const QList<ChannelInstance> &instances)
{
    QStringList result;
    for (const ChannelInstance &i : instances)
        result.append(i.instanceID.rawValue);
    return result;
}

} // namespace

class ChannelInstancePersistenceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PersistenceFixture> m_fixture;
    // Bound to the context of the current fixture; init() has to assign it before insert() or
    // fetchAll() is used.
    ChannelInstancePersistence m_client;

    PersistenceFixture &fixture() { return *m_fixture; }

    void insert(const ChannelInstance &i) { waitForTask(m_client.insert(i)); }
    QList<ChannelInstance> fetchAll() { return waitForTask(m_client.fetchAll()); }

private Q_SLOTS:
    // Qt Test calls this before each test function and also before each data row, so the rows of a
    // data-driven test do not see one another's instances.
    void init()
    {
        m_fixture = std::make_unique<PersistenceFixture>();
        m_client = ChannelInstancePersistence::live(fixture().context);
    }

    void cleanup() { m_fixture.reset(); }

    void listsInSortOrder()
    {
        // An empty table yields an empty list, not an error.
        QVERIFY(fetchAll().isEmpty());
        // The rows go in with sort orders 2, 0, 1. Neither insertion order nor alphabetical order
        // gives the expected lastfm, lbCompatible:07be, files, so only sorting by sort order
        // passes.
        insert(instance(QStringLiteral("files"), ChannelType::files, 2));
        insert(instance(QStringLiteral("lastfm"), ChannelType::lastfm, 0, false));
        insert(instance(QStringLiteral("lbCompatible:07be"), ChannelType::lbCompatible, 1));
        QCOMPARE(ids(fetchAll()),
            (QStringList { QStringLiteral("lastfm"), QStringLiteral("lbCompatible:07be"), QStringLiteral("files") }));
        // The disabled lastfm drops out and the other two keep their relative order.
        QCOMPARE(ids(waitForTask(m_client.fetchEnabled())),
            (QStringList { QStringLiteral("lbCompatible:07be"), QStringLiteral("files") }));
        // Compares the whole value with a newly built one, where the checks above look at
        // identifiers only.
        QCOMPARE(fetchAll().first(), instance(QStringLiteral("lastfm"), ChannelType::lastfm, 0, false));
    }

    // The instances a, b and c start with sort orders 5, 6 and 1; the second column holds what
    // they must have after the call.
    void updateSortOrder_data()
    {
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QList<qint64>>("expected"); // sort orders of a, b, c
        // The list gives b 0 and a 1, while c is not listed and keeps its 1. Two instances may
        // therefore share a sort order.
        QTest::newRow("b, a; c keeps its place")
            << QStringList { QStringLiteral("b"), QStringLiteral("a") } << QList<qint64> { 1, 0, 1 };
        // An identifier without a row still uses up its position: a gets 0, "nobody" would get 1,
        // and b gets 2. The call does not fail.
        QTest::newRow("unknown in between") << QStringList { QStringLiteral("a"), QStringLiteral("nobody"),
            QStringLiteral("b") } << QList<qint64> { 0, 2, 1 };
        // With nothing listed, the starting values 5, 6 and 1 stay.
        QTest::newRow("empty list") << QStringList {} << QList<qint64> { 5, 6, 1 };
    }

    void updateSortOrder()
    {
        QFETCH(QStringList, order);
        QFETCH(QList<qint64>, expected);
        insert(instance(QStringLiteral("a"), ChannelType::files, 5));
        insert(instance(QStringLiteral("b"), ChannelType::maloja, 6));
        insert(instance(QStringLiteral("c"), ChannelType::bluesky, 1));
        QList<ChannelInstanceID> list;
        for (const QString &id : order)
            list.append(ChannelInstanceID(id));
        waitForTask(m_client.updateSortOrder(list));
        for (const char *id : { "a", "b", "c" }) {
            // Fetched one by one, because sort orders can tie and a position in fetchAll() would
            // not identify the row.
            const auto stored = waitForTask(m_client.fetch(ChannelInstanceID(QString::fromLatin1(id))));
            // The letter serves as the index into the expected list: 'a' gives 0, 'b' gives 1 and
            // 'c' gives 2.
            QCOMPARE(stored->sortOrder, expected.at(id[0] - 'a'));
        }
    }

    // Goes through the rejected inserts and updates first, then an accepted update and the
    // removals; later steps build on the rows that earlier ones left.
    void constraintsLeaveStoredRowsAlone()
    {
        const ChannelInstance stored = instance(QStringLiteral("lastfm"), ChannelType::lastfm, 0);
        insert(stored);
        // Only the identifier can collide here, since the display name is changed.
        ChannelInstance sameID = stored;
        sameID.displayName = QStringLiteral("Another name");
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception, insert(sameID));
        // The reverse case: a new identifier with a display name that is taken.
        ChannelInstance sameName = instance(QStringLiteral("spotify"), ChannelType::spotify, 1);
        sameName.displayName = stored.displayName;
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception, insert(sameName));
        // Neither failed insert added a row or altered the stored one.
        QCOMPARE(fetchAll(), QList<ChannelInstance> { stored });

        // An update of an absent row must not create it; the insert that follows would otherwise
        // fail on the identifier.
        ChannelInstance missing = instance(QStringLiteral("deezer"), ChannelType::deezer, 3);
        QVERIFY_THROWS_EXCEPTION(RecordNotFoundError, waitForTask(m_client.update(missing)));
        insert(missing);
        // The row exists by now, so this update fails on the display name and not with
        // RecordNotFoundError.
        missing.displayName = stored.displayName;
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception, waitForTask(m_client.update(missing)));

        // Also covers a config that becomes empty, which must read back as empty.
        ChannelInstance changed = stored;
        changed.isEnabled = false;
        changed.config.clear();
        waitForTask(m_client.update(changed));
        QCOMPARE(waitForTask(m_client.fetch(stored.instanceID)), std::optional(changed));

        // Removing an unknown identifier is accepted and removes nothing; after the second call
        // only deezer is left.
        waitForTask(m_client.remove(ChannelInstanceID(QStringLiteral("nobody"))));
        waitForTask(m_client.remove(stored.instanceID));
        QCOMPARE(ids(fetchAll()), QStringList { QStringLiteral("deezer") });
    }

    // The part before the colon is not enough to find an instance: the identifier has to match as
    // a whole.
    void fetchMatchesTheExactIdentifier()
    {
        insert(instance(QStringLiteral("lbCompatible:07be"), ChannelType::lbCompatible, 0));
        QVERIFY(!waitForTask(m_client.fetch(ChannelInstanceID(QStringLiteral("lbCompatible")))));
        QVERIFY(waitForTask(m_client.fetch(ChannelInstanceID(QStringLiteral("lbCompatible:07be")))));
    }

    // The expected types are in order of raw value, not of sort order: in the first row spotify is
    // sorted before lastfm, yet lastfm is expected first. There, files is left out although
    // enabled, and deezer because it is disabled.
    void enabledEnrichmentTypes_data()
    {
        QTest::addColumn<QList<ChannelInstance>>("instances");
        QTest::addColumn<QList<ChannelType>>("expected");
        QTest::newRow("enabled spotify, lastfm and files; disabled deezer")
            << QList<ChannelInstance> { instance(QStringLiteral("spotify"), ChannelType::spotify, 0),
                   instance(QStringLiteral("lastfm"), ChannelType::lastfm, 1),
                   instance(QStringLiteral("files"), ChannelType::files, 2),
                   instance(QStringLiteral("deezer"), ChannelType::deezer, 3, false) }
            << QList<ChannelType> { ChannelType::lastfm, ChannelType::spotify };
        // Both servers are enabled, but their type offers no enrichment, so the list is empty.
        QTest::newRow("two compatible servers")
            << QList<ChannelInstance> { instance(QStringLiteral("lbCompatible:0001"), ChannelType::lbCompatible, 0),
                   instance(QStringLiteral("lbCompatible:0002"), ChannelType::lbCompatible, 1) }
            << QList<ChannelType> {};
        // Two deezer instances give one entry, and rocksky moves from the first place to the last.
        QTest::newRow("every enrichment kind once")
            << QList<ChannelInstance> { instance(QStringLiteral("rocksky"), ChannelType::rocksky, 0),
                   instance(QStringLiteral("listenbrainz"), ChannelType::listenbrainz, 1),
                   instance(QStringLiteral("deezer"), ChannelType::deezer, 2),
                   instance(QStringLiteral("deezer:2"), ChannelType::deezer, 3) }
            << QList<ChannelType> { ChannelType::deezer, ChannelType::listenbrainz, ChannelType::rocksky };
    }

    void enabledEnrichmentTypes()
    {
        QFETCH(QList<ChannelInstance>, instances);
        QFETCH(QList<ChannelType>, expected);
        for (const ChannelInstance &i : instances)
            insert(i);
        // The function works on an open connection and returns a plain list, so it needs the
        // fixture's read and no task to wait for.
        QCOMPARE(
            fixture().read([](SQLite::Database &db) { return ChannelInstancePersistence::enabledEnrichmentTypes(db); }),
            expected);
    }

    // A call on the test value both records its name and throws. The closure named remove reports
    // itself as "delete", so that is the name to expect in a failing test.
    void testValueReportsEveryCall()
    {
        const ChannelInstancePersistence client = ChannelInstancePersistence::testValue();
        // Has to exist before the calls below, so that it can collect what they report.
        IssueCapture capture;
        QVERIFY_THROWS_EXCEPTION(UnimplementedDependencyError, waitForTask(client.fetchAll()));
        QVERIFY_THROWS_EXCEPTION(
            UnimplementedDependencyError, waitForTask(client.remove(ChannelInstanceID(QStringLiteral("x")))));
        QCOMPARE(capture.descriptions(),
            (QStringList { QStringLiteral("ChannelInstancePersistence.fetchAll"),
                QStringLiteral("ChannelInstancePersistence.delete") }));
    }
};

TUNESTEAD_TEST(ChannelInstancePersistenceTest)
#include "channel_instance_persistence_test.moc"
