/*
 * Tests the channel keychain in two classes. The first checks service names, reads, writes,
 * removals and error codes against in-memory stores, some of which pretend to be locked or still
 * loading. The second installs in-memory settings as the standard ones and follows removals that
 * were left pending: how they hide entries, how a new value ends them and how carryOut finishes
 * them, once against a fake Secret Service on D-Bus. Tasks are driven to their end by waitForTask,
 * which hands a task's exception on to the test, so a removal that threw would fail its test.
 */
#include "app/channels/channel_keychain.h"
#include "basics/app_details/app_details.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/libsecret_keychain_store.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/environment_override.h"
#include "testing/fake_secret_service.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;
using tunestead::testing::waitForTask;

namespace {

// A keyring that could not be read: nothing cached, writes refused.
class UnreadableKeychainStore : public MemoryKeychainStore
{
public:
    // Neither Available nor Loading, so requiredString skips its own loading check and leaves the
    // choice of error to the store's readString.
    KeychainStatus status() const override { return KeychainStatus::Unavailable; }
    std::optional<KeychainError> unavailableError() const override
    {
        return KeychainError::locked(u"the login keyring is locked"_s);
    }
};

// Only the status differs from the plain memory store. As nothing is stored in it, requiredString
// takes the branch for an entry that has not been read yet.
class LoadingKeychainStore : public MemoryKeychainStore
{
public:
    KeychainStatus status() const override { return KeychainStatus::Loading; }
};

// Turns the outcome of a read into a value that can be compared: the error code, or none when the
// read succeeded. An exception of another kind is not caught here.
std::optional<KeychainError::Code> requiredStringFailure(const ChannelKeychain &keychain, const QString &key)
{
    try {
        keychain.requiredString(key);
    } catch (const KeychainError &error) {
        return error.code();
    }
    return std::nullopt;
}

} // namespace

class ChannelKeychainTest : public QObject
{
    Q_OBJECT

private:
    // Replaced before each test, so stored entries do not carry over. Pending removals are not
    // part of it: they are kept in Settings::standard(), which this class does not replace.
    std::shared_ptr<MemoryKeychainStore> m_store;

private Q_SLOTS:
    void init() { m_store = std::make_shared<MemoryKeychainStore>(); }

    // The expected services are spelled out here and not built with serviceName(), so a change of
    // the name format, which would cut users off from their stored entries, shows up as a failure.
    void serviceNames_data()
    {
        QTest::addColumn<QString>("kind"); // "instance" or "legacy"
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("instanceID");
        const QString bundle = AppDetails::idString();
        QTest::newRow("default instance")
            << u"instance"_s << u"lastfm"_s << bundle + u".channel.lastfm"_s << u"lastfm"_s;
        // The identifier's text goes into the service unchanged, so an added server gets a service
        // of its own beside that of the plain "lbCompatible" instance.
        QTest::newRow("added server keeps its colon")
            << u"instance"_s << u"lbCompatible:0A1B"_s << bundle + u".channel.lbCompatible:0A1B"_s
            << u"lbCompatible:0A1B"_s;
        QTest::newRow("legacy Last.fm") << u"legacy"_s << u"lastfm"_s << bundle + u".LastFM"_s << u"lastfm"_s;
        QTest::newRow("legacy ListenBrainz")
            << u"legacy"_s << u"listenbrainz"_s << bundle + u".ListenBrainz"_s << u"listenbrainz"_s;
        QTest::newRow("legacy compatible server")
            << u"legacy"_s << u"lbCompatible"_s << bundle + u".LBCompatible1"_s << u"lbCompatible"_s;
        QTest::newRow("legacy Mastodon") << u"legacy"_s << u"activitypub"_s << bundle + u".ActivityPub"_s
                                         << u"activitypub"_s;
        // This type has no legacy suffix, so legacy() takes its last return and gives the same
        // service as the instance "files".
        QTest::newRow("legacy of a later type is its default instance")
            << u"legacy"_s << u"files"_s << bundle + u".channel.files"_s << u"files"_s;
    }

