/*
 * Runs the channel against a fake Bluesky server and checks what was requested, stored and
 * published. A test scripts answers for chosen routes, delivers a listen as write followed by
 * followUp on a test clock, then counts requests and inspects the fake's keychain and records. Two
 * deliveries in one test share the fixture, and with it the server's records and the keychain,
 * while deliver builds a new channel for each.
 */
#include "app/channels/bluesky/bluesky_channel.h"
#include "app/channels/channel_error.h"
#include "app/channels/bluesky/bluesky_error.h"
#include "app/channels/bluesky/fake_bluesky.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "kit/async/error_description.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

/// The channel of instance "bluesky" over the fake, signed in with an app password.
struct ChannelFixture
{
    // The log is cleared last, so requests made while setting up do not count in hits.
    ChannelFixture()
    {
        fake.signIn();
        storeEntries(*fake.store, fake.keychain.service(),
            { { u"handle"_qs, u"me.example.com"_qs }, { u"appPassword"_qs, u"app-pass"_qs },
                { u"serviceURL"_qs, fake.pds() } });
        fake.server.clearLog();
    }

    std::shared_ptr<const BlueskyChannel> make(const TextMap &config
        = { { u"autoPostEnabled"_qs, u"true"_qs }, { u"autoTemplate"_qs, u"{{title}} by {{artist}}"_qs } }) const
    {
        // The aliasing constructor with an empty owner gives a pointer to the fixture's own API
        // object that will not delete it. The channel must therefore not outlive the fixture.
        const std::shared_ptr<BlueskyAPI> api(std::shared_ptr<BlueskyAPI>(), const_cast<BlueskyAPI *>(&fake.api));
        return std::make_shared<const BlueskyChannel>(blueskyInstanceID(), u"Bluesky"_qs, config, fake.keychain,
            BlueskyChannel::Dependencies { BlueskyClient::over(api), publications.client(), fake.clock });
    }

    // The new channel has no memory of listens written before, so a second call behaves like a
    // delivery by another process.
    Settled<void> deliver(const TrackWithContext &context)
    {
        const auto channel = make();
        return runOnClock(writeAndFollowUp(*channel, context), *fake.clock);
    }

    int hits(const QByteArray &method, const QByteArray &path) const
    {
        // Callers pass just the XRPC method name; the fake serves the account's server under this
        // prefix.
        return int(fake.server.requestsTo(method, "/pds/xrpc/" + path).size());
    }

    FakeBluesky fake;
    PublicationRecorder publications;
};

// The repeat tests call this twice and need the same time and listen id both times, because the
// record key is derived from them.
TrackWithContext aListen()
{
    return listenAt(aLateInTheSecondDate(), u"Band"_qs, u"Song"_qs);
}

} // namespace

class BlueskyChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and data row, so work posted by one row does not
    // spill into the next.
    void cleanup() { TestClock::drainPostedWork(); }

    // The two shapes of an expired session that isExpiredSession knows: a 401, and a 400 that
    // counts only because of its error name.
    void anExpiredSessionIsRenewedOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("401") << 401 << u"AuthenticationRequired"_qs;
        QTest::newRow("400 ExpiredToken") << 400 << u"ExpiredToken"_qs;
    }

    void anExpiredSessionIsRenewedOnce()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        ChannelFixture f;
        // The first session check is refused and later ones succeed, so the first attempt ends in
        // recover and the retry can get through.
        f.fake.server.route("GET", "/pds/xrpc/com.atproto.server.getSession")
            .answer(xrpcError(status, error))
            .answerByDefault(sessionCheckAnswer());
        f.fake.server.route("POST", "/pds/xrpc/com.atproto.server.refreshSession")
            .answer(FakeAnswer::json(sessionAnswer(u"access-2"_qs)));
        const Settled<void> run = f.deliver(aListen());
        QVERIFY(run.succeeded());
        // One refresh and no login show that the app password stays unused while the refresh token
        // works. There is just one createRecord because the first attempt stopped at its session
        // check, before any post was sent.
        QCOMPARE(f.hits("POST", "com.atproto.server.refreshSession"), 1);
        QCOMPARE(f.hits("POST", "com.atproto.server.createSession"), 0);
        QCOMPARE(f.hits("POST", "com.atproto.repo.createRecord"), 1);
        QCOMPARE(json(f.fake.server.requestsTo("POST", "/pds/xrpc/com.atproto.repo.createRecord")[0].body)
                     [u"record"_qs][u"text"_qs].toString(),
            u"Song by Band"_qs);
        QCOMPARE(f.publications.stored->size(), 1);
        QVERIFY(f.publications.stored->first().externalID->startsWith(u"at://"_qs + kDid));
    }

    // The second row is an answer without a refusal but also without tokens. refreshSession turns
    // it into tokenExpired, so both rows reach the password login.
    void withoutRefreshTheAppPasswordSignsIn_data()
    {
        QTest::addColumn<FakeAnswer>("refresh");
        QTest::newRow("refresh refused") << xrpcError(400, u"ExpiredToken"_qs);
        QTest::newRow("refresh without tokens")
            << FakeAnswer::json(compact(QJsonObject { { u"handle"_qs, u"me.example.com"_qs }, { u"did"_qs, kDid } }));
    }

    void withoutRefreshTheAppPasswordSignsIn()
    {
        QFETCH(FakeAnswer, refresh);
        ChannelFixture f;
        f.fake.server.route("GET", "/pds/xrpc/com.atproto.server.getSession")
            .answer(xrpcError(401, {}))
            .answerByDefault(sessionCheckAnswer());
        f.fake.server.route("POST", "/pds/xrpc/com.atproto.server.refreshSession").answer(refresh);
        f.fake.server.route("POST", "/pds/xrpc/com.atproto.server.createSession")
            .answer(FakeAnswer::json(sessionAnswer(u"access-3"_qs)));
        QVERIFY(f.deliver(aListen()).succeeded());
        QCOMPARE(f.hits("POST", "com.atproto.server.createSession"), 1);
        QCOMPARE(f.hits("POST", "com.atproto.repo.createRecord"), 1);
        // The login's token has replaced the old one, and the app password is still there for the
        // next time the session runs out.
        QCOMPARE(f.fake.keychain.string(u"accessToken"_qs), std::optional(u"access-3"_qs));
        QCOMPARE(f.fake.keychain.string(u"appPassword"_qs), std::optional(u"app-pass"_qs));
    }

    // The login is answered with 401 in all three rows, so what separates them is the error name
    // and message, not the status.
    void onlyARefusedAccountClearsTheCredentials_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("wrong password") << u"AuthenticationRequired"_qs << u"Invalid identifier or password"_qs << true;
        QTest::newRow("taken down") << u"AccountTakedown"_qs << u"Account has been taken down"_qs << true;
        QTest::newRow("other refusal") << u"InvalidRequest"_qs << u"Input/identifier must be a string"_qs << false;
    }

    void onlyARefusedAccountClearsTheCredentials()
    {
        QFETCH(QString, error);
        QFETCH(QString, message);
        QFETCH(bool, cleared);
        ChannelFixture f;
        f.fake.server.route("GET", "/pds/xrpc/com.atproto.server.getSession")
            .answer(xrpcError(401, {}))
            .answerByDefault(sessionCheckAnswer());
        f.fake.server.route("POST", "/pds/xrpc/com.atproto.server.refreshSession")
            .answer(xrpcError(400, u"ExpiredToken"_qs));
        f.fake.server.route("POST", "/pds/xrpc/com.atproto.server.createSession")
            .answer(xrpcError(401, error, message));
        const Settled<void> run = f.deliver(aListen());
        QVERIFY(!run.succeeded());
        QCOMPARE(f.fake.keychain.string(u"appPassword"_qs).has_value(), !cleared);
        // recover throws before its retry when the login fails, and the first attempt ended at the
        // session check, so no post was ever sent.
        QCOMPARE(f.hits("POST", "com.atproto.repo.createRecord"), 0);
    }

    void aDeliveryRepeatedAfterACrashMakesOnePost()
    {
        ChannelFixture f;
        QVERIFY(f.deliver(aListen()).succeeded());
        // A new process delivers the same listen again.
        QVERIFY(f.deliver(aListen()).succeeded());
        // The second finds the post under its record key and makes none.
        QCOMPARE(f.hits("POST", "com.atproto.repo.createRecord"), 1);
        // One lookup for each delivery: the first finds nothing and goes on to post, the second
        // returns the stored URI. The new channel's followUp publishes that URI again, hence two
        // publications with the same external id.
        QCOMPARE(f.hits("GET", "com.atproto.repo.getRecord"), 2);
        QCOMPARE(f.fake.records->size(), 1);
        QCOMPARE(f.publications.stored->size(), 2);
        QCOMPARE(f.publications.stored->at(0).externalID, f.publications.stored->at(1).externalID);
    }

    // The post was stored but its answer lost: delivered again, by this run or the next, the
    // record key fixed for the listen finds it, and no second post is made.
    void aPostWhoseAnswerWasLostIsPostedOnce_data()
    {
        QTest::addColumn<FakeAnswer>("lost");
        QTest::newRow("never answered") << FakeAnswer::stalled();
        QTest::newRow("dropped mid-answer") << FakeAnswer::droppedMidAnswer();
        QTest::newRow("link cut after the post was stored") << FakeAnswer::dropped();
    }

    void aPostWhoseAnswerWasLostIsPostedOnce()
    {
        QFETCH(FakeAnswer, lost);
        ChannelFixture f;
        // Queues the row's broken answer, so the client sees a failure although the record ends up
        // in the fake's records.
        f.fake.lostAnswers->push_back(lost);
        const auto channel = f.make();
        // The lambda reports when the post has been stored, the point after which only the answer
        // can still be lost.
        const Settled<void> first = runPastALostAnswer(
            writeAndFollowUp(*channel, aListen()), *f.fake.clock, [&] { return f.fake.records->size() == 1; });
        QVERIFY(first.done && first.error);
        // The failure has to count as transient, since the outcome of the post is unknown to the
        // client and the listen must be delivered again.
        QVERIFY(isTransientFailure(first.error));
        QCOMPARE(f.fake.records->size(), 1);

        QVERIFY(f.deliver(aListen()).succeeded());
        // The total is still one: the second delivery found the record by its key. It is also the
        // only one that had a URI to publish.
        QCOMPARE(f.hits("POST", "com.atproto.repo.createRecord"), 1);
        QCOMPARE(f.fake.records->size(), 1);
        QCOMPARE(f.publications.stored->size(), 1);
        QCOMPARE(f.publications.stored->first().externalID, std::optional(FakeBluesky::postURI(f.fake.records->keys().first())));
    }

    // A missing template and an empty one must lead to the same default text.
    void anInstanceWithoutATemplatePostsTheDefault_data()
    {
        QTest::addColumn<TextMap>("config");
        QTest::newRow("no template") << TextMap { { u"autoPostEnabled"_qs, u"true"_qs } };
        QTest::newRow("an empty template")
            << TextMap { { u"autoPostEnabled"_qs, u"true"_qs }, { u"autoTemplate"_qs, QString() } };
    }

    void anInstanceWithoutATemplatePostsTheDefault()
    {
        QFETCH(TextMap, config);
        ChannelFixture f;
        TrackWithContext listen = aListen();
        // The expected default text ends with the track's address, so the listen needs one.
        listen.track.appleMusicURL = QUrl(u"https://music.apple.com/us/song/1"_qs);
        const auto channel = f.make(config);
        const Settled<void> run = runOnClock(writeAndFollowUp(*channel, listen), *f.fake.clock);
        QVERIFY2(run.succeeded(), run.error ? qPrintable(describe(run.error)) : "");
        QCOMPARE(f.fake.lastRecordRequest()[u"record"_qs][u"text"_qs].toString(),
            u"Now listening to Song by Band https://music.apple.com/us/song/1"_qs);
    }

    void theServersGraphemeLimitDecides_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("failure");
        // Each note and flag pair is two clusters, as the server counts them.
        const QString pairs = u"🎵🇯🇵"_qs.repeated(150);
        // 150 pairs are 300 clusters and 150 x (4 + 8) = 1800 bytes, exactly the grapheme limit.
        // The extra letter makes 301 clusters and 1801 bytes, the numbers in the expected message.
        QTest::newRow("300 clusters") << pairs << QString();
        QTest::newRow("301 clusters") << pairs + u"a"_qs
                                      << u"Failed to post: Post exceeds limits (graphemes: 301/300, bytes: 1801/3000)"_qs;
    }

    void theServersGraphemeLimitDecides()
    {
        QFETCH(QString, title);
        QFETCH(QString, failure);
        ChannelFixture f;
        const auto channel = f.make({ { u"autoPostEnabled"_qs, u"true"_qs }, { u"autoTemplate"_qs, u"{{title}}"_qs } });
        const Settled<void> run
            = runOnClock(writeAndFollowUp(*channel, listenAt(aLateInTheSecondDate(), u"Band"_qs, title)), *f.fake.clock);
        QCOMPARE(run.succeeded() ? QString() : describe(run.error), failure);
        // A text over the limit is refused before the client is called, so the server sees no
        // createRecord.
        QCOMPARE(f.hits("POST", "com.atproto.repo.createRecord"), failure.isEmpty() ? 1 : 0);
    }

    // The post already exists when its publication is stored. A failing store must therefore leave
    // the delivery successful, or the listen would be reported as not delivered although it was
    // posted.
    void aFailedPublicationStoreNeverPostsAgain()
    {
        ChannelFixture f;
        *f.publications.fails = true;
        QVERIFY(f.deliver(aListen()).succeeded());
        QCOMPARE(f.hits("POST", "com.atproto.repo.createRecord"), 1);
    }
};

TUNESTEAD_TEST(BlueskyChannelTest)
#include "bluesky_channel_test.moc"
