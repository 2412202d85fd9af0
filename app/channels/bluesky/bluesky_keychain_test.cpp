/*
 * Checks the Bluesky credential storage against an in-memory keychain: what a sign-in writes, what
 * a refused write or removal leaves behind, when an account counts as connected, and how the
 * bridge and the configuration storage behave. The cases build a client or bridge over a keychain,
 * run its coroutines to the end with waitForTask and then read the entries back. Failures are
 * provoked by telling the memory store to refuse writes.
 */
#include "app/channels/bluesky/bluesky_error.h"
#include "app/channels/bluesky/bluesky_keychain_client.h"
#include "kit/keychain/keychain_error.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "kit/keychain/memory_keychain_store.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

// Q_OBJECT in a .cpp file needs the .moc include at the end, or the class would not link.
class BlueskyKeychainTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<MemoryKeychainStore> store;
    // Builds a new keychain object at each call, but over the same store, so entries written
    // through one are seen through another.
    ChannelKeychain keychain() const { return ChannelKeychain(blueskyInstanceID(), store); }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no entry or failure switch
    // carries over from an earlier case.
    void init() { store = std::make_shared<MemoryKeychainStore>(); }

    void storeWritesTheSixEntries()
    {
        const BlueskyKeychainClient client = BlueskyKeychainClient::over(keychain());
        const BlueskySession session { u"acc"_qs, u"ref"_qs, u"me.bsky.social"_qs, u"did:plc:abc"_qs,
            u"https://pds.example"_qs };
        waitForTask(client.store(session, u"app-pass"_qs));
        QCOMPARE(client.accessToken(), std::optional(u"acc"_qs));
        QCOMPARE(client.refreshToken(), std::optional(u"ref"_qs));
        QCOMPARE(client.handle(), std::optional(u"me.bsky.social"_qs));
        QCOMPARE(client.did(), std::optional(u"did:plc:abc"_qs));
        QCOMPARE(client.serviceURL(), std::optional(u"https://pds.example"_qs));
        // Read straight from the keychain because the client has no accessor for the app password.
        QCOMPARE(keychain().string(u"appPassword"_qs), std::optional(u"app-pass"_qs));
        QVERIFY(client.isAuthenticated());

        waitForTask(client.clear());
        QCOMPARE(client.accessToken(), std::optional<QString>());
        QVERIFY(!client.isAuthenticated());
        // Clearing an already empty keychain must succeed, so disconnecting twice is no error.
        waitForTask(client.clear());
    }

    void storeFailureReachesTheCaller()
    {
        const BlueskyKeychainClient client = BlueskyKeychainClient::over(keychain());
        store->setFailsWrites(true);
        QVERIFY_THROWS_EXCEPTION(KeychainError, waitForTask(client.store(BlueskySession {}, u"pw"_qs)));
        store->setFailsWrites(false);
        // Read after the store works again: the refused sign-in must have left no access token
        // behind.
        QCOMPARE(client.accessToken(), std::optional<QString>());
    }

    void aStoreThatFailsHalfWayPutsTheEarlierAccountBack()
    {
        // Uses a store of its own, filled with a complete first account so that there is something
        // to put back.
        const auto failing = std::make_shared<MemoryKeychainStore>();
        const BlueskyKeychainClient client = BlueskyKeychainClient::over(ChannelKeychain(blueskyInstanceID(), failing));
        waitForTask(client.store(
            BlueskySession { u"a1"_qs, u"r1"_qs, u"old.bsky.social"_qs, u"did:plc:old"_qs, u"https://old.example"_qs },
            u"pass-1"_qs));
        const ChannelCredentials::Entries before = client.snapshot();

        // Three writes pass, so "a2", "r2" and the new handle are already stored when the fourth
        // entry, the DID, fails. These three have to return to "a1", "r1" and "old.bsky.social".
        failing->failAfter(3); // the DID is refused
        QVERIFY_THROWS_EXCEPTION(KeychainError,
            waitForTask(client.store(BlueskySession { u"a2"_qs, u"r2"_qs, u"new.bsky.social"_qs, u"did:plc:new"_qs,
                                         u"https://new.example"_qs },
                u"pass-2"_qs)));
        // Comparing snapshots covers all six entries, including the app password, which the failed
        // sign-in never reached.
        QVERIFY(client.snapshot() == before);
        QCOMPARE(client.handle(), std::optional(u"old.bsky.social"_qs));
    }

    void aSessionWithoutDidRemovesTheStoredOne()
    {
        const BlueskyKeychainClient client = BlueskyKeychainClient::over(keychain());
        waitForTask(client.store(BlueskySession { u"a"_qs, u"r"_qs, u"h"_qs, u"did:plc:old"_qs, u"https://s"_qs }, u"p"_qs));
        // The same account again, but with a null DID: the entry has to disappear instead of
        // keeping "did:plc:old" or holding an empty string.
        waitForTask(client.store(BlueskySession { u"a"_qs, u"r"_qs, u"h"_qs, QString(), u"https://s"_qs }, u"p"_qs));
        QCOMPARE(client.did(), std::optional<QString>());
    }

    void aClearTheKeyringRefusesIsReported()
    {
        const BlueskyKeychainClient client = BlueskyKeychainClient::over(keychain());
        waitForTask(client.store(BlueskySession { u"a"_qs, u"r"_qs, u"h"_qs, u"d"_qs, u"https://s"_qs }, u"p"_qs));
        // The switch that refuses writes is expected to stop removals as well.
        store->setFailsWrites(true);
        QVERIFY_THROWS_EXCEPTION(KeychainError, waitForTask(client.clear()));
        store->setFailsWrites(false);
        // Needs both token and handle, so it shows that the refused clear removed neither of them.
        QVERIFY(client.isAuthenticated());
    }

    void authenticationNeedsTokenAndHandle_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<std::optional<QString>>("handle");
        QTest::addColumn<bool>("authenticated");
        QTest::newRow("both") << std::optional(u"t"_qs) << std::optional(u"h"_qs) << true;
        QTest::newRow("no handle") << std::optional(u"t"_qs) << std::optional<QString>() << false;
        // An optional holding a null QString still has a value, so both entries get written and
        // count as present, unlike the missing handle in the row above.
        QTest::newRow("empty texts count") << std::optional(QString()) << std::optional(QString()) << true;
    }

    void authenticationNeedsTokenAndHandle()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(std::optional<QString>, handle);
        QFETCH(bool, authenticated);
        // A column without a value writes nothing, which leaves that entry missing rather than
        // empty.
        if (token)
            waitForTask(keychain().set(*token, u"accessToken"_qs));
        if (handle)
            waitForTask(keychain().set(*handle, u"handle"_qs));
        const BlueskyKeychainClient client = BlueskyKeychainClient::over(keychain());
        QCOMPARE(client.isAuthenticated(), authenticated);
        QCOMPARE(client.accessToken(), token);
    }

    void bridgeReadOfAMissingEntryIsNotAuthenticated()
    {
        const BlueskyBridgeKeychain bridge(keychain());
        try {
            // Must throw, since nothing has been stored yet; reaching the next line fails the
            // test.
            bridge.readRefreshToken();
            QFAIL("read a missing entry");
        } catch (const BlueskyError &error) {
            QCOMPARE(error.kind(), BlueskyError::Kind::notAuthenticated);
            QCOMPARE(error.errorDescription(), u"Not connected to Bluesky"_qs);
        }
        waitForTask(bridge.saveRefreshToken(u"r"_qs));
        QCOMPARE(bridge.readRefreshToken(), u"r"_qs);
        waitForTask(bridge.deleteRefreshToken());
        // The second removal finds no entry and must still finish without throwing.
        waitForTask(bridge.deleteRefreshToken());
    }

    void configurationIsKeptPerServer()
    {
        BlueskyConfigStorage storage { BlueskyBridgeKeychain(keychain()) };
        const auto first = storage.configuration(u"https://a.example"_qs);
        // Compares the shared pointers, so the very same object must come back, not an equal copy.
        QCOMPARE(storage.configuration(u"https://a.example"_qs), first);
        const auto other = storage.configuration(u"https://b.example"_qs);
        // `first` still holds the old configuration, so its address cannot be reused and the
        // comparison really tells two objects apart.
        QVERIFY(other != first);
        QCOMPARE(storage.config(), other);
    }
};

TUNESTEAD_TEST(BlueskyKeychainTest)
#include "bluesky_keychain_test.moc"