    void serviceNames()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, service);
        QFETCH(QString, instanceID);
        // The result of fromRawValue is dereferenced unchecked, so a "legacy" row must name an
        // existing channel type. An "instance" row may hold other text, such as
        // "lbCompatible:0A1B".
        const ChannelKeychain keychain = kind == u"legacy"
            ? ChannelKeychain::legacy(*fromRawValue<ChannelType>(name), m_store)
            : ChannelKeychain(ChannelInstanceID(name), m_store);
        QCOMPARE(keychain.service(), service);
        QCOMPARE(keychain.instanceID().rawValue, instanceID);
        QVERIFY(!keychain.forcesSetFailure());
    }

    // The overload that takes the bundle identifier lets the empty case be tested without changing
    // the program's own details.
    void withoutBundleIdentifierTheServiceSaysSo()
    {
        QCOMPARE(
            ChannelKeychain::serviceName(QString(), ChannelInstanceID(u"maloja"_s)), u"notABundle.channel.maloja"_s);
    }

    void readsAndReplacesEntries()
    {
        const ChannelKeychain keychain(ChannelInstanceID(u"lastfm"_s), m_store);
        QCOMPARE(keychain.string(u"sessionKey"_s), std::nullopt);

        // The value comes first and the key second: this stores "first" under "sessionKey", and
        // the next call replaces it.
        waitForTask(keychain.set(u"first"_s, u"sessionKey"_s));
        waitForTask(keychain.set(u"second"_s, u"sessionKey"_s));

        QCOMPARE(keychain.string(u"sessionKey"_s), u"second"_s);
        QCOMPARE(keychain.requiredString(u"sessionKey"_s), u"second"_s);
        // One account after two writes shows that the second replaced the entry and did not add
        // another beside it.
        QCOMPARE(m_store->accounts(keychain.service()), QStringList { u"sessionKey"_s });
    }

    // One service name is the beginning of the other here, so this also shows that an entry is
    // looked up by the full service name and not by a prefix.
    void instancesOfOneTypeAreSeparate()
    {
        const ChannelKeychain added(ChannelInstanceID(u"lbCompatible:0A1B"_s), m_store);
        const ChannelKeychain first(ChannelInstanceID(u"lbCompatible"_s), m_store);
        waitForTask(added.set(u"token-of-added"_s, u"userToken"_s));

        QCOMPARE(first.string(u"userToken"_s), std::nullopt);
        QCOMPARE(added.string(u"userToken"_s), u"token-of-added"_s);
    }

    void forcedWriteFailureKeepsTheStoredValue()
    {
        ChannelKeychain keychain(ChannelInstanceID(u"maloja"_s), m_store);
        waitForTask(keychain.set(u"kept"_s, u"apiKey"_s));
        keychain.setForceSetFailure(true);

        // Starts empty, so the comparison below also fails when the write wrongly succeeds and
        // nothing is thrown.
        std::optional<KeychainError::Code> code;
        try {
            waitForTask(keychain.set(u"lost"_s, u"apiKey"_s));
        } catch (const KeychainError &error) {
            code = error.code();
        }
        QCOMPARE(code, KeychainError::Code::InteractionNotAllowed);
        // The forced failure is decided before storeEntry is called, so neither the stored value
        // nor the pending list has been touched.
        QCOMPARE(keychain.string(u"apiKey"_s), u"kept"_s);
    }

    void removalsNeverFail()
    {
        const ChannelKeychain keychain(ChannelInstanceID(u"bluesky"_s), m_store);
        // Nothing is stored yet: removing from an empty service, or removing a missing entry, must
        // end without an exception.
        waitForTask(keychain.removeAllEntries());
        waitForTask(keychain.removeEntry(u"handle"_s));

        waitForTask(keychain.set(u"tok"_s, u"accessToken"_s));
        m_store->setFailsWrites(true);
        // The refused removal becomes the pending entry of one account. The next call is refused
        // too, and its entry for the whole service takes the place of the first, as add() drops
        // what the service covers.
        waitForTask(keychain.removeEntry(u"accessToken"_s));
        waitForTask(keychain.removeAllEntries());
        // The keyring still holds it; the channel no longer reads what it is to lose.
        QCOMPARE(m_store->string(keychain.service(), u"accessToken"_s), u"tok"_s);
        // The store still has the value, as the line above shows, so it is the pending list alone
        // that hides it from the channel.
        QCOMPARE(keychain.string(u"accessToken"_s), std::nullopt);
    }

    // Two entries under one service and one under another: the first service must end up empty
    // while the other keeps its entry.
    void removingAllEntriesTouchesOnlyItsService()
    {
        const ChannelKeychain bluesky(ChannelInstanceID(u"bluesky"_s), m_store);
        const ChannelKeychain maloja(ChannelInstanceID(u"maloja"_s), m_store);
        waitForTask(bluesky.set(u"tok"_s, u"accessToken"_s));
        waitForTask(bluesky.set(u"me.example"_s, u"handle"_s));
        waitForTask(maloja.set(u"key"_s, u"apiKey"_s));

        waitForTask(bluesky.removeAllEntries());

        QCOMPARE(m_store->accounts(bluesky.service()), QStringList());
        QCOMPARE(maloja.string(u"apiKey"_s), u"key"_s);
    }

    void removingOneEntryKeepsTheOthers()
    {
        const ChannelKeychain keychain(ChannelInstanceID(u"bluesky"_s), m_store);
        waitForTask(keychain.set(u"tok"_s, u"accessToken"_s));
        waitForTask(keychain.set(u"me.example"_s, u"handle"_s));
        waitForTask(keychain.removeEntry(u"handle"_s));
        QCOMPARE(m_store->accounts(keychain.service()), QStringList { u"accessToken"_s });
    }

    // Three stores without the entry give three different codes: ItemNotFound when the keyring is
    // open, Locked when it could not be read, Unavailable while it is loading. string() gives none
    // for the locked store and does not tell why.
    void requiredReadsTellWhyNothingIsThere()
    {
        const ChannelKeychain available(ChannelInstanceID(u"lastfm"_s), m_store);
        QCOMPARE(requiredStringFailure(available, u"sessionKey"_s), KeychainError::Code::ItemNotFound);
        QVERIFY(available.isAvailable());

        const ChannelKeychain locked(ChannelInstanceID(u"lastfm"_s), std::make_shared<UnreadableKeychainStore>());
        QCOMPARE(locked.string(u"sessionKey"_s), std::nullopt);
        QCOMPARE(requiredStringFailure(locked, u"sessionKey"_s), KeychainError::Code::Locked);
        QVERIFY(!locked.isAvailable());

        const ChannelKeychain loading(ChannelInstanceID(u"lastfm"_s), std::make_shared<LoadingKeychainStore>());
        QCOMPARE(requiredStringFailure(loading, u"sessionKey"_s), KeychainError::Code::Unavailable);
    }

    void theContainersStoreServesByDefault()
    {
        const auto store = std::make_shared<MemoryKeychainStore>();
        DependencyScope scope;
        scope.set<ChannelKeychainStore>(store);
        // The store is looked up in the constructor, so the scope must already hold it here. The
        // comparison of pointers further down shows that legacy() without a store takes the same
        // one.
        const ChannelKeychain keychain(ChannelInstanceID(u"rocksky"_s));
        waitForTask(keychain.set(u"tok"_s, u"userToken"_s));
        QCOMPARE(store->string(keychain.service(), u"userToken"_s), u"tok"_s);
        QCOMPARE(ChannelKeychain::legacy(ChannelType::lastfm).store(), store);
    }
};

