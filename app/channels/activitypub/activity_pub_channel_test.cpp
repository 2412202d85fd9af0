/*
 * Runs the real channel and the real client against a fake Mastodon server, with a test clock, an
 * in-memory keychain and a recorder in place of the publication database. Most tests build a
 * fixture from a configuration, deliver one listen and then look at three things: the outcome, the
 * requests the server received and the publications stored. The later tests cover repeated
 * deliveries, where the server must end up with a single status although the request reaches it
 * twice. Tests with a "_data" partner run once for each of its rows.
 */
#include "app/channels/activitypub/activity_pub_channel.h"
#include "app/channels/activitypub/activity_pub_error.h"
#include "app/channels/activitypub/fake_mastodon.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "kit/async/error_description.h"
#include "kit/http/http_error.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const ChannelInstanceID kChannelInstance(u"activitypub"_s);

/// The channel of the instance "activitypub" on a fake Mastodon server, signed in unless told
/// otherwise.
struct ChannelFixture
{
    // The entries are stored before the channel is made, and only the two that isConfigured asks
    // for. Passing false leaves the keychain empty, so a test can add the entries it wants.
    explicit ChannelFixture(TextMap config
        = { { u"autoPostEnabled"_s, u"true"_s }, { u"autoTemplate"_s, u"Now listening to {{title}} by {{artist}}"_s } },
        bool signedIn = true)
    {
        if (signedIn)
            storeEntries(*store, keychain.service(),
                { { u"accessToken"_s, u"tok-1"_s }, { u"serverURL"_s, mastodon.base().toString() } });
        channel = make(std::move(config));
    }

    // Each call gives a channel with no memory of earlier writes, but on the same server, keychain
    // and recorder. That is what lets a second one stand for the program after a restart.
    std::shared_ptr<const ActivityPubChannel> make(TextMap config) const
    {
        return std::make_shared<const ActivityPubChannel>(kChannelInstance, u"Mastodon"_s, std::move(config), keychain,
            ActivityPubChannel::Dependencies { mastodon.client(clock), publications.client(), clock });
    }

    // Runs both steps, write and then followUp. Without `through` the fixture's own channel is
    // used; tests pass another to simulate a restart or a failing store.
    Settled<void> deliver(const TrackWithContext &context, const OutputChannel *through = nullptr)
    {
        return runOnClock(writeAndFollowUp(through ? *through : *channel, context), *clock);
    }
    // The first step alone: the status is posted but no publication is stored, as when the program
    // ends in between.
    Settled<void> write(const TrackWithContext &context) { return runOnClock(channel->write(context), *clock); }

    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
    // Built from `store`, so it has to stay declared after it: members are initialized in the
    // order of their declaration.
    ChannelKeychain keychain { kChannelInstance, store };
    FakeMastodon mastodon;
    PublicationRecorder publications;
    std::shared_ptr<const ActivityPubChannel> channel;
};

// The listen's identifier has to be the same on each run, because the auto-post test compares the
// idempotency key made from it with a fixed text.
TrackWithContext songByBand()
{
    return listenAt(aLateInTheSecondDate(), u"Band"_s, u"Song"_s);
}

QString statusText(const RecordedRequest &request)
{
    return jsonObject(request.body).value(u"status"_s).toString();
}

QString visibilityOf(const RecordedRequest &request)
{
    return jsonObject(request.body).value(u"visibility"_s).toString();
}

} // namespace

class ActivityPubChannelTest : public QObject
{
    Q_OBJECT

