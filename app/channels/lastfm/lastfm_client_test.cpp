/*
 * Tests the Last.fm client and the client for its keychain entries, using a fake Last.fm and an
 * in-memory keychain store. Some tests build a client directly over an API or a keychain; others
 * take the live value inside a DependencyScope, which must be filled first because the live value
 * looks up its dependencies as it is created. Tasks are run to their end with `waitForTask`, so
 * requests reach the fake in the order written. Two tests are table-driven, with their rows in the
 * slot of the same name ending in `_data`.
 */
#include "app/channels/lastfm/lastfm_api_account.h"
#include "app/channels/lastfm/lastfm_client.h"
#include "app/channels/lastfm/lastfm_hosts.h"
#include "app/channels/lastfm/lastfm_keychain_client.h"
#include "app/channels/lastfm/lastfm_test_support.h"
#include "app/channels/web_service/web_service_clock.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/build_configuration.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QScopeGuard>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

// The live keychain test passes only while this is the identifier the live keychain client uses.
const ChannelInstanceID kClientLastFM(QStringLiteral("lastfm"));

// Lets tests read and write the store directly under the instance's service, so the keychain
// client is not checked merely against itself.
QString serviceOfLastFM()
{
    return ChannelKeychain::serviceName(kClientLastFM);
}

} // namespace

class LastFMClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, so work posted by one does
    // not run during the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void authorizationPage_data()
    {
        QTest::addColumn<QString>("website");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("page");

        QTest::newRow("as Last.fm issues them")
            << QStringLiteral("https://www.last.fm") << QStringLiteral("0123abcd") << QStringLiteral("tok9ZZ")
            << QStringLiteral("https://www.last.fm/api/auth/?api_key=0123abcd&token=tok9ZZ");
        QTest::newRow("a site setting with a trailing slash")
            << QStringLiteral("https://www.last.fm/") << QStringLiteral("k") << QStringLiteral("t")
            << QStringLiteral("https://www.last.fm/api/auth/?api_key=k&token=t");
        // In the key, & becomes %26 and = becomes %3D. In the token, the space becomes %20, # %23,
        // + %2B, / %2F, and é its two UTF-8 bytes, %C3%A9.
        QTest::newRow("values that would end the parameter are percent-encoded")
            << QStringLiteral("https://www.last.fm") << QStringLiteral("k&evil=1") << QStringLiteral("t #x+y/é")
            << QStringLiteral("https://www.last.fm/api/auth/?api_key=k%26evil%3D1&token=t%20%23x%2By%2F%C3%A9");
    }

    void authorizationPage()
    {
        // QFETCH finds columns by name, so these variables must match the names and types declared
        // in the `_data` slot.
        QFETCH(QString, website);
        QFETCH(QString, key);
        QFETCH(QString, token);
        QFETCH(QString, page);

        const QUrl url = LastFMClient::authorizationURL(QUrl(website), key, token);
        QVERIFY(url.isValid());
        // Compared fully encoded, since the default form of toString decodes some escapes, such as
        // those of é.
        QCOMPARE(url.toString(QUrl::FullyEncoded), page);
        // Reading the values back shows that neither was cut short or spilled into another
        // parameter.
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("api_key"), QUrl::FullyDecoded), key);
        QCOMPARE(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), token);
    }

    void clientForwardsToTheAPI()
    {
        TestClock clock;
        FakeLastFM lastFM;
        const LastFMClient client
            = LastFMClient::over(lastFM.makeAPI(clock), QUrl(QStringLiteral("https://www.last.fm")));

        // The lookup without a user goes first; the checks on `lookups[0]` and `lookups[1]` below
        // depend on this order.
        waitForTask(client.getTrackInfo(QStringLiteral("A"), QStringLiteral("T"), std::nullopt, {}));
        waitForTask(client.getTrackInfoWithSentiment(
            QStringLiteral("A"), QStringLiteral("T"), QStringLiteral("rj"), std::nullopt, {}));
        const LastFMSession session = waitForTask(client.getSession(QStringLiteral("tok-1"), {}));
        const LastFMSessionValidity validity = waitForTask(client.validateSession(session.key, {}));

        const QList<LastFMCall> lookups = lastFM.callsOf(QStringLiteral("track.getInfo"));
        // A failed QCOMPARE returns from the test, so the indexing below is reached only with two
        // calls recorded.
        QCOMPARE(lookups.size(), 2);
        QVERIFY(!lookups[0].has(QStringLiteral("username")));
        QCOMPARE(lookups[1].value(QStringLiteral("username")), QStringLiteral("rj"));
        QCOMPARE(session, (LastFMSession { QStringLiteral("sk-1"), QStringLiteral("rj") }));
        QCOMPARE(validity, LastFMSessionValidity::valid);
        // Here the given token does appear in the page, and the key is that of the API the fake
        // made.
        QCOMPARE(client.authURL(QStringLiteral("tok-1")).toString(),
            QStringLiteral("https://www.last.fm/api/auth/?api_key=test-api-key&token=tok-1"));
        QCOMPARE(client.unavailableReason(), std::nullopt);
    }

    void withoutAPICredentialsTheClientSaysWhy()
    {
        TestClock clock;
        FakeLastFM lastFM;
        // Both the key and the secret are passed empty. The client can still be built and reports
        // the problem only when asked.
        const LastFMClient client = LastFMClient::over(
            lastFM.makeAPI(clock, QString(), QString()), QUrl(QStringLiteral("https://www.last.fm")));

        const std::optional<QString> reason = client.unavailableReason();
        // Ends the test if there is no reason, before the optional is dereferenced.
        QVERIFY(reason);
        QVERIFY(reason->contains(QStringLiteral("API key")));
        QCOMPARE(*reason, LastFMError::apiCredentialsMissing().message());
    }

    void aBuildWithoutAnAPIAccountSignsWithTheUsersOwn()
    {
        // The settings of a build without a Last.fm API account, against the fake Last.fm.
        FakeLastFM lastFM;
        Settings &settings = Settings::standard();
        settings.setValue(BuildConfiguration::lastFMAPIKey(), QString());
        settings.setValue(BuildConfiguration::lastFMSharedSecret(), QString());
        settings.setValue(LastFMHosts::apiBaseURL(), lastFM.baseURL().toString());
        // The standard settings outlive this test, and a failed check returns early, so the
        // removal is left to a guard that runs on every way out.
        const auto restore = qScopeGuard([&settings] {
            settings.remove(BuildConfiguration::lastFMAPIKey());
            settings.remove(BuildConfiguration::lastFMSharedSecret());
        });
        const auto store = std::make_shared<MemoryKeychainStore>();
        // Must be filled before `liveValue()`, which takes its clock from here and makes its
        // keychain then.
        DependencyScope scope;
        scope.set<ChannelKeychainStore>(store);
        scope.set<WebServiceClock>(std::make_shared<TestClock>());
        const LastFMClient client = LastFMClient::liveValue();
        // Can go already: the client took the address of the fake when it was created and does not
        // read this setting again.
        settings.remove(LastFMHosts::apiBaseURL());

        // One client is kept throughout, so the changing answers below show that the account is
        // read at each call.
        QCOMPARE(client.unavailableReason(), std::optional(LastFMError::apiCredentialsMissing().message()));
        const ChannelKeychain keychain = LastFMAPIAccount::keychain();
        waitForTask(keychain.set(testAPIKey(), LastFMAPIAccount::apiKeyEntry()));
        // A key without its secret does not make an account, so the reason stays the same after
        // the first write.
        QCOMPARE(client.unavailableReason(), std::optional(LastFMError::apiCredentialsMissing().message()));
        waitForTask(keychain.set(testSharedSecret(), LastFMAPIAccount::sharedSecretEntry()));
        // With both entries stored the account differs from the one last seen, and the source
        // builds a new API for the same client.
        QCOMPARE(client.unavailableReason(), std::nullopt);

        // Signed with the stored secret: the fake checks every signature with it.
        QCOMPARE(waitForTask(client.getToken({})), QStringLiteral("tok-1"));
        // Means something only because a signed request was made just before.
        QCOMPARE(lastFM.badSignatures(), 0);
        // `value(0)` gives a default call when none was recorded, so a missing request fails the
        // comparison instead of reading past the list.
        QCOMPARE(
            lastFM.callsOf(QStringLiteral("auth.getToken")).value(0).value(QStringLiteral("api_key")), testAPIKey());
        QCOMPARE(client.authURL(QStringLiteral("tok-1")).toString(),
            QStringLiteral("https://www.last.fm/api/auth/?api_key=test-api-key&token=tok-1"));
        // Kept in the Last.fm keychain, away from the instance's, which a disconnection clears.
        QCOMPARE(keychain.service(), QStringLiteral("org.tunestead.Tunestead.LastFM"));
        QVERIFY(keychain.service() != serviceOfLastFM());
    }

    // Needs no fake, clock or scope, as the test value depends on none of them.
    void testValueAnswersWithoutNetwork()
    {
        const LastFMClient client = LastFMClient::testValue();
        const TrackInfo info
            = waitForTask(client.getTrackInfo(QStringLiteral("A"), QStringLiteral("T"), std::nullopt, {}));
        const LastFMSession session = waitForTask(client.getSession(QStringLiteral("t"), {}));

        QCOMPARE(info.mbid, std::optional(QStringLiteral("test-mbid")));
        QCOMPARE(info.albumTitle, std::optional(QStringLiteral("Test Album")));
        QCOMPARE(info.durationMs, std::optional<qint64>(180000));
        // The sample has no artwork and is not loved, so code tested with it takes those paths
        // unless it changes the info.
        QVERIFY(!info.userLoved && !info.artworkURL);
        QCOMPARE(session.username, QStringLiteral("testuser"));
        QCOMPARE(waitForTask(client.validateSession(QStringLiteral("k"), {})), LastFMSessionValidity::valid);
    }

    void keychainReads_data()
    {
        // QVariant can tell a missing entry from an empty one, which a plain QString column could
        // not.
        QTest::addColumn<QVariant>("sessionKey"); // invalid: no entry
        QTest::addColumn<QVariant>("username");
        QTest::addColumn<bool>("authenticated");

        QTest::newRow("nothing stored") << QVariant() << QVariant() << false;
        // `QVariant(QString())` is valid although its string is null, so an entry is written.
        // Being authenticated depends on the entry existing, not on its text.
        QTest::newRow("an empty session key counts") << QVariant(QString()) << QVariant() << true;
        QTest::newRow("both") << QVariant(QStringLiteral("sk")) << QVariant(QStringLiteral("rj")) << true;
        // The user name has no say in being authenticated; without a session key the answer is no.
        QTest::newRow("a user name alone") << QVariant() << QVariant(QStringLiteral("rj")) << false;
    }

    void keychainReads()
    {
        QFETCH(QVariant, sessionKey);
        QFETCH(QVariant, username);
        QFETCH(bool, authenticated);

        auto store = std::make_shared<MemoryKeychainStore>();
        if (sessionKey.isValid())
            waitForTask(store->set(serviceOfLastFM(), QStringLiteral("sessionKey"), sessionKey.toString()));
        if (username.isValid())
            waitForTask(store->set(serviceOfLastFM(), QStringLiteral("username"), username.toString()));
        const LastFMKeychainClient client = LastFMKeychainClient::over(ChannelKeychain(kClientLastFM, store));

        QCOMPARE(client.isAuthenticated(), authenticated);
        // Comparing optionals keeps the two cases apart: a stored empty key must come back as a
        // present empty string, not as none.
        QCOMPARE(client.sessionKey(), sessionKey.isValid() ? std::optional(sessionKey.toString()) : std::nullopt);
        QCOMPARE(client.username(), username.isValid() ? std::optional(username.toString()) : std::nullopt);

        // Runs for each row, so clearing must also succeed when nothing or just one entry is
        // stored.
        waitForTask(client.clear());
        QVERIFY(store->accounts(serviceOfLastFM()).isEmpty());
        QVERIFY(!client.isAuthenticated());
    }

    void liveKeychainIsTheInstanceKeychain()
    {
        auto store = std::make_shared<MemoryKeychainStore>();
        DependencyScope scope;
        scope.set<ChannelKeychainStore>(store);
        const LastFMKeychainClient client = LastFMKeychainClient::liveValue();

        waitForTask(client.setSessionKey(QStringLiteral("sk-1")));
        waitForTask(client.setUsername(QStringLiteral("rj")));

        // The entry names are spelled out here, so renaming one in the client, which would orphan
        // sessions already stored, fails this test.
        QCOMPARE(store->string(serviceOfLastFM(), QStringLiteral("sessionKey")), std::optional(QStringLiteral("sk-1")));
        QCOMPARE(store->string(serviceOfLastFM(), QStringLiteral("username")), std::optional(QStringLiteral("rj")));
        // The same entry must also be found through a keychain built separately for this instance.
        QCOMPARE(ChannelKeychain(kClientLastFM, store).string(QStringLiteral("sessionKey")),
            std::optional(QStringLiteral("sk-1")));
    }

    void keychainWriteFailureIsThrown()
    {
        auto store = std::make_shared<MemoryKeychainStore>();
        store->setFailsWrites(true);
        const LastFMKeychainClient client = LastFMKeychainClient::over(ChannelKeychain(kClientLastFM, store));

        // The failure travels in the task and is thrown when it is awaited, so the wait belongs
        // inside the macro.
        QVERIFY_THROWS_EXCEPTION(KeychainError, waitForTask(client.setSessionKey(QStringLiteral("sk"))));
        // Writes are still set to fail at this point; an exception from clearing would fail the
        // test.
        waitForTask(client.clear()); // never fails
    }

    // The setters finish normally but keep nothing, so the reads after them answer as if nothing
    // had been stored.
    void keychainTestValueIsInert()
    {
        const LastFMKeychainClient client = LastFMKeychainClient::testValue();
        waitForTask(client.setSessionKey(QStringLiteral("sk")));
        waitForTask(client.setUsername(QStringLiteral("rj")));

        QVERIFY(!client.isAuthenticated());
        QCOMPARE(client.sessionKey(), std::nullopt);
        QCOMPARE(client.username(), std::nullopt);
    }
};

// Registers the class with the test runner. The moc file is included after it because a Q_OBJECT
// class defined in a .cpp file needs its generated code in the same translation unit.
TUNESTEAD_TEST(LastFMClientTest)
#include "lastfm_client_test.moc"