/// Removals a keyring did not take, against the tests' own Secret Service.
class PendingKeychainRemovalsTest : public QObject
{
    Q_OBJECT

private:
    // Both the standard settings, which the keychains use, and the object handed to carryOut, so
    // the two sides work on one list.
    std::shared_ptr<Settings> m_settings;

    static QMap<QString, QString> item(const QString &service, const QString &account)
    {
        return tunestead::testing::FakeSecretService::programItem(service, account);
    }

private Q_SLOTS:
    void init()
    {
        // Skips each test of this class when there is no session bus, also those that need only
        // the memory store.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a D-Bus session: run under dbus-run-session -- scripts/lib/test-session");
        m_settings = Settings::createInMemory();
        Settings::setStandard(m_settings);
    }

    // The standard settings are global: left in place, this test's pending removals could reach
    // tests that run later.
    void cleanup() { Settings::setStandard(nullptr); }

    // Follows one removal from start to end: the keyring is locked, the prompt is dismissed, the
    // removal becomes pending, a new store is built as after a restart, the keyring is unlocked
    // and carryOut deletes the entries.
    void aChannelDeletedWhileTheKeyringIsLockedLosesItsSecretsOnceItOpens()
    {
        using tunestead::testing::FakeSecretService;
        const ChannelInstanceID instanceID(u"listenbrainz"_s);
        const QString service = ChannelKeychain::serviceName(instanceID);
        FakeSecretService secrets(FakeSecretService::Flavor::KeePassXC);
        // Access to the items was confirmed before.
        secrets.setConfirmAccess(false);
        secrets.addCollection(u"passwords"_s, u"Passwords"_s, false, true);
        secrets.addItem(u"passwords"_s, item(service, u"userToken"_s), "t");
        secrets.addItem(u"passwords"_s, item(service, u"username"_s), "u");
        // Belongs to another service and has the same account name, so a removal that matched by
        // account alone would be noticed at the end.
        secrets.addItem(u"passwords"_s, item(u"other"_s, u"userToken"_s), "kept");
        QCOMPARE(secrets.come(), QString());
        // libsecret takes the name of the service to talk to from this variable, so it is set
        // before the first store is built and stays in force for the second.
        tunestead::testing::EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        {
            // Store, keychain and task live in this block only, so its end stands for the end of
            // the program. The settings and the fake service live on, like the settings file and
            // the keyring of a real one.
            auto store = std::make_shared<LibsecretKeychainStore>();
            QVERIFY(waitForTask(store->ready()));
            secrets.setLocked(u"passwords"_s, true);
            // The lock is reported over D-Bus, so the new status arrives only after events have
            // been processed; a plain comparison could come too early.
            QTRY_COMPARE(store->status(), KeychainStatus::Unavailable);

            // Deleting the channel: the user does not unlock the keyring when asked.
            // Named: the removal runs on after this statement.
            const ChannelKeychain keychain(instanceID, store);
            QCoro::Task<void> removing = keychain.removeAllEntries();
            // The removal is suspended until the prompt is answered. Waiting for the task before
            // dismissing the prompt would therefore not end.
            QTRY_COMPARE(secrets.shownPrompts(), 1);
            QVERIFY(secrets.dismissPrompt());
            waitForTask(std::move(removing));
            QCOMPARE(secrets.items(item(service, u"userToken"_s)).size(), 1);
            QVERIFY(PendingKeychainRemovals::holds(*m_settings, service));
            // Kept by name only: no secret is written anywhere else.
            QCOMPARE(m_settings->value(PendingKeychainRemovals::setting()), QStringList { service });

            // Nothing is tried, and no prompt shown, while it stays locked.
            waitForTask(PendingKeychainRemovals::carryOut(store, m_settings.get()));
            // carryOut returns before its first removal because the store is not available. The
            // count was 1 before the prompt was dismissed, so 0 means that no prompt is open.
            QCOMPARE(secrets.shownPrompts(), 0);
            QVERIFY(PendingKeychainRemovals::holds(*m_settings, service));
        }

        // After a restart of the program (whose start asks nothing), the keyring is unlocked: the
        // removal is carried out.
        auto store = std::make_shared<LibsecretKeychainStore>();
        // The collection is still locked here and ready() is expected to give true all the same,
        // so the test waits for the status after unlocking before it goes on.
        QVERIFY(waitForTask(store->ready()));
        QCOMPARE(secrets.shownPrompts(), 0);
        secrets.setLocked(u"passwords"_s, false);
        QTRY_COMPARE(store->status(), KeychainStatus::Available);
        // The pending entry has no line break, so carryOut removes the whole service: both of its
        // items go with one entry, and the item of the other service stays.
        waitForTask(PendingKeychainRemovals::carryOut(store, m_settings.get()));
        QVERIFY(secrets.items(item(service, u"userToken"_s)).isEmpty());
        QVERIFY(secrets.items(item(service, u"username"_s)).isEmpty());
        QCOMPARE(secrets.items(item(u"other"_s, u"userToken"_s)).size(), 1);
        QVERIFY(!PendingKeychainRemovals::holds(*m_settings, service));
    }