    // A new channel delivers `listen` again: the status made the first time is the only one.
    static void deliverAgainAfterARestart(ChannelFixture &f, const TrackWithContext &listen)
    {
        // The checks below return only from this helper when they fail, not from the test that
        // called it, so callers make it their last step.
        const auto restarted = f.make(f.channel->config());
        QVERIFY(f.deliver(listen, restarted.get()).succeeded());
        const QList<RecordedRequest> statuses = f.mastodon.statusRequests();
        // Two requests but one status created: the second carries the key of the first, and the
        // fake server answers it with the status it already has.
        QCOMPARE(statuses.size(), 2);
        QCOMPARE(statuses[0].header("Idempotency-Key"), statuses[1].header("Idempotency-Key"));
        QCOMPARE(f.mastodon.statusesCreated, 1);
        // Holds only if the first delivery stored nothing, so callers must come here with an empty
        // recorder.
        QCOMPARE(f.publications.stored->size(), 1);
        QCOMPARE(f.publications.stored->first().externalID, std::optional(u"110000000000000001"_s));
    }

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, so work posted by one is not
    // left over for the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void anAutoPostCarriesTemplateVisibilityAndKey()
    {
        // The template has spaces at both ends and two before the link. The status expected below
        // has neither: the ends are trimmed and the double space becomes one.
        ChannelFixture f({ { u"autoPostEnabled"_s, u"true"_s }, { u"visibility"_s, u"unlisted"_s },
            { u"autoTemplate"_s, u"  Now listening to {{title}} by {{artist}}  {{appleMusicURL}}"_s } });
        TrackWithContext listen = songByBand();
        listen.track.appleMusicURL = QUrl(u"https://music.apple.com/us/song/1"_s);
        const Settled<void> delivered = f.deliver(listen);
        QVERIFY2(delivered.succeeded(), delivered.error ? qPrintable(describe(delivered.error)) : "");

        const QList<RecordedRequest> statuses = f.mastodon.statusRequests();
        QCOMPARE(statuses.size(), 1);
        QCOMPARE(statusText(statuses[0]), u"Now listening to Song by Band https://music.apple.com/us/song/1"_s);
        QCOMPARE(visibilityOf(statuses[0]), u"unlisted"_s);
        QCOMPARE(statuses[0].header("Authorization"), QByteArray("Bearer tok-1"));
        // The name-based UUID of the listen's identifier and the instance's.
        QCOMPARE(statuses[0].header("Idempotency-Key"), QByteArray("4504ecc7-0421-54c2-85bb-8ca22c81c0de"));

        QCOMPARE(f.publications.stored->size(), 1);
        QCOMPARE(f.publications.stored->first().listenID, listen.listen.id);
        QCOMPARE(f.publications.stored->first().instanceID, kChannelInstance);
        QCOMPARE(f.publications.stored->first().externalID, std::optional(u"110000000000000001"_s));
        // The channel hands over no metadata with the identifier, so the publication is stored
        // without any.
        QCOMPARE(f.publications.stored->first().externalMetadata, std::optional<QString>());
    }

    // The same pair must give the same key twice, or a retry would post again. Another instance or
    // another listen must give a different one, or the server would take a new status for an old
    // one.
    void theKeyTellsListensAndInstancesApart()
    {
        const QUuid listen = songByBand().listen.id;
        const QString key = ActivityPubChannel::idempotencyKey(listen, kChannelInstance);
        QCOMPARE(ActivityPubChannel::idempotencyKey(listen, kChannelInstance), key);
        QVERIFY(ActivityPubChannel::idempotencyKey(listen, ChannelInstanceID(u"activitypub:2"_s)) != key);
        QVERIFY(ActivityPubChannel::idempotencyKey(QUuid::createUuid(), kChannelInstance) != key);
    }

    void visibilityComesFromTheConfiguration_data()
    {
        // A text column cannot say "no entry", so "-" stands for leaving the key out of the
        // configuration.
        QTest::addColumn<QString>("configured"); // "-": absent
        QTest::addColumn<QString>("sent");
        QTest::newRow("absent") << u"-"_s << u"public"_s;
        // Values are matched with their case, so "Unlisted" is unknown and falls back to public
        // just like a missing entry.
        QTest::newRow("wrong case") << u"Unlisted"_s << u"public"_s;
        QTest::newRow("direct") << u"direct"_s << u"direct"_s;
        QTest::newRow("private") << u"private"_s << u"private"_s;
    }

    void visibilityComesFromTheConfiguration()
    {
        QFETCH(QString, configured);
        QFETCH(QString, sent);
        TextMap config { { u"autoPostEnabled"_s, u"true"_s }, { u"autoTemplate"_s, u"{{title}}"_s } };
        if (configured != u"-")
            config.insert(u"visibility"_s, configured);
        ChannelFixture f(config);
        QVERIFY(f.write(songByBand()).succeeded());
        QCOMPARE(visibilityOf(f.mastodon.statusRequests().first()), sent);
    }

    void autoPostingOffPostsNothing_data()
    {
        QTest::addColumn<QString>("enabled"); // "-": absent
        QTest::newRow("absent") << u"-"_s;
        // Only the exact text "true" turns posting on; other spellings of yes count as off.
        QTest::newRow("upper case") << u"TRUE"_s;
        QTest::newRow("yes") << u"yes"_s;
        QTest::newRow("false") << u"false"_s;
    }

