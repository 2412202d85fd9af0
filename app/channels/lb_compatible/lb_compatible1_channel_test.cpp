/*
 * Runs the channel and its kind against two fake HTTP servers, one behind each instance, and
 * checks that the tokens, failures and rate limits of one instance leave the other alone. A test
 * that sends requests builds its own `Fixture`, signs instances in, sets up the routes and only
 * then runs a task. `f.run` drives that task to its end and returns a `Settled` with its value or
 * error and the waits it went through. Deliveries mostly go through `writeAndFollowUp`, so
 * submitting and storing are tested together. The later tests cover the client without an address,
 * the legacy settings and the manual scrobble.
 */
#include "app/channels/channel_registry.h"
#include "app/channels/lb_compatible/lb_compatible1_channel.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QJsonArray>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

const QByteArray kOk = R"({"status":"ok"})";

/// One ListenBrainz-compatible instance with its own server, keychain and channel.
struct Instance : ServerInstance<LBCompatible1Channel>
{
    // `shared` is a template parameter, so a test can pass its whole `Fixture` to add a further
    // instance. The display name takes the last four characters of the id: "lbCompatible:CCCC"
    // becomes "Server CCCC".
    template<typename Shared>
    Instance(const QString &id, const QString &baseURL, const Shared &shared)
        : ServerInstance(id, u"Server "_qs + id.right(4), baseURL, shared)
    {
    }

    // Stores the token under the key the channel reads; until this is called, an instance has an
    // address but no token.
    void signIn(const QString &token) { store({ { u"userToken"_qs, token } }); }
};