    // A channel removed while the keyring was locked, then added again under the same identifier:
    // what the keyring still holds of the removed one is no credential of the new one.
    void entriesPendingRemovalAreNotRead()
    {
        auto store = std::make_shared<MemoryKeychainStore>();
        const ChannelKeychain keychain(ChannelInstanceID(u"listenbrainz"_s), store);
        waitForTask(keychain.set(u"old token"_s, u"userToken"_s));
        waitForTask(keychain.set(u"olduser"_s, u"username"_s));
        const ChannelKeychain maloja(ChannelInstanceID(u"maloja"_s), store);
        waitForTask(maloja.set(u"key"_s, u"apiKey"_s));
        waitForTask(maloja.set(u"old"_s, u"username"_s));
        // Adds both forms directly, without a refused removal. The first names the whole service
        // and hides both of its entries; the second names one account, so the "apiKey" beside it
        // stays readable.
        PendingKeychainRemovals::add(*m_settings, keychain.service(), std::nullopt);
        PendingKeychainRemovals::add(*m_settings, maloja.service(), u"username"_s);

        QCOMPARE(keychain.string(u"userToken"_s), std::nullopt);
        QCOMPARE(keychain.string(u"username"_s), std::nullopt);
        try {
            keychain.requiredString(u"userToken"_s);
            QFAIL("a token pending removal was read");
        } catch (const KeychainError &error) {
            QCOMPARE(error.code(), KeychainError::Code::ItemNotFound);
        }
        QCOMPARE(maloja.string(u"username"_s), std::nullopt);
        QCOMPARE(maloja.string(u"apiKey"_s), std::optional<QString>(u"key"_s));

        // Stored again, the new value is what is read.
        waitForTask(keychain.set(u"new token"_s, u"userToken"_s));
        QCOMPARE(keychain.requiredString(u"userToken"_s), u"new token"_s);
        // The write above first carried out the removal of the whole service, so the old user name
        // is now gone from the store and no longer just hidden.
        QCOMPARE(keychain.string(u"username"_s), std::nullopt);
    }

