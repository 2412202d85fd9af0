/*
 * Checks that instances of the channel stay apart and fail in the intended way. The fixture
 * supplies two fake servers with one instance for each, plus the keychain store, publications and
 * error tracking whose contents the tests read back. A test signs an instance in, sets the
 * server's answer, lets run bring the task to its end, and then compares requests, stored
 * publications and reports. An instance that is not signed in counts as not configured, which
 * several tests use on purpose.
 */
#include "app/channels/channel_registry.h"
#include "app/channels/custom_rocksky/custom_rocksky_channel.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

const QByteArray kOk = R"({"status":"ok"})";

// The display name ends with the last four characters of the id, so customRocksky:CCCC is shown as
// Rocksky at CCCC.
struct Instance : ServerInstance<CustomRockskyChannel>
{
    // Shared is a template parameter, so a test can pass its whole fixture, as
    // missingPiecesAreNotSent does to add a third instance.
    template<typename Shared>
    Instance(const QString &id, const QString &baseURL, const Shared &shared)
        : ServerInstance(id, u"Rocksky at "_qs + id.right(4), baseURL, shared)
    {
    }

    // The channel reads userToken alone. The other two entries are there so that the
    // rejected-token test can show the complete account being emptied, not just the token.
    void signIn(const QString &token)
    {
        store({ { u"userToken"_qs, token }, { u"username"_qs, u"rob"_qs }, { u"did"_qs, u"did:plc:abc"_qs } });
    }
};

// The function dresses up an address with a space on both sides and a slash at its end, so the
// tests also cover the tidying of addresses typed by hand.
struct Fixture : TwoServerFixture<CustomRockskyClient, Instance>
{
    Fixture()
        : TwoServerFixture(
            ChannelType::customRocksky, [](const QString &address) -> QString { return u" "_qs + address + u"/ "_qs; })
    {
    }
};

} // namespace

class CustomRockskyChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function and data row, so work still posted by one does not run during
    // the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void eachInstanceTalksOnlyToItsOwnServer()
    {
        Fixture f;
        f.first.signIn(u"token-a"_qs);
        f.second.signIn(u"token-b"_qs);
        f.serverA.route("POST", "/1/submit-listens").answerByDefault(FakeAnswer::json(kOk));
        f.serverB.route("POST", "/1/submit-listens").answerByDefault(FakeAnswer::json(kOk));

        // The first address has white space around it and a slash at its end: still its server.
        QVERIFY(f.first.channel.isConfigured());
        QVERIFY(f.run(writeAndFollowUp(f.first.channel, heardListen())).succeeded());
        QVERIFY(f.run(f.second.channel.updateNowPlaying(heardListen())).succeeded());

        // One request on either server shows that nothing crossed over, and the two Authorization
        // headers show that the tokens came from separate keychains.
        QCOMPARE(f.serverA.requestCount(), 1);
        QCOMPARE(f.serverA.requests().first().target, QByteArray("/1/submit-listens"));
        QCOMPARE(f.serverA.requests().first().header("Authorization"), QByteArray("Token token-a"));
        QCOMPARE(f.serverB.requestCount(), 1);
        QCOMPARE(f.serverB.requests().first().header("Authorization"), QByteArray("Token token-b"));
        QCOMPARE(jsonObject(f.serverB.requests().first().body).value(u"listen_type"_qs).toString(), u"playing_now"_qs);
        // Two calls were made but one publication is stored: a now-playing notice leaves none.
        QCOMPARE(f.publications.stored->size(), 1);
        QCOMPARE(f.publications.stored->first().instanceID, f.first.instanceID);
        QVERIFY(f.tracking.second->metadata().isEmpty());
    }

    void rejectedTokenEmptiesOnlyThatInstanceAndIsReported()
    {
        Fixture f;
        f.first.signIn(u"token-a"_qs);
        f.second.signIn(u"token-b"_qs);
        f.serverB.route("POST", "/1/submit-listens").answer(FakeAnswer::json("{}", 401));

        const Settled<void> written = f.run(writeAndFollowUp(f.second.channel, heardListen()));
        QCOMPARE(written.errorAs<RockskyError>()->kind(), RockskyError::Kind::invalidToken);
        QVERIFY(f.store->accounts(f.second.keychain.service()).isEmpty());
        QVERIFY(f.first.channel.isConfigured());
        // The expected address has no port, since a report carries just the scheme and host of the
        // server.
        QCOMPARE(f.tracking.second->metadata(),
            (QList<QVariantMap> { { { u"channel"_qs, u"customRocksky"_qs }, { u"baseURL"_qs, u"http://127.0.0.1"_qs },
                { u"listenID"_qs, u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_qs } } }));
    }

    void missingPiecesAreNotSent_data()
    {
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("kind");

        // This row is signed in because write checks the token first; without one it would throw
        // notAuthenticated and not reach the address.
        QTest::newRow("blank address") << u" \n "_qs << true << int(RockskyError::Kind::notConfigured);
        QTest::newRow("no token") << u"http://127.0.0.1:9"_qs << false << int(RockskyError::Kind::notAuthenticated);
    }

    void missingPiecesAreNotSent()
    {
        QFETCH(QString, baseURL);
        QFETCH(bool, signedIn);
        QFETCH(int, kind);

        Fixture f;
        Instance instance(u"customRocksky:CCCC"_qs, baseURL, f);
        if (signedIn)
            instance.signIn(u"t"_qs);
        QVERIFY(!instance.channel.isConfigured());
        QCOMPARE(int(f.run(writeAndFollowUp(instance.channel, heardListen())).errorAs<RockskyError>()->kind()), kind);
        // The same gap that makes the write throw lets a now-playing notice end as a success with
        // nothing sent.
        QVERIFY(f.run(instance.channel.updateNowPlaying(heardListen())).succeeded());
        // Nothing is reported either, because write throws for missing pieces before it starts to
        // submit.
        QVERIFY(f.tracking.second->metadata().isEmpty());
    }

    void storingFailureDoesNotFailTheWrite()
    {
        Fixture f;
        f.second.signIn(u"token-b"_qs);
        *f.publications.fails = true;
        f.serverB.route("POST", "/1/submit-listens").answer(FakeAnswer::json(kOk));
        // The submission was accepted, so the failure to store it must not surface as an error.
        // The single request below shows that the listen is not sent again.
        QVERIFY(f.run(writeAndFollowUp(f.second.channel, heardListen())).succeeded());
        QCOMPARE(f.serverB.requestCount(), 1);
    }

    void clientAndType()
    {
        // A blank address is refused before any request, so the live client can be used here
        // without a fake server.
        const Settled<RockskyValidatedUser> blank
            = runOnClock(CustomRockskyClient::live(std::make_shared<TestClock>()).validateToken(u"t"_qs, u" "_qs, {}),
                *std::make_shared<TestClock>());
        QCOMPARE(blank.errorAs<RockskyError>()->message(), u"Rocksky channel has not been configured"_qs);
        QCOMPARE(waitForTask(CustomRockskyClient::testValue().validateToken(u"t"_qs, u"https://any.example"_qs, {})),
            (RockskyValidatedUser { u"testuser"_qs, std::nullopt }));

        const std::unique_ptr<Settings> settings = Settings::createInMemory();
        const CustomRockskyChannelKind kind(settings.get());
        QCOMPARE(kind.defaultDisplayName(), u"Custom Rocksky instance"_qs);
        // Being configured is a matter of single instances, so the type itself answers false.
        QVERIFY(!kind.isTypeConfigured());
    }

    void manualScrobbleGoesThroughAConfiguredInstance()
    {
        Fixture f;
        // The first instance stays signed out. It is therefore passed over, and the scrobble has
        // to arrive at the second server.
        f.second.signIn(u"token-b"_qs);
        f.serverB.route("POST", "/1/submit-listens").answer(FakeAnswer::json(kOk));

        DependencyScope scope;
        // The registry has to be in the scope before trackActions runs, since that is where it is
        // looked up.
        scope.set<ChannelRegistry>(f.registry());

        const std::unique_ptr<Settings> settings = Settings::createInMemory();
        // The kind is a temporary and is gone before perform runs, so the action must not refer
        // back to it. The settings live until the test ends.
        const QList<ChannelTrackAction> actions = CustomRockskyChannelKind(settings.get()).trackActions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first().id, u"scrobble"_qs);
        QVERIFY(f.run(actions.first().perform(heardListen())).succeeded());
        QCOMPARE(f.serverA.requestCount(), 0);
        QCOMPARE(f.serverB.requestCount(), 1);
    }
};

TUNESTEAD_TEST(CustomRockskyChannelTest)
#include "custom_rocksky_channel_test.moc"