    void autoPostingOffPostsNothing()
    {
        QFETCH(QString, enabled);
        TextMap config { { u"autoTemplate"_s, u"{{title}}"_s } };
        if (enabled != u"-")
            config.insert(u"autoPostEnabled"_s, enabled);
        ChannelFixture f(config);
        // Off is a success, not a failure. The follow-up runs as well and, with no status
        // remembered, stores nothing.
        QVERIFY(f.deliver(songByBand()).succeeded());
        // Counts requests of every kind, so it also proves that the client did not connect to the
        // server first.
        QCOMPARE(f.mastodon.server.requestCount(), 0);
        QVERIFY(f.publications.stored->isEmpty());
    }

    // Without an "autoTemplate" entry the text renders as empty, which is not a failure: the
    // channel sends it and leaves the verdict to the server.
    void anEmptyTemplatePostsAnEmptyStatus()
    {
        ChannelFixture f({ { u"autoPostEnabled"_s, u"true"_s } });
        QVERIFY(f.write(songByBand()).succeeded());
        QCOMPARE(statusText(f.mastodon.statusRequests().first()), QString());
    }

    void placeholdersTheListenCannotFillPostNothing()
    {
        ChannelFixture f({ { u"autoPostEnabled"_s, u"true"_s },
            { u"autoTemplate"_s, u"{{title}} {{spotifyURL}} {{spotifyURL}}"_s } });
        const Settled<void> written = f.write(songByBand());
        QVERIFY(written.errorAs<ActivityPubError>());
        // The placeholder is listed once for each time it occurs, so using it twice names it
        // twice. The title can be filled and is not listed.
        QCOMPARE(written.errorAs<ActivityPubError>()->message(),
            u"Failed to post: Missing placeholder data: spotifyURL, spotifyURL"_s);
        QCOMPARE(f.mastodon.server.requestCount(), 0);
    }

    void withoutCredentialsTheDeliveryFails_data()
    {
        QTest::addColumn<QString>("token"); // "-": absent
        QTest::addColumn<QString>("server");
        // Either entry missing is enough to count as signed out; the last two rows leave out one
        // each.
        QTest::newRow("signed out") << u"-"_s << u"-"_s;
        QTest::newRow("no server") << u"tok-1"_s << u"-"_s;
        QTest::newRow("no token") << u"-"_s << u"https://mastodon.example"_s;
    }

    void withoutCredentialsTheDeliveryFails()
    {
        QFETCH(QString, token);
        QFETCH(QString, server);
        ChannelFixture f({ { u"autoPostEnabled"_s, u"true"_s } }, false);
        if (token != u"-")
            storeEntries(*f.store, f.keychain.service(), { { u"accessToken"_s, token } });
        if (server != u"-")
            storeEntries(*f.store, f.keychain.service(), { { u"serverURL"_s, server } });
        QVERIFY(!f.channel->isConfigured());
        const Settled<void> written = f.write(songByBand());
        QVERIFY(written.errorAs<ActivityPubError>());
        QCOMPARE(written.errorAs<ActivityPubError>()->message(), u"Not connected to any ActivityPub server"_s);
        // Not transient, because sending the same delivery again cannot help until someone signs
        // in.
        QVERIFY(!written.errorAs<ActivityPubError>()->isTransient());
    }

    // "mastodon.example" parses as a relative URL with neither scheme nor host. Both entries are
    // present, so the channel counts as configured and write gets past its own checks; the client
    // then refuses the server before connecting.
    void aServerWithoutSchemeIsNeverAskedFor()
    {
        ChannelFixture f({ { u"autoPostEnabled"_s, u"true"_s } }, false);
        storeEntries(*f.store, f.keychain.service(),
            { { u"accessToken"_s, u"tok-1"_s }, { u"serverURL"_s, u"mastodon.example"_s } });
        QVERIFY(f.channel->isConfigured());
        const Settled<void> written = f.write(songByBand());
        QVERIFY(written.errorAs<ActivityPubError>());
        QCOMPARE(written.errorAs<ActivityPubError>()->kind(), ActivityPubError::Kind::invalidServerURL);
    }

    void aRefusedPostFailsTheDelivery()
    {
        ChannelFixture f;
        // Replaces the usual answer for new statuses with a refusal. The error must arrive as the
        // HttpError it was, and with no status remembered nothing is stored.
        f.mastodon.server.route("POST", "/api/v1/statuses")
            .answer(FakeAnswer::withStatus(422, "{\"error\":\"Text can't be blank\"}", "application/json"));
        const Settled<void> delivered = f.deliver(songByBand());
        QVERIFY(delivered.errorAs<HttpError>());
        QCOMPARE(delivered.errorAs<HttpError>()->statusCode(), 422);
        QVERIFY(f.publications.stored->isEmpty());
    }