// The lambda ends each server's address with a slash. The requests still arrive at
// "/1/submit-listens", which shows that the slash is not doubled when the path is joined.
struct Fixture : TwoServerFixture<LBCompatible1Client, Instance>
{
    Fixture()
        : TwoServerFixture(
            ChannelType::lbCompatible, [](const QString &address) -> QString { return address + u"/"_qs; })
    {
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix `_data` supplies the rows
// for the slot of the same name.
class LBCompatible1ChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, so work still posted by one
    // does not run into the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void eachInstanceTalksOnlyToItsOwnServer()
    {
        Fixture f;
        f.first.signIn(u"token-a"_qs);
        f.second.signIn(u"token-b"_qs);
        f.serverA.route("POST", "/1/submit-listens").answerByDefault(FakeAnswer::json(kOk));
        f.serverB.route("POST", "/1/submit-listens").answerByDefault(FakeAnswer::json(kOk));

        // The first instance submits a listen and the second only a now-playing notice, so a
        // request that went to the wrong server would show in the counts, the token and the listen
        // type.
        QVERIFY(f.run(writeAndFollowUp(f.first.channel, heardListen())).succeeded());
        QVERIFY(f.run(f.second.channel.updateNowPlaying(heardListen())).succeeded());

        QCOMPARE(f.serverA.requestCount(), 1);
        QCOMPARE(f.serverB.requestCount(), 1);
        const RecordedRequest &toA = f.serverA.requests().first();
        QCOMPARE(toA.target, QByteArray("/1/submit-listens"));
        QCOMPARE(toA.header("Authorization"), QByteArray("Token token-a"));
        QCOMPARE(jsonObject(toA.body).value(u"listen_type"_qs).toString(), u"single"_qs);
        const RecordedRequest &toB = f.serverB.requests().first();
        QCOMPARE(toB.header("Authorization"), QByteArray("Token token-b"));
        QCOMPARE(jsonObject(toB.body).value(u"listen_type"_qs).toString(), u"playing_now"_qs);

        // One publication for two calls: the listen was stored, the now-playing notice was not. It
        // has no external id, because the channel passes none.
        QCOMPARE(f.publications.stored->size(), 1);
        QCOMPARE(f.publications.stored->first().instanceID, f.first.instanceID);
        QCOMPARE(f.publications.stored->first().externalID, std::optional<QString>());
    }

    // Asked about a listen an earlier write may have delivered, the channel looks among the
    // token's user's listens on its own server; a server that serves none cannot tell.
    void anEarlierDeliveryIsLookedForOnTheServer_data()
    {
        QTest::addColumn<FakeAnswer>("listens");
        // The enum travels as an int, so a failed `QCOMPARE` can print both values.
        QTest::addColumn<int>("expected");
        // Only the title varies; the time is the middle of the window that the look-up asks for.
        const auto served = [](const QString &title) {
            const QJsonObject listen { { u"listened_at"_qs, 1714564800 }, { u"recording_msid"_qs, u"m1"_qs },
                { u"track_metadata"_qs,
                    QJsonObject { { u"artist_name"_qs, u"Artist"_qs }, { u"track_name"_qs, title } } } };
            const QJsonObject payload { { u"count"_qs, 1 }, { u"user_id"_qs, u"rob"_qs },
                { u"listens"_qs, QJsonArray { listen } } };
            return FakeAnswer::json(QJsonDocument(QJsonObject { { u"payload"_qs, payload } }).toJson());
        };
        QTest::newRow("taken") << served(u"Title"_qs) << int(EarlierDelivery::found);
        // The time matches and the title does not, so a match on time alone would fail this row.
        QTest::newRow("another song then") << served(u"Other"_qs) << int(EarlierDelivery::notFound);
        QTest::newRow("nothing then")
            << FakeAnswer::json(R"({"payload":{"count":0,"user_id":"rob","listens":[]}})") << int(EarlierDelivery::notFound);
        // Here the token check succeeds and only the listens are refused with a 404, which has to
        // end as an answer and not as an error.
        QTest::newRow("listens not served")
            << FakeAnswer::json(R"({"code":404,"error":"Not found"})", 404) << int(EarlierDelivery::cannotTell);
    }

    void anEarlierDeliveryIsLookedForOnTheServer()
    {
        QFETCH(FakeAnswer, listens);
        QFETCH(int, expected);
        Fixture f;
        f.first.signIn(u"token-a"_qs);
        // The user name "rob" in this answer has to reappear in the path of the next route, or the
        // look-up finds nothing there.
        f.serverA.route("GET", "/1/validate-token")
            .answer(FakeAnswer::json(R"({"code":200,"message":"Token valid.","valid":true,"user_name":"rob"})"));
        f.serverA.route("GET", "/1/user/rob/listens").answer(listens);

        const Settled<EarlierDelivery> asked = f.run(f.first.channel.findEarlierDelivery(heardListen()));
        QVERIFY(asked.succeeded());
        QCOMPARE(int(*asked.value), expected);
        QCOMPARE(f.serverA.requestCount(), 2);
        // Request 0 is the token check, so the look-up is request 1.
        const RecordedRequest &lookUp = f.serverA.requests().at(1);
        // With the listen at 1714564800, the window reaches two seconds to either side. The
        // comparison is exact, so it also fixes the order of the query's parameters.
        QCOMPARE(lookUp.target, QByteArray("/1/user/rob/listens?count=5&max_ts=1714564802&min_ts=1714564798"));
        QCOMPARE(lookUp.header("Authorization"), QByteArray("Token token-a"));
        QCOMPARE(f.serverB.requestCount(), 0);
    }

    // A server that cannot be reached now leaves the question open: the listen waits.
    void anEarlierDeliveryUnaskedFailsAsTheNetworkDoes()
    {
        Fixture f;
        f.first.signIn(u"token-a"_qs);
        // Set as the default answer, so that repeated attempts are dropped as well.
        f.serverA.route("GET", "/1/validate-token").answerByDefault(FakeAnswer::dropped());

        const Settled<EarlierDelivery> asked = f.run(f.first.channel.findEarlierDelivery(heardListen()));
        QVERIFY(asked.done && asked.error);
        // The error has to count as transient; `cannotTell` would let the listen be sent again.
        QVERIFY(isTransientFailure(asked.error));
    }

    void rejectedTokenEmptiesOnlyThatInstance()
    {
        Fixture f;
        f.first.signIn(u"token-a"_qs);
        f.second.signIn(u"token-b"_qs);
        f.serverA.route("POST", "/1/submit-listens").answerByDefault(FakeAnswer::json("{}", 401));

        // The 401 has two effects: the caller gets `invalidToken`, and the first instance's
        // keychain is emptied, so only the second is still configured.
        const Settled<void> written = f.run(writeAndFollowUp(f.first.channel, heardListen()));
        QCOMPARE(written.errorAs<ListenBrainzError>()->kind(), ListenBrainzError::Kind::invalidToken);
        QVERIFY(!f.first.channel.isConfigured());
        QVERIFY(f.second.channel.isConfigured());

        // The second write finds no token and stops before the client, so the server's count stays
        // at 1.
        const Settled<void> again = f.run(writeAndFollowUp(f.first.channel, heardListen()));
        QCOMPARE(again.errorAs<ListenBrainzError>()->kind(), ListenBrainzError::Kind::notAuthenticated);
        QCOMPARE(f.serverA.requestCount(), 1);

        // Reported once, for the rejection, with the server's scheme and host only.
        const QList<QVariantMap> reports = f.tracking.second->metadata();
        // Two writes failed but only one is reported, since the missing token is thrown ahead of
        // the part of `write` that reports.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first(),
            (QVariantMap { { u"channel"_qs, u"lbCompatible"_qs }, { u"baseURL"_qs, u"http://127.0.0.1"_qs },
                { u"listenID"_qs, u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_qs } }));
    }