    void aValueStoredAgainEndsAPendingRemoval()
    {
        auto store = std::make_shared<MemoryKeychainStore>();
        const ChannelKeychain keychain(ChannelInstanceID(u"maloja"_s), store);
        PendingKeychainRemovals::add(*m_settings, keychain.service(), u"apiKey"_s);
        PendingKeychainRemovals::add(*m_settings, keychain.service(), u"username"_s);
        waitForTask(keychain.set(u"new key"_s, u"apiKey"_s));
        // Two entries were pending; storing "apiKey" took off only its own, and the one for
        // "username" is left.
        QCOMPARE(m_settings->value(PendingKeychainRemovals::setting()),
            QStringList { keychain.service() + u"\nusername"_s });
        // No "username" was ever stored here. Having nothing to remove counts as done, so the
        // entry still leaves the list.
        waitForTask(PendingKeychainRemovals::carryOut(store, m_settings.get()));
        QCOMPARE(keychain.string(u"apiKey"_s), std::optional<QString>(u"new key"_s));
        QVERIFY(m_settings->value(PendingKeychainRemovals::setting()).isEmpty());
    }

    void aValueStoredAgainAfterTheWholeServiceWasRemovedKeepsOnlyThatValue()
    {
        auto store = std::make_shared<MemoryKeychainStore>();
        const ChannelKeychain keychain(ChannelInstanceID(u"maloja"_s), store);
        const ChannelKeychain other(ChannelInstanceID(u"rocksky"_s), store);
        waitForTask(keychain.set(u"old key"_s, u"apiKey"_s));
        waitForTask(keychain.set(u"alice"_s, u"username"_s));
        waitForTask(other.set(u"kept"_s, u"apiKey"_s));
        // Refused by the keyring then, the removal of every entry was left pending.
        PendingKeychainRemovals::add(*m_settings, keychain.service(), std::nullopt);

        // The pending removal runs inside this write, before the new value is stored: "apiKey" and
        // "username" are deleted, the service leaves the list, then "new key" goes in.
        waitForTask(keychain.set(u"new key"_s, u"apiKey"_s));
        // Finds an empty list. Had the service still been pending, this call would delete the
        // value just stored.
        waitForTask(PendingKeychainRemovals::carryOut(store, m_settings.get()));
        QCOMPARE(store->accounts(keychain.service()), QStringList { u"apiKey"_s });
        QCOMPARE(keychain.string(u"apiKey"_s), std::optional<QString>(u"new key"_s));
        QCOMPARE(other.string(u"apiKey"_s), std::optional<QString>(u"kept"_s));
        QVERIFY(m_settings->value(PendingKeychainRemovals::setting()).isEmpty());
    }
};

TUNESTEAD_TEST(ChannelKeychainTest)
TUNESTEAD_TEST(PendingKeychainRemovalsTest)
#include "channel_keychain_test.moc"