    void aFailedPublicationStoreIsTriedAgainNotPostedAgain_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("stored");
        // With 2 failures the first two tries throw and the third stores. With 5 all three tries
        // throw and the follow-up gives up, leaving 2 failures unused.
        QTest::newRow("stored at the third try") << 2 << 1;
        QTest::newRow("never stored") << 5 << 0;
    }

    void aFailedPublicationStoreIsTriedAgainNotPostedAgain()
    {
        QFETCH(int, failures);
        QFETCH(int, stored);
        ChannelFixture f;
        // Shared, because the function holding it is copied into the channel's dependencies and
        // all copies must count down the same number.
        auto remaining = std::make_shared<int>(failures);
        ChannelPublicationPersistence flaky;
        const ChannelPublicationPersistence recorder = f.publications.client();
        flaky.store = [remaining, recorder](QUuid listen, ChannelInstanceID instance, std::optional<QString> id,
                          std::optional<QString> metadata) -> QCoro::Task<void> {
            // Compares the value before the decrement, so a start of 2 throws exactly twice.
            if ((*remaining)-- > 0)
                throw std::runtime_error("database is locked");
            return recorder.store(listen, std::move(instance), std::move(id), std::move(metadata));
        };
        // Built by hand because the fixture's make passes the plain recorder as the store.
        const auto channel
            = std::make_shared<const ActivityPubChannel>(kChannelInstance, u"Mastodon"_s, f.channel->config(),
                f.keychain, ActivityPubChannel::Dependencies { f.mastodon.client(f.clock), flaky, f.clock });

        // The status exists after the write: the delivery succeeds whatever the store does.
        const Settled<void> delivered = f.deliver(songByBand(), channel.get());
        QVERIFY(delivered.succeeded());
        // The same for both rows: 1 s after the first failure, 2 s after the second, and no wait
        // after the third try.
        QCOMPARE(delivered.waits, (QList<Duration> { 1s, 2s }));
        // The repeated tries concern the store alone; the status was requested once.
        QCOMPARE(f.mastodon.statusRequests().size(), 1);
        QCOMPARE(f.publications.stored->size(), stored);
    }

    void aDeliveryRepeatedAfterACrashMakesOnePost()
    {
        ChannelFixture f;
        const TrackWithContext listen = songByBand();
        // The status was made, then the program ended before the delivery was recorded.
        QVERIFY(f.write(listen).succeeded());
        QVERIFY(f.publications.stored->isEmpty());

        // After the restart a new channel delivers the same listen again.
        deliverAgainAfterARestart(f, listen);
    }

    // The status was made but its answer lost: sent again, by this run or the next, the same
    // key makes Mastodon answer with that status instead of posting a second one.
    void aStatusWhoseAnswerWasLostIsPostedOnce_data()
    {
        QTest::addColumn<FakeAnswer>("lost");
        // The rows differ in how the answer is lost, by silence, by a cut halfway or by a cut
        // before it starts. In each the server has already made the status.
        QTest::newRow("never answered") << FakeAnswer::stalled();
        QTest::newRow("dropped mid-answer") << FakeAnswer::droppedMidAnswer(R"({"id":"110000000000000001"})");
        QTest::newRow("link cut after the status was made") << FakeAnswer::dropped();
    }

    void aStatusWhoseAnswerWasLostIsPostedOnce()
    {
        QFETCH(FakeAnswer, lost);
        ChannelFixture f;
        f.mastodon.lostStatusAnswers.push_back(lost);
        const TrackWithContext listen = songByBand();
        // The condition tells the helper when the server has made the status, so the answer is
        // lost after that point and not before.
        const Settled<void> first = runPastALostAnswer(
            writeAndFollowUp(*f.channel, listen), *f.clock, [&] { return f.mastodon.statusesCreated == 1; });
        QVERIFY(first.done && first.error);
        // The failure has to count as transient, or the delivery would not be worth sending again
        // and the key would have no use.
        QVERIFY(isTransientFailure(first.error));
        QCOMPARE(f.mastodon.statusesCreated, 1);

        deliverAgainAfterARestart(f, listen);
    }
};

TUNESTEAD_TEST(ActivityPubChannelTest)
#include "activity_pub_channel_test.moc"
