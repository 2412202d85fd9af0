/*
 * Exercises a live channel registry against a fixture database, an in-memory keychain and fake
 * channels, comparing what the registry holds in memory with the rows that are stored. Each test
 * starts from a fresh init, usually writes rows straight to the database with storeRow, then calls
 * load so that the registry picks them up. After that it changes something through the registry
 * and looks at both sides. The registry's callbacks read m_drawnIDs and m_failRowDeletion when
 * they run, so a test can steer identifiers and failures after init has built everything.
 */
#include "app/channels/channel_registry.h"
#include "app/channels/fake_channels.h"
#include "app/persistence/database/channel_outbox.h"
#include "app/persistence/database/channel_publication.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "kit/async/clock.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QRegularExpression>
#include <QTest>

#include <deque>
#include <stdexcept>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// Waits for the task and turns a thrown ChannelRegistryError into a value that can be compared.
// Success gives nullopt, so a missing refusal shows up as a mismatch; an exception of another type
// passes through.
std::optional<ChannelRegistryError> registryError(QCoro::Task<void> task)
{
    try {
        waitForTask(std::move(task));
    } catch (const ChannelRegistryError &error) {
        return error;
    }
    return std::nullopt;
}

// Keeps the order of the list, which lets the sort order tests compare plain strings.
QStringList idsOf(const QList<ChannelPointer> &channels)
{
    QStringList ids;
    for (const ChannelPointer &channel : channels)
        ids.append(channel->instanceID().rawValue);
    return ids;
}

QStringList idsOf(const QList<ChannelInstance> &records)
{
    QStringList ids;
    for (const ChannelInstance &record : records)
        ids.append(record.instanceID.rawValue);
    return ids;
}

// A Files channel that rewrites its export files, or fails to.
class ExportingChannel : public FakeChannel, public ExportFileRegenerating
{
public:
    // The instance is copied into the base rather than moved, because m_fails still reads its
    // config afterwards. The flag is fixed here, so a changed config takes effect in a newly built
    // channel.
    ExportingChannel(ChannelInstance instance, std::shared_ptr<FakeChannelBehaviour> behaviour,
        ChannelBuildContext context, std::shared_ptr<QStringList> rewritten)
        : FakeChannel(instance, std::move(behaviour), std::move(context))
        , m_rewritten(std::move(rewritten))
        , m_fails(instance.config.value(u"fails"_s) == u"true")
    {
    }

    QCoro::Task<void> regenerateAllMonthFiles() const override
    {
        return rewrite(m_rewritten, instanceID().rawValue, m_fails);
    }

private:
    // Static, with its arguments taken by value: the coroutine frame owns them, so a suspended
    // task does not depend on the channel staying alive.
    static QCoro::Task<void> rewrite(std::shared_ptr<QStringList> rewritten, QString id, bool fails)
    {
        // Recorded before the failure, so that a channel that throws still counts as having been
        // asked.
        rewritten->append(id);
        if (fails)
            throw std::runtime_error("disk full");
        // Makes this function a coroutine even though nothing is awaited, so the exception above
        // is delivered through the task and not thrown at the call.
        co_return;
    }

    std::shared_ptr<QStringList> m_rewritten;
    bool m_fails;
};

class ExportingKind : public FakeChannelKind
{
public:
    // The base gets its own copy of the behaviour pointer first; the move into m_behaviour happens
    // after the base is built.
    ExportingKind(std::shared_ptr<FakeChannelBehaviour> behaviour, std::shared_ptr<QStringList> rewritten)
        : FakeChannelKind(ChannelType::files, behaviour)
        , m_behaviour(std::move(behaviour))
        , m_rewritten(std::move(rewritten))
    {
    }

    // Channels built here share one behaviour and one list, so a rebuilt channel reports to the
    // same place as the one it replaces.
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override
    {
        return std::make_shared<ExportingChannel>(instance, m_behaviour, context, m_rewritten);
    }

private:
    std::shared_ptr<FakeChannelBehaviour> m_behaviour;
    std::shared_ptr<QStringList> m_rewritten;
};

} // namespace

class ChannelRegistryTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PersistenceFixture> m_store;
    std::shared_ptr<MemoryKeychainStore> m_keychain;
    // Handed to the factory and the registry as a raw pointer, so it has to outlive both.
    std::unique_ptr<Settings> m_settings;
    std::shared_ptr<FakeChannelBehaviour> m_behaviour;
    std::shared_ptr<QStringList> m_rewritten;
    std::shared_ptr<ChannelFactory> m_factory;
    // Identifiers to hand out next, front first. Once it is empty, the registry's own drawing is
    // used.
    std::deque<QString> m_drawnIDs;
    // When set, the row deletion callback throws before it touches the database.
    bool m_failRowDeletion = false;
    ChannelRegistry m_registry;

    ChannelInstancePersistence persistence() const { return ChannelInstancePersistence::live(m_store->context); }

    // Inserts behind the registry's back, so the registry does not know the row until load runs.
    // The display name becomes "Instance " plus the identifier, for example "Instance lastfm", and
    // some tests rely on that text.
    void storeRow(const QString &id, ChannelType type, bool enabled, qint64 sortOrder, TextMap config = {})
    {
        waitForTask(persistence().insert({ ChannelInstanceID(id), type, u"Instance "_s + id, enabled, std::move(config),
            sortOrder, m_store->now() }));
    }

    void load() { waitForTask(m_registry.loadInstances()); }

    // Expects a query whose first column is a number, such as a COUNT, and reads it from the first
    // row.
    int rowCount(const std::string &sql) const
    {
        return m_store->read([sql](SQLite::Database &db) { return db.execAndGet(sql).getInt(); });
    }