    void writesWithoutWhatTheyNeed_data()
    {
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("reports");

        // The token is checked first, so this address is never contacted and nothing is reported.
        QTest::newRow("no token") << u"http://127.0.0.1:9"_qs << false << int(ListenBrainzError::Kind::notAuthenticated)
                                  << 0;
        // With a token present the blank address gets as far as the client, which refuses it; that
        // failure is reported once.
        QTest::newRow("blank address") << u"  "_qs << true << int(ListenBrainzError::Kind::notConfigured) << 1;
    }

    void writesWithoutWhatTheyNeed()
    {
        QFETCH(QString, baseURL);
        QFETCH(bool, withToken);
        QFETCH(int, kind);
        QFETCH(int, reports);

        Fixture f;
        // A third instance, made with the address of the row, that shares what the fixture
        // provides, so its reports can be read from `f.tracking`.
        Instance instance(u"lbCompatible:CCCC"_qs, baseURL, f);
        if (withToken)
            instance.signIn(u"t"_qs);
        QVERIFY(!instance.channel.isConfigured());
        const Settled<void> written = f.run(writeAndFollowUp(instance.channel, heardListen()));
        QCOMPARE(int(written.errorAs<ListenBrainzError>()->kind()), kind);
        QCOMPARE(int(f.tracking.second->metadata().size()), reports);
        QCOMPARE(f.serverA.requestCount() + f.serverB.requestCount(), 0);
    }

    // An address that earlier versions stored and no request can use stays so until the user
    // changes it: publishing holds the listens back with what is wrong, instead of counting
    // attempts that fail as a bad URL and giving them up.
    void anAddressNoRequestCanUseIsWhatTheChannelLacks_data()
    {
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<QString>("missing"); // "": nothing

        const QString behind = u"The server address has a \"?\" or \"#\", behind which the requests would go "
                               u"elsewhere: change the address in the channel's settings"_qs;
        const QString noWebAddress
            = u"The server address is no http or https address: change the address in the channel's settings"_qs;
        QTest::newRow("blank") << u" "_qs
                               << u"No server address: enter the server's address in the channel's settings"_qs;
        QTest::newRow("a fragment") << u"https://good.example#"_qs << behind;
        QTest::newRow("a query") << u"https://good.example/?a b=c%26d"_qs << behind;
        QTest::newRow("no scheme") << u"lb.example.test"_qs << noWebAddress;
        QTest::newRow("another scheme") << u"ftp://lb.example.test"_qs << noWebAddress;
        // The last two rows are accepted: neither percent-encoded dots in the path nor spaces
        // around the address make it unusable.
        QTest::newRow("a path with dots") << u"http://127.0.0.1:9/%2e%2e/lb/"_qs << QString();
        QTest::newRow("spaces around") << u" https://lb.example.test/ "_qs << QString();
    }

