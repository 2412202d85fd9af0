/*
 * Checks the Maloja channel from the payload of a listen to the state left after a refusal.
 * `ChannelFixture` joins a `MalojaChannel` to an in-memory keychain, a recorder of publications
 * and, by default, a client that only logs its calls, so a test runs a write to its end and then
 * looks at those shared objects. One test puts a real `MalojaAPI` and a fake HTTP server in the
 * client's place, to take HTTP answers through to the keychain. Slots ending in `_data` supply the
 * rows for the slot of the same name, which Qt Test runs once per row.
 */
#include "app/channels/maloja/maloja_channel.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "kit/deps/dependency_scope.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

// One submission as the recording client received it, so that a test compares what left the
// channel and not what was put in.
struct Call
{
    QString baseURL;
    QString apiKey;
    MalojaScrobblePayload payload;
};

// The order of the members matters: they are initialized as declared, and `channel` comes last
// because its initializer uses `id`, `keychain`, `publications` and, through `recordingClient()`,
// `calls`.
struct ChannelFixture
{
    // A `client` without a function selects the recording client; one made by
    // `MalojaClient::over()` is used as it is, and `calls` then stays empty. The key is not stored
    // here: a test that needs one calls `storeKey()`.
    explicit ChannelFixture(
        TextMap config = { { u"baseURL"_qs, u"https://maloja.example"_qs } }, MalojaClient client = {})
        : channel(id, u"My Maloja"_qs, std::move(config), keychain,
            { publications.client(), client.submitScrobble ? std::move(client) : recordingClient() })
    {
    }

    MalojaClient recordingClient()
    {
        // Captures the shared pointer by value, so the log does not depend on the fixture's
        // address. A coroutine lambda keeps its captures in the closure, not in the coroutine's
        // frame; the append therefore comes before anything that could suspend.
        return { .submitScrobble = [calls = calls](QString baseURL, QString apiKey, MalojaScrobblePayload payload,
                                       CancellationToken) -> QCoro::Task<void> {
            calls->append({ baseURL, apiKey, payload });
            co_return;
        } };
    }

    // Writes under the service name `keychain` itself reports, so the entry is found by whatever
    // reads that keychain from the same store.
    void storeKey() { storeEntries(*store, keychain.service(), { { u"apiKey"_qs, u"the-key"_qs } }); }

    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
    PublicationRecorder publications;
    ChannelInstanceID id { u"maloja"_qs };
    ChannelKeychain keychain { id, store };
    MalojaChannel channel;
};

} // namespace