private Q_SLOTS:
    // The order follows the dependencies: the store, keychain and settings must exist before the
    // factory, and the factory before the registry.
    void init()
    {
        m_store = std::make_unique<PersistenceFixture>();
        m_keychain = std::make_shared<MemoryKeychainStore>();
        m_settings = Settings::createInMemory();
        m_behaviour = std::make_shared<FakeChannelBehaviour>();
        m_rewritten = std::make_shared<QStringList>();
        QList<ChannelKindPointer> kinds = fakeKindsForEveryType(m_behaviour);
        // Comes after the fakes that cover the types. The export test depends on the factory
        // choosing this kind for files, since a plain fake would leave m_rewritten empty.
        kinds.append(std::make_shared<ExportingKind>(m_behaviour, m_rewritten));
        m_factory = std::make_shared<ChannelFactory>(kinds,
            ChannelFactory::Sources {
                m_keychain, m_settings.get(), ChannelPublicationPersistence::live(m_store->context) });
        m_drawnIDs.clear();
        m_failRowDeletion = false;
        // Copied so that the deletion callback carries its own context.
        const PersistenceContext context = m_store->context;
        // The clock is the fixture's, which is why a record's createdAt can be compared exactly
        // with m_store->now().
        m_registry = ChannelRegistry::makeLive({
            .persistence = persistence(),
            .deleteInstanceRows
            = [this, context](ChannelInstanceID id, bool deleteAssociatedData) -> QCoro::Task<void> {
                if (m_failRowDeletion)
                    throw std::runtime_error("database is locked");
                return deleteChannelInstanceRows(context, std::move(id), deleteAssociatedData);
            },
            .factory = m_factory,
            .settings = m_settings.get(),
            .date = DateGenerator { [this] { return m_store->now(); } },
            .generateInstanceID =
                [this](ChannelType type) {
                    if (m_drawnIDs.empty())
                        return ChannelRegistry::drawInstanceID(type);
                    const QString next = m_drawnIDs.front();
                    m_drawnIDs.pop_front();
                    return ChannelInstanceID(next);
                },
        });
    }

    // Teardown runs against the order of construction: the registry refers to the factory, the
    // settings and the store, so it goes first and the store last. The settings and keychain stay
    // until the next init replaces them, when nothing built on the old ones is left in these
    // members.
    void cleanup()
    {
        m_registry = {};
        m_factory.reset();
        m_store.reset();
    }

    void waitersAreReleasedByTheFirstLoad()
    {
        bool released = false;
        // The captures live in the lambda object and not in the coroutine frame, so the named
        // lambda has to stay in scope while the waiter is suspended.
        auto waiter = [&]() -> QCoro::Task<void> {
            co_await m_registry.waitUntilReady();
            released = true;
        };
        auto waiting = waiter();
        // Gives a premature release the chance to run; without this the check below could pass
        // merely because the resumption was still queued.
        TestClock::drainPostedWork();
        QVERIFY(!released);

        load();
        TestClock::drainPostedWork();
        QVERIFY(released);
        // A wait that begins after the load must finish too, not just one that was already
        // pending.
        waitForTask(m_registry.waitUntilReady());
    }

    // Waiters must not hang when the database cannot be read, so the load both reports its error
    // and opens the gate.
    void aFailedFirstLoadStillMarksTheRegistryReady()
    {
        // A separate registry whose fetch can be replaced. The deletion and identifier callbacks
        // stay empty because this test neither removes nor adds an instance.
        ChannelRegistryEnvironment environment {
            .persistence = persistence(),
            .deleteInstanceRows = {},
            .factory = m_factory,
            .settings = m_settings.get(),
            .date = DateGenerator::live(),
            .generateInstanceID = {},
        };
        environment.persistence.fetchAll = []() -> QCoro::Task<QList<ChannelInstance>> {
            throw std::runtime_error("no such table: channel_instances");
        };
        const ChannelRegistry registry = ChannelRegistry::makeLive(environment);
        bool released = false;
        auto waiter = [&]() -> QCoro::Task<void> {
            co_await registry.waitUntilReady();
            released = true;
        };
        auto waiting = waiter();

        // The error still reaches whoever asked for the load; readiness does not hide it.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitForTask(registry.loadInstances()));
        TestClock::drainPostedWork();
        QVERIFY(released);
        QVERIFY(registry.allInstances().isEmpty());
        waitForTask(registry.waitUntilReady());
    }

    void beforeLoadingTheFallbacksAnswer()
    {
        // Stored as disabled but not loaded. The registry still answers that the type is enabled
        // below, which shows that the answer is a fallback and not read from the row.
        storeRow(u"appleMusic"_s, ChannelType::appleMusic, false, 0);
        QCOMPARE(m_registry.channel(ChannelType::appleMusic), ChannelPointer());
        QVERIFY(m_registry.allInstances().isEmpty());
        QVERIFY(m_registry.enabledInstances().isEmpty());
        QVERIFY(m_registry.isEnabled(ChannelType::appleMusic));
        QVERIFY(m_registry.isEnabled(ChannelType::files));
        QVERIFY(!m_registry.isEnabled(ChannelType::lastfm));
        QVERIFY(m_registry.isConfigured(ChannelType::appleMusic));
        QVERIFY(m_registry.isConfigured(ChannelType::deezer));
        QVERIFY(!m_registry.isConfigured(ChannelType::customRocksky));
        QVERIFY(!m_registry.isConfigured(ChannelType::lastfm));
        // Before loading, a stored session key is enough to turn the answer for lastfm from false
        // to true.
        waitForTask(
            m_keychain->set(ChannelKeychain::serviceName(ChannelInstanceID(u"lastfm"_s)), u"sessionKey"_s, u"s"_s));
        QVERIFY(m_registry.isConfigured(ChannelType::lastfm));

        load();
        // Now the records decide: appleMusic has a disabled row, and files has no row at all, so
        // both answers change from true to false.
        QVERIFY(!m_registry.isEnabled(ChannelType::appleMusic));
        QVERIFY(!m_registry.isEnabled(ChannelType::files));
        QVERIFY(m_registry.isConfigured(ChannelType::appleMusic)); // its channel says so
        // The session key is still in the keychain, but without an instance it no longer counts.
        QVERIFY(!m_registry.isConfigured(ChannelType::lastfm)); // no instance any more
    }

    void loadingBuildsOneChannelPerRecord()
    {
        storeRow(u"lastfm"_s, ChannelType::lastfm, true, 1);
        // The config entry makes this fake report itself as not configured, although its row is
        // enabled.
        storeRow(u"files"_s, ChannelType::files, true, 0, { { u"configured"_s, u"false"_s } });
        load();
        QCOMPARE(m_registry.allInstances().size(), 2);
        const ChannelPointer lastfm = m_registry.instance(ChannelInstanceID(u"lastfm"_s));
        QVERIFY(lastfm);
        QCOMPARE(lastfm->displayName(), u"Instance lastfm"_s);
        QVERIFY(!m_registry.isConfigured(ChannelType::files));
        QVERIFY(m_registry.isConfigured(ChannelType::lastfm));

        // A reload replaces the cache: rows gone from the database are gone.
        waitForTask(persistence().remove(ChannelInstanceID(u"lastfm"_s)));
        // Removing the row directly left the cached channel in place; it is this second load that
        // has to drop it.
        load();
        QCOMPARE(m_registry.instance(ChannelInstanceID(u"lastfm"_s)), ChannelPointer());
        QCOMPARE(idsOf(m_registry.allInstances()), QStringList { u"files"_s });
    }

    void listsComeInSortOrder()
    {
        // Inserted out of order on purpose. Sorted, the values are files 1, lbCompatible:00A1 3,
        // lastfm 5, maloja 7 and lbCompatible 9; the enabled list skips the disabled one at 3.
        storeRow(u"maloja"_s, ChannelType::maloja, true, 7);
        storeRow(u"lbCompatible:00A1"_s, ChannelType::lbCompatible, false, 3);
        storeRow(u"lastfm"_s, ChannelType::lastfm, true, 5);
        storeRow(u"lbCompatible"_s, ChannelType::lbCompatible, true, 9);
        storeRow(u"files"_s, ChannelType::files, true, 1);
        load();
        QCOMPARE(idsOf(m_registry.enabledInstances()),
            (QStringList { u"files"_s, u"lastfm"_s, u"maloja"_s, u"lbCompatible"_s }));
        QCOMPARE(idsOf(m_registry.instancesOfType(ChannelType::lbCompatible)),
            (QStringList { u"lbCompatible:00A1"_s, u"lbCompatible"_s }));
        QCOMPARE(idsOf(m_registry.allChannelInstances()),
            (QStringList { u"files"_s, u"lbCompatible:00A1"_s, u"lastfm"_s, u"maloja"_s, u"lbCompatible"_s }));

        // The type's channel is its lowest in the order, enabled or not.
        QCOMPARE(m_registry.channel(ChannelType::lbCompatible)->instanceID().rawValue, u"lbCompatible:00A1"_s);
        // The lowest lbCompatible instance, at 3, is disabled, yet the type counts as enabled
        // because the one at 9 is.
        QVERIFY(m_registry.isEnabled(ChannelType::lbCompatible));
        QVERIFY(!m_registry.isEnabled(ChannelType::spotify));
    }

    void addingOneInstanceTypes()
    {
        const ChannelInstanceID first = waitForTask(
            m_registry.addInstance(ChannelType::lastfm, u"Last.fm"_s, { { u"autoPublish"_s, u"true"_s } }));
        // A type limited to one instance uses the bare type name as its identifier. With no other
        // instances the sort order starts at 0, and the new instance begins disabled.
        QCOMPARE(first.rawValue, u"lastfm"_s);
        const QList<ChannelInstance> records = waitForTask(persistence().fetchAll());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().sortOrder, 0);
        QVERIFY(!records.first().isEnabled);
        QCOMPARE(records.first().createdAt, m_store->now());
        // The cached record must equal the stored one in full, so later changes start from the
        // same values.
        QCOMPARE(m_registry.allChannelInstances(), records);

        std::optional<ChannelRegistryError> refused;
        // Caught by hand because addInstance yields an identifier, while registryError takes a
        // task without a result.
        try {
            waitForTask(m_registry.addInstance(ChannelType::lastfm, u"Second"_s, {}));
        } catch (const ChannelRegistryError &error) {
            refused = error;
        }
        QCOMPARE(refused, ChannelRegistryError::singletonAlreadyExists(ChannelType::lastfm));
        // The refusal must leave no trace in the table or in the cache.
        QCOMPARE(waitForTask(persistence().fetchAll()).size(), 1);
        QCOMPARE(m_registry.allInstances().size(), 1);
    }

    void addingServersDrawsIdentifiers()
    {
        // A highest sort order of 4 makes the two additions 5 and 6, each one past the highest so
        // far.
        storeRow(u"maloja"_s, ChannelType::maloja, true, 4);
        load();
        const ChannelInstanceID a = waitForTask(m_registry.addInstance(ChannelType::lbCompatible, u"One"_s, {}));
        const ChannelInstanceID b = waitForTask(m_registry.addInstance(ChannelType::lbCompatible, u"Two"_s, {}));
        // No identifiers are queued here, so this checks the registry's own drawing: the type
        // name, a colon and four uppercase hexadecimal digits.
        const QRegularExpression form(u"^lbCompatible:[0-9A-F]{4}$"_s);
        QVERIFY2(form.match(a.rawValue).hasMatch(), qPrintable(a.rawValue));
        QVERIFY2(form.match(b.rawValue).hasMatch(), qPrintable(b.rawValue));
        QVERIFY(a != b);
        const QList<ChannelInstance> records = m_registry.allChannelInstances();
        QCOMPARE(records.at(1).sortOrder, 5);
        QCOMPARE(records.at(2).sortOrder, 6);
        QVERIFY(!records.at(1).isEnabled && !records.at(2).isEnabled);
    }

    void aTakenIdentifierIsDrawnAgain()
    {
        storeRow(u"customRocksky:BEEF"_s, ChannelType::customRocksky, true, 0);
        load();
        const ChannelPointer existing = m_registry.instance(ChannelInstanceID(u"customRocksky:BEEF"_s));
        // The first two draws collide with the stored instance and are thrown away; the third is
        // free and gets used.
        m_drawnIDs = { u"customRocksky:BEEF"_s, u"customRocksky:BEEF"_s, u"customRocksky:CAFE"_s };

        const ChannelInstanceID added
            = waitForTask(m_registry.addInstance(ChannelType::customRocksky, u"Another"_s, {}));

        QCOMPARE(added.rawValue, u"customRocksky:CAFE"_s);
        // The same pointer as before, so the collisions neither replaced nor rebuilt the existing
        // channel.
        QCOMPARE(m_registry.instance(ChannelInstanceID(u"customRocksky:BEEF"_s)), existing);
        QCOMPARE(waitForTask(persistence().fetchAll()).size(), 2);
    }

    void aRefusedRowIsTakenBackFromTheCache()
    {
        storeRow(u"lbCompatible"_s, ChannelType::lbCompatible, true, 0);
        load();
        // A known identifier lets the test look for exactly the entry that must not remain in the
        // cache.
        m_drawnIDs = { u"lbCompatible:0001"_s };
        // The display name is taken, so the database refuses the row.
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception,
            waitForTask(m_registry.addInstance(ChannelType::lbCompatible, u"Instance lbCompatible"_s, {})));
        QCOMPARE(m_registry.instance(ChannelInstanceID(u"lbCompatible:0001"_s)), ChannelPointer());
        QCOMPARE(m_registry.allInstances().size(), 1);
    }

    void updatingRebuildsTheChannel()
    {
        storeRow(u"maloja"_s, ChannelType::maloja, true, 2, { { u"autoPublish"_s, u"true"_s } });
        load();
        const ChannelPointer before = m_registry.instance(ChannelInstanceID(u"maloja"_s));
        // A copy, so the edits below stay invisible to the registry until updateInstance receives
        // them.
        ChannelInstance changed = m_registry.allChannelInstances().first();
        changed.displayName = u"My Maloja"_s;
        changed.config.insert(u"autoPublish"_s, u"false"_s);
        changed.sortOrder = 8;

        waitForTask(m_registry.updateInstance(changed));

        const ChannelPointer after = m_registry.instance(ChannelInstanceID(u"maloja"_s));
        // A channel takes its name and config when it is built, so an update is expected to hand
        // out a new object.
        QVERIFY(after != before);
        QCOMPARE(after->displayName(), u"My Maloja"_s);
        QCOMPARE(after->config().value(u"autoPublish"_s), u"false"_s);
        // Compares the whole record, which covers the sort order moved from 2 to 8 as well as the
        // name and config.
        QCOMPARE(waitForTask(persistence().fetchAll()).first(), changed);
        QCOMPARE(before->displayName(), u"Instance maloja"_s); // a channel already handed out is unchanged
    }

    // Unlike an update, switching an instance on keeps the same channel object; the change shows
    // in the registry's answer and in the stored row.
    void enablingKeepsTheChannel()
    {
        storeRow(u"rocksky"_s, ChannelType::rocksky, false, 0);
        load();
        const ChannelPointer before = m_registry.instance(ChannelInstanceID(u"rocksky"_s));

        waitForTask(m_registry.setEnabled(ChannelInstanceID(u"rocksky"_s), true));

        QCOMPARE(m_registry.instance(ChannelInstanceID(u"rocksky"_s)), before);
        QVERIFY(m_registry.isEnabled(ChannelType::rocksky));
        QVERIFY(waitForTask(persistence().fetchAll()).first().isEnabled);
    }

    void changesOfUnknownInstancesAreRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("update") << u"update"_s;
        QTest::newRow("enable") << u"enable"_s;
        QTest::newRow("remove") << u"remove"_s;
    }

    void changesOfUnknownInstancesAreRefused()
    {
        QFETCH(QString, operation);
        // Loading first leaves the cache empty, so whether an instance is known is decided by the
        // cache and not by the table.
        load();
        // The row exists in the database but was stored after the load.
        storeRow(u"bluesky"_s, ChannelType::bluesky, false, 0);
        const ChannelInstanceID id(u"bluesky"_s);
        std::optional<ChannelRegistryError> error;
        if (operation == u"update")
            error = registryError(m_registry.updateInstance(waitForTask(persistence().fetchAll()).first()));
        else if (operation == u"enable")
            error = registryError(m_registry.setEnabled(id, true));
        else
            error = registryError(m_registry.removeInstance(id, true));
        QCOMPARE(error, ChannelRegistryError::instanceNotFound(id));
        // The row is still there and still disabled, so none of the refused operations reached the
        // database.
        QCOMPARE(waitForTask(persistence().fetchAll()).size(), 1);
        QVERIFY(!waitForTask(persistence().fetchAll()).first().isEnabled);
    }

    // The flag decides about publications alone: 1 stays without it and 0 with it. Outbox rows and
    // keychain entries go in both cases.
    void removingAnInstance_data()
    {
        QTest::addColumn<bool>("deleteAssociatedData");
        QTest::addColumn<int>("publicationsLeft");
        QTest::newRow("keeping its publications") << false << 1;
        QTest::newRow("with its local data") << true << 0;
    }

    void removingAnInstance()
    {
        QFETCH(bool, deleteAssociatedData);
        QFETCH(int, publicationsLeft);
        storeRow(u"listenbrainz"_s, ChannelType::listenbrainz, true, 0);
        // A second instance with its own outbox row and key, so that a deletion reaching too far
        // is noticed.
        storeRow(u"maloja"_s, ChannelType::maloja, true, 1);
        load();
        const Track track = m_store->addTrack();
        const ListenEvent listen = m_store->addListen(track, m_store->now());
        const OutboxPersistence outbox = OutboxPersistence::live(m_store->context);
        waitForTask(outbox.enqueueForInstances(
            listen.id, { ChannelInstanceID(u"listenbrainz"_s), ChannelInstanceID(u"maloja"_s) }));
        const ChannelPublicationPersistence publications = ChannelPublicationPersistence::live(m_store->context);
        waitForTask(publications.store(listen.id, ChannelInstanceID(u"listenbrainz"_s), u"ext"_s, std::nullopt));
        const ChannelKeychain keychain(ChannelInstanceID(u"listenbrainz"_s), m_keychain);
        // The value comes first and the name second: "token" is stored under "userToken", the name
        // looked up at the end.
        waitForTask(keychain.set(u"token"_s, u"userToken"_s));
        const ChannelKeychain other(ChannelInstanceID(u"maloja"_s), m_keychain);
        waitForTask(other.set(u"key"_s, u"apiKey"_s));

        waitForTask(m_registry.removeInstance(ChannelInstanceID(u"listenbrainz"_s), deleteAssociatedData));

        QCOMPARE(m_registry.instance(ChannelInstanceID(u"listenbrainz"_s)), ChannelPointer());
        QCOMPARE(idsOf(waitForTask(persistence().fetchAll())), QStringList { u"maloja"_s });
        QCOMPARE(rowCount("SELECT COUNT(*) FROM channel_outbox WHERE channel_id = 'listenbrainz'"), 0);
        QCOMPARE(rowCount("SELECT COUNT(*) FROM channel_outbox WHERE channel_id = 'maloja'"), 1);
        QCOMPARE(rowCount("SELECT COUNT(*) FROM channel_publications"), publicationsLeft);
        QCOMPARE(keychain.string(u"userToken"_s), std::nullopt);
        QCOMPARE(other.string(u"apiKey"_s), u"key"_s);
    }

    // If the rows cannot be deleted, the channel and its keychain entry must survive, or the
    // remaining row would belong to an instance without its credentials.
    void aFailedRemovalKeepsEverything()
    {
        storeRow(u"lastfm"_s, ChannelType::lastfm, true, 0);
        load();
        const ChannelKeychain keychain(ChannelInstanceID(u"lastfm"_s), m_keychain);
        waitForTask(keychain.set(u"session"_s, u"sessionKey"_s));
        m_failRowDeletion = true;

        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error, waitForTask(m_registry.removeInstance(ChannelInstanceID(u"lastfm"_s), true)));

        QVERIFY(m_registry.instance(ChannelInstanceID(u"lastfm"_s)));
        QCOMPARE(keychain.string(u"sessionKey"_s), u"session"_s);
    }

    // Calls the deletion function directly, without loading the registry, to test the database
    // part by itself.
    void rowsGoInOneTransaction()
    {
        storeRow(u"maloja"_s, ChannelType::maloja, true, 0);
        const Track track = m_store->addTrack();
        const ListenEvent listen = m_store->addListen(track, m_store->now());
        waitForTask(OutboxPersistence::live(m_store->context)
                        .enqueueForInstances(listen.id, { ChannelInstanceID(u"maloja"_s) }));
        // A trigger makes the last delete fail: the outbox delete before it must be rolled back.
        m_store->write([](SQLite::Database &db) {
            db.exec("CREATE TRIGGER refuse BEFORE DELETE ON channel_instances "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        });
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception,
            waitForTask(deleteChannelInstanceRows(m_store->context, ChannelInstanceID(u"maloja"_s), true)));
        // RAISE(ABORT) undoes just the statement that failed, so the outbox row is back only if
        // the surrounding transaction was rolled back.
        QCOMPARE(rowCount("SELECT COUNT(*) FROM channel_outbox"), 1);
    }

    void removalDropsTheInstancesSharedObjects()
    {
        storeRow(u"spotify"_s, ChannelType::spotify, true, 0);
        load();
        // Puts a shared object under the instance's identifier so there is something to drop.
        m_factory->collaborators().obtain<int>(
            ChannelInstanceID(u"spotify"_s), [] { return std::make_shared<int>(1); });
        // Passing false shows that shared objects go even when the associated data is kept.
        waitForTask(m_registry.removeInstance(ChannelInstanceID(u"spotify"_s), false));
        QCOMPARE(m_factory->collaborators().count(ChannelInstanceID(u"spotify"_s)), 0);
    }

    void onlyEnabledFilesInstancesRewriteTheirExports()
    {
        // This instance throws, yet files:0003 must still be rewritten and the wait below must not
        // throw. The disabled files:0002 is skipped.
        storeRow(u"files"_s, ChannelType::files, true, 0, { { u"fails"_s, u"true"_s } });
        storeRow(u"files:0002"_s, ChannelType::files, false, 1);
        storeRow(u"files:0003"_s, ChannelType::files, true, 2);
        load();
        waitForTask(m_registry.regenerateAllExportFiles());
        QStringList rewritten = *m_rewritten;
        // Sorted because the test makes no demand on the order in which instances are rewritten.
        rewritten.sort();
        QCOMPARE(rewritten, (QStringList { u"files"_s, u"files:0003"_s }));
    }
};

TUNESTEAD_TEST(ChannelRegistryTest)
#include "channel_registry_test.moc"