    void anAddressNoRequestCanUseIsWhatTheChannelLacks()
    {
        QFETCH(QString, baseURL);
        QFETCH(QString, missing);

        Fixture f;
        Instance instance(u"lbCompatible:CCCC"_qs, baseURL, f);
        // Signed in, so that a missing token cannot be what the rows with a usable address report.
        instance.signIn(u"t"_qs);
        // `nullopt` becomes an empty string, which is how the rows write "nothing missing".
        QCOMPARE(instance.channel.missingRequirement().value_or(QString()), missing);
    }

    void storingFailureDoesNotFailTheWrite()
    {
        Fixture f;
        f.first.signIn(u"token-a"_qs);
        *f.publications.fails = true;
        f.serverA.route("POST", "/1/submit-listens").answer(FakeAnswer::json(kOk));
        // The submission succeeds and storing fails, yet the whole must succeed: the listen is on
        // the server, and an error would invite sending it twice.
        QVERIFY(f.run(writeAndFollowUp(f.first.channel, heardListen())).succeeded());
        QCOMPARE(f.serverA.requestCount(), 1);
    }

    void nowPlayingWithoutTokenSendsNothing()
    {
        Fixture f;
        // No instance is signed in here. The same state makes a write fail with
        // `notAuthenticated`, but a now-playing notice is simply skipped.
        QVERIFY(f.run(f.first.channel.updateNowPlaying(heardListen())).succeeded());
        QCOMPARE(f.serverA.requestCount(), 0);
    }

    void rateLimitOfOneServerHoldsOnlyThatServer()
    {
        Fixture f;
        f.first.signIn(u"token-a"_qs);
        f.second.signIn(u"token-b"_qs);
        // The answers are used in order: the first submission gets the 429 with a reset in 9
        // seconds, the next one succeeds.
        f.serverA.route("POST", "/1/submit-listens")
            .answer(FakeAnswer::json("{}", 429).withHeader("X-RateLimit-Reset-In", "9"))
            .answer(FakeAnswer::json(kOk));
        f.serverB.route("POST", "/1/submit-listens").answer(FakeAnswer::json(kOk));

        QCOMPARE(f.run(writeAndFollowUp(f.first.channel, heardListen())).errorAs<ListenBrainzError>()->kind(),
            ListenBrainzError::Kind::rateLimitExceeded);
        const Settled<void> other = f.run(writeAndFollowUp(f.second.channel, heardListen()));
        QVERIFY(other.succeeded());
        // The other server's submission must not wait, so the limit has to be kept per server and
        // not for the client as a whole.
        QVERIFY(other.waits.isEmpty());
        const Settled<void> retried = f.run(writeAndFollowUp(f.first.channel, heardListen()));
        QVERIFY(retried.succeeded());
        // The limited write failed at once without waiting; the wait falls to the next write to
        // that server, which sits out the full 9 seconds before it sends.
        QCOMPARE(retried.waits, QList<Duration> { 9s });
    }

    void clientNeedsAnAddress()
    {
        const LBCompatible1Client client = LBCompatible1Client::live(std::make_shared<TestClock>());
        // The client and the run use unrelated clocks, which works because an empty address fails
        // without any wait. The temporary clock lives until the end of this full expression, so it
        // outlasts the run.
        const Settled<QString> validated
            = runOnClock(client.validateToken(u""_qs, u"t"_qs, {}), *std::make_shared<TestClock>());
        QCOMPARE(
            validated.errorAs<ListenBrainzError>()->message(), u"LB-compatible channel has not been configured"_qs);
        // The test value of the client answers "testuser" for any token, without a server at that
        // address.
        QCOMPARE(
            waitForTask(LBCompatible1Client::testValue().validateToken(u"http://x"_qs, u"any"_qs, {})), u"testuser"_qs);
    }

    void typeNamesAndConfiguration_data()
    {
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedBaseURL");
        QTest::addColumn<bool>("legacyToken");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("configured");

        QTest::newRow("nothing stored") << QString() << QString() << false << u"ListenBrainz-compatible"_qs << false;
        QTest::newRow("blank name") << u"   "_qs << u"https://lb.example"_qs << false << u"ListenBrainz-compatible"_qs
                                    << false;
        // No instance exists in any of these rows; the legacy address and token alone make the
        // type configured. The name keeps its outer spaces, while a name of spaces only falls back
        // to the default.
        QTest::newRow("name kept with its spaces, configured without any instance")
            << u" My LB "_qs << u"https://lb.example"_qs << true << u" My LB "_qs << true;
        QTest::newRow("token but blank address")
            << QString() << u" "_qs << true << u"ListenBrainz-compatible"_qs << false;
    }