// The class is defined in a .cpp file, so its moc output has to be included at the end of the
// file; without it the meta-object would be undefined when linking.
class MalojaChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and data row, so work posted by one run does not
    // carry over into the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void payloadsCutTimesAndLengths_data()
    {
        QTest::addColumn<TrackWithContext>("context");
        QTest::addColumn<MalojaScrobblePayload>("payload");

        // 1714564800700 ms is 0.7 s past second 1714564800. The expected payload cuts the
        // fraction; rounding would give 1714564801, and 216 instead of 215 for the length.
        TrackWithContext full = listenAt(QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1714564800700), Qt::UTC));
        full.track.duration = 215.9;
        full.track.albumTitle = u"Album"_qs;
        QTest::newRow("215.9 s heard 0.7 s into a second")
            << full
            << MalojaScrobblePayload { { u"Artist"_qs }, u"Title"_qs, u"Album"_qs, qint64(215), qint64(1714564800) };

        TrackWithContext bare = listenAt(QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1714564800000), Qt::UTC));
        // A missing album or length has to arrive as `nullopt`, not as an empty text or 0.
        QTest::newRow("no duration, no album")
            << bare
            << MalojaScrobblePayload { { u"Artist"_qs }, u"Title"_qs, std::nullopt, std::nullopt, qint64(1714564800) };

        // Differs from `bare` in the enrichment alone, so the expected album can have no other
        // source.
        TrackWithContext lastFm = bare;
        ServiceEnrichment enrichment;
        enrichment.channelID = ChannelType::lastfm;
        enrichment.albumTitle = u"From Last.fm"_qs;
        lastFm.enrichments.insert(ChannelType::lastfm, enrichment);
        QTest::newRow("album from Last.fm") << lastFm
                                            << MalojaScrobblePayload { { u"Artist"_qs }, u"Title"_qs,
                                                   u"From Last.fm"_qs, std::nullopt, qint64(1714564800) };
    }

    void payloadsCutTimesAndLengths()
    {
        QFETCH(TrackWithContext, context);
        QFETCH(MalojaScrobblePayload, payload);
        QCOMPARE(MalojaChannel::payloadFor(context), payload);
    }

    void writesNeedAddressAndKey_data()
    {
        QTest::addColumn<QString>("baseURL"); // "<none>": no key in the configuration
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<int>("kind"); // -1: delivered
        // What the channel says it lacks, so that nothing is sent to it: "" for nothing.
        QTest::addColumn<QString>("missing");

        const QString noAddress = u"No server address: enter the server's address in the channel's settings"_qs;
        QTest::newRow("no address") << u"<none>"_qs << true << int(MalojaError::Kind::notConfigured) << noAddress;
        // Spaces alone must count as no address, with the same error and the same hint as a
        // missing entry.
        QTest::newRow("blank address") << u"   "_qs << true << int(MalojaError::Kind::notConfigured) << noAddress;
        QTest::newRow("no key") << u"https://maloja.example"_qs << false << int(MalojaError::Kind::notAuthenticated)
                                << u"No API key: enter your API key in the channel's settings"_qs;
        // Only the blank check disregards spaces: the client must receive the address exactly as
        // configured.
        QTest::newRow("spaces around the address are kept") << u" https://maloja.example "_qs << true << -1 << QString();
    }

    void writesNeedAddressAndKey()
    {
        QFETCH(QString, baseURL);
        QFETCH(bool, withKey);
        QFETCH(int, kind);
        QFETCH(QString, missing);

        TextMap config;
        // Leaves the entry out altogether, which is a different case from storing a blank text.
        if (baseURL != u"<none>")
            config.insert(u"baseURL"_qs, baseURL);
        ChannelFixture f(config);
        if (withKey)
            f.storeKey();
        // A row expects a delivery exactly when its `kind` is -1, so `isConfigured()` has to agree
        // with the outcome of the write below.
        QCOMPARE(f.channel.isConfigured(), kind < 0);
        QCOMPARE(f.channel.missingRequirement().value_or(QString()), missing);
        const Settled<void> outcome
            = runOnClock(writeAndFollowUp(f.channel, listenAt(aLateInTheSecondDate())), *std::make_shared<TestClock>());
        // The refusal must come before the client is called: an error alone would not show that no
        // request was made and no publication stored.
        if (kind >= 0) {
            QCOMPARE(int(outcome.errorAs<MalojaError>()->kind()), kind);
            QVERIFY(f.calls->isEmpty());
            QVERIFY(f.publications.stored->isEmpty());
            return;
        }
        QVERIFY(outcome.succeeded());
        QCOMPARE(f.calls->size(), 1);
        QCOMPARE(f.calls->first().baseURL, baseURL);
        QCOMPARE(f.calls->first().apiKey, u"the-key"_qs);
        QCOMPARE(f.publications.stored->size(), 1);
        QCOMPARE(f.publications.stored->first().instanceID, f.id);
        // `submitScrobble` yields no value, so there is no server-side ID to store with the
        // publication.
        QCOMPARE(f.publications.stored->first().externalID, std::optional<QString>());
    }

    // The first row is refused by its status, the other two by the body of a 200 answer. A refused
    // key must leave the keychain, while a refused title must leave the key alone.
    void rejectedKeyEmptiesTheKeychain_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("keyKept");

        QTest::newRow("401") << 401 << QByteArray("{}") << int(MalojaError::Kind::invalidApiKey) << false;
        QTest::newRow("key refused in the answer") << 200 << QByteArray(R"({"status":"error","error":{"type":"auth"}})")
                                                   << int(MalojaError::Kind::invalidApiKey) << false;
        QTest::newRow("other refusal keeps the key") << 200 << QByteArray(R"({"status":"error","desc":"bad title"})")
                                                     << int(MalojaError::Kind::apiError) << true;
    }

    void rejectedKeyEmptiesTheKeychain()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(bool, keyKept);

        FakeHttpServer server;
        server.route("POST", "/apis/mlj_1/newscrobble").answer(FakeAnswer::json(body, status));
        // Shared by the API and `runOnClock`, so that both go by the same time.
        auto clock = std::make_shared<TestClock>();
        ChannelFixture f(
            { { u"baseURL"_qs, server.baseUrl().toString() } }, MalojaClient::over(std::make_shared<MalojaAPI>(clock)));
        f.storeKey();
        DependencyScope scope;
        // The fixture's channel was handed its store, but `MalojaChannelKind` takes none; the
        // scope lets it find the same one.
        scope.set<ChannelKeychainStore>(f.store);
        const MalojaChannelKind type;
        // Checked before the write, so that a later false shows the key was removed and not that
        // it was never found.
        QVERIFY(type.isTypeConfigured());

        const Settled<void> outcome = runOnClock(writeAndFollowUp(f.channel, listenAt(aLateInTheSecondDate())), *clock);
        QCOMPARE(int(outcome.errorAs<MalojaError>()->kind()), kind);
        QCOMPARE(f.channel.isConfigured(), keyKept);
        QCOMPARE(type.isTypeConfigured(), keyKept);
        QVERIFY(f.publications.stored->isEmpty());
    }

    // The server has accepted the scrobble by the time storing fails. Reporting that failure would
    // make a delivered listen look undelivered.
    void storingFailureDoesNotFailTheWrite()
    {
        ChannelFixture f;
        f.storeKey();
        *f.publications.fails = true;
        const Settled<void> outcome
            = runOnClock(writeAndFollowUp(f.channel, listenAt(aLateInTheSecondDate())), *std::make_shared<TestClock>());
        QVERIFY(outcome.succeeded());
        QCOMPARE(f.calls->size(), 1);
    }

    // Address and key are both in place, so these operations succeed without a call because the
    // channel does nothing for them, not because it lacks its set-up.
    void otherOperationsDoNothing()
    {
        ChannelFixture f;
        f.storeKey();
        const TrackWithContext context = listenAt(aLateInTheSecondDate());
        QVERIFY(waitForSettled(f.channel.updateNowPlaying(context)));
        QVERIFY(waitForSettled(f.channel.like(context)));
        QVERIFY(waitForSettled(f.channel.unlike(context)));
        QVERIFY(waitForSettled(f.channel.remove(context)));
        QVERIFY(f.calls->isEmpty());
        QVERIFY(MalojaChannelKind().trackActions().isEmpty());
    }

private:
    // True when the task ended without an error; a task that throws gives false and fails the
    // caller's `QVERIFY`.
    static bool waitForSettled(QCoro::Task<void> task)
    {
        return runOnClock(std::move(task), *std::make_shared<TestClock>()).succeeded();
    }
};

TUNESTEAD_TEST(MalojaChannelTest)
#include "maloja_channel_test.moc"