    void typeNamesAndConfiguration()
    {
        QFETCH(QString, storedName);
        QFETCH(QString, storedBaseURL);
        QFETCH(bool, legacyToken);
        QFETCH(QString, name);
        QFETCH(bool, configured);

        const std::unique_ptr<Settings> settings = Settings::createInMemory();
        settings->setValue(LegacyChannelSettings::lbCompatible1DisplayName(), storedName);
        settings->setValue(LegacyChannelSettings::lbCompatible1BaseURL(), storedBaseURL);
        auto store = std::make_shared<MemoryKeychainStore>();
        // The scope puts the memory store in place of the real keychain and has to be open before
        // `isTypeConfigured()` reads the token.
        DependencyScope scope;
        scope.set<ChannelKeychainStore>(store);
        // The token goes under the bare type id, the entry that the kind reads, not under that of
        // an instance.
        if (legacyToken)
            storeEntries(*store, ChannelKeychain::serviceName(ChannelInstanceID(u"lbCompatible"_qs)),
                { { u"userToken"_qs, u""_qs } });
        const LBCompatible1ChannelKind kind(settings.get());
        QCOMPARE(kind.defaultDisplayName(), name);
        QCOMPARE(kind.isTypeConfigured(), configured);
    }

    void manualScrobbleGoesThroughAConfiguredInstance_data()
    {
        QTest::addColumn<bool>("firstEnabled");
        QTest::addColumn<bool>("secondSignedIn");
        QTest::addColumn<QString>("server"); // "" when nothing may be sent

        // The first instance is signed in in every row, so being disabled is the only thing that
        // can rule it out.
        QTest::newRow("first enabled instance that is configured") << false << true << u"B"_qs;
        QTest::newRow("the first in order wins") << true << true << u"A"_qs;
        // The first is disabled and the second has no token, so each drops out for a different
        // reason.
        QTest::newRow("none configured") << false << false << QString();
    }

    void manualScrobbleGoesThroughAConfiguredInstance()
    {
        QFETCH(bool, firstEnabled);
        QFETCH(bool, secondSignedIn);
        QFETCH(QString, server);

        Fixture f;
        f.first.signIn(u"token-a"_qs);
        if (secondSignedIn)
            f.second.signIn(u"token-b"_qs);
        f.serverA.route("POST", "/1/submit-listens").answer(FakeAnswer::json(kOk));
        f.serverB.route("POST", "/1/submit-listens").answer(FakeAnswer::json(kOk));

        DependencyScope scope;
        // The registry has to be set before `trackActions()`, which looks it up at once and keeps
        // it for the action.
        scope.set<ChannelRegistry>(f.registry(firstEnabled));

        const std::unique_ptr<Settings> settings = Settings::createInMemory();
        const LBCompatible1ChannelKind kind(settings.get());
        const QList<ChannelTrackAction> actions = kind.trackActions();
        QCOMPARE(actions.size(), 1);
        const Settled<void> done = f.run(actions.first().perform(heardListen()));
        if (server.isEmpty()) {
            // Nothing to send through must surface as an error, so the user does not take the
            // scrobble for done.
            QCOMPARE(done.errorAs<ListenBrainzError>()->kind(), ListenBrainzError::Kind::notConfigured);
        } else {
            QVERIFY(done.succeeded());
        }
        // Both counts are checked, so a listen sent to both servers fails as well; for an empty
        // `server` both must be 0.
        QCOMPARE(f.serverA.requestCount(), server == u"A" ? 1 : 0);
        QCOMPARE(f.serverB.requestCount(), server == u"B" ? 1 : 0);
    }
};

// The class with `Q_OBJECT` is defined in a .cpp file, so its moc output has to be included at the
// end, after the class; without it the meta-object code would be missing at link time.
TUNESTEAD_TEST(LBCompatible1ChannelTest)
#include "lb_compatible1_channel_test.moc"
