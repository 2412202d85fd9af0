/*
 * Tests the Rocksky channel, its client and its track actions against a local fake HTTP server.
 * The fixture joins the real channel, client and API to an in-memory keychain, a recorder of
 * publications and a trigger that notes track ids, so a test can inspect both the requests sent
 * and what was kept afterwards. Tasks run on a test clock. Work that is spawned and not awaited
 * has to be waited for separately before its effects are checked.
 */
#include "app/channels/rocksky/rocksky_channel.h"
#include "app/channels/rocksky/rocksky_channel_kind.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "app/dependencies/open_url_client.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QJsonArray>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

Q_DECLARE_METATYPE(std::optional<tunestead::ServiceEnrichmentStatus>)

using Entries = QList<std::pair<QString, QString>>;

namespace {

const QByteArray kOk = R"({"status":"ok"})";

// One signed-out Rocksky set-up per test. A test signs in by calling store() with the keychain
// entries it needs.
struct Fixture
{
    Fixture()
        : api(std::make_shared<RockskyAPI>(server.baseUrl().toString(), clock, nullptr, [] { return 0.0; }))
        , channel(id, u"Rocksky"_qs, {}, keychain,
              { RockskyClient::over({ api, keychain, server.baseUrl().toString(), u"https://rocksky.app"_qs }),
                  publications.client(),
                  EnrichmentTrigger { .enrichImmediately = [triggered = triggered](QUuid trackID, ChannelType type) {
                      // The lambda only forwards to a static coroutine. Were it a coroutine
                      // itself, its captured pointer would live in the closure and not in the
                      // coroutine frame, and could be gone when the body runs.
                      return record(triggered, trackID, type);
                  } } })
    {
    }

    static QCoro::Task<void> record(std::shared_ptr<QList<QUuid>> triggered, QUuid trackID, ChannelType type)
    {
        // Triggers for other channel types are dropped, so a channel asking for the wrong type
        // shows up as a missing entry.
        if (type == ChannelType::rocksky)
            triggered->append(trackID);
        co_return;
    }

    void store(const QList<std::pair<QString, QString>> &entries)
    {
        storeEntries(*keychainStore, keychain.service(), entries);
    }

    // Drives the task on the fixture's clock and returns its result or its error as a value, so a
    // test can examine a failure without a try block.
    template<typename T> Settled<T> run(QCoro::Task<T> task) { return runOnClock(std::move(task), *clock); }

    // Members are initialised in this order, whatever the constructor's list says. The server,
    // clock, keychain, recorder and trigger list must stay above `api` and `channel`, which are
    // built from them.
    FakeHttpServer server;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<MemoryKeychainStore> keychainStore = std::make_shared<MemoryKeychainStore>();
    ChannelInstanceID id { u"rocksky"_qs };
    ChannelKeychain keychain { id, keychainStore };
    PublicationRecorder publications;
    // Shared with the trigger closure inside `channel`, which appends to this same list.
    std::shared_ptr<QList<QUuid>> triggered = std::make_shared<QList<QUuid>>();
    std::shared_ptr<RockskyAPI> api;
    RockskyChannel channel;
};

// Works on its own copy of the context and puts in the Rocksky entry, replacing one that is there.
TrackWithContext withEnrichment(TrackWithContext context, ServiceEnrichmentStatus status, std::optional<QUrl> url = {})
{
    ServiceEnrichment enrichment;
    enrichment.channelID = ChannelType::rocksky;
    enrichment.status = status;
    enrichment.url = std::move(url);
    context.enrichments.insert(ChannelType::rocksky, enrichment);
    return context;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the slot of the
// same name. The class is declared in a .cpp file, so the .moc include at the end is needed for
// its Q_OBJECT code.
class RockskyChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this after each test function and data row, so work still posted by one does not
    // run during the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void writeSubmitsRecordsAndEnriches_data()
    {
        QTest::addColumn<QString>("identity"); // "did", "username" or ""
        QTest::addColumn<std::optional<ServiceEnrichmentStatus>>("status");
        QTest::addColumn<bool>("enriched");

        using S = std::optional<ServiceEnrichmentStatus>;
        // An empty S() means the track has no Rocksky enrichment entry at all, which is different
        // from an entry with a status.
        QTest::newRow("DID, no enrichment yet") << u"did"_qs << S() << true;
        QTest::newRow("user name, failed enrichment") << u"username"_qs << S(ServiceEnrichmentStatus::failed) << true;
        QTest::newRow("pending") << u"did"_qs << S(ServiceEnrichmentStatus::pending) << false;
        QTest::newRow("in progress") << u"did"_qs << S(ServiceEnrichmentStatus::inProgress) << false;
        QTest::newRow("completed") << u"did"_qs << S(ServiceEnrichmentStatus::completed) << false;
        // The status alone would allow enrichment here; the missing account is what prevents it.
        QTest::newRow("no account known") << QString() << S() << false;
    }

    void writeSubmitsRecordsAndEnriches()
    {
        QFETCH(QString, identity);
        QFETCH(std::optional<ServiceEnrichmentStatus>, status);
        QFETCH(bool, enriched);

        Fixture f;
        f.store({ { u"userToken"_qs, u"tok"_qs } });
        // The same value serves for "did" and "username", since the channel only checks that one
        // of them is present.
        if (!identity.isEmpty())
            f.store({ { identity, u"did:plc:abc"_qs } });
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::json(kOk));
        const TrackWithContext context = status ? withEnrichment(heardListen(), *status) : heardListen();

        QVERIFY(f.run(writeAndFollowUp(f.channel, context)).succeeded());
        // followUp() spawns enrichment without awaiting it. Without this wait the list of
        // triggered tracks could be compared before the task has run.
        waitForTask(waitUntilIdle());

        QCOMPARE(f.server.requestCount(), 1);
        const RecordedRequest &request = f.server.requests().first();
        QCOMPARE(request.header("Authorization"), QByteArray("Token tok"));
        QCOMPARE(jsonObject(request.body).value(u"listen_type"_qs).toString(), u"single"_qs);
        QCOMPARE(f.publications.stored->size(), 1);
        QCOMPARE(f.publications.stored->first().instanceID, f.id);
        // Comparing the whole list also catches a track that is triggered twice.
        QCOMPARE(*f.triggered, enriched ? QList<QUuid> { context.track.id } : QList<QUuid>());
    }

    void rejectedTokenEmptiesTheKeychain()
    {
        Fixture f;
        f.store({ { u"userToken"_qs, u"tok"_qs }, { u"username"_qs, u"rob"_qs }, { u"did"_qs, u"did:plc:abc"_qs } });
        // A 401 answer is what the client turns into the invalidToken error that the channel
        // recognises.
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::json("{}", 401));
        const Settled<void> written = f.run(writeAndFollowUp(f.channel, heardListen()));
        QCOMPARE(written.errorAs<RockskyError>()->kind(), RockskyError::Kind::invalidToken);
        QVERIFY(!f.channel.isConfigured());
        // The account entries go together with the token: "username" and "did" were stored too,
        // and none may remain.
        QVERIFY(f.keychainStore->accounts(f.keychain.service()).isEmpty());
        // A failed write ends the delivery before followUp(), so there is neither a publication
        // nor an enrichment.
        QVERIFY(f.publications.stored->isEmpty());
        QVERIFY(f.triggered->isEmpty());
    }

    void writeWithoutTokenSendsNothing()
    {
        Fixture f;
        QCOMPARE(f.run(writeAndFollowUp(f.channel, heardListen())).errorAs<RockskyError>()->message(),
            u"Not authenticated with Rocksky"_qs);
        QCOMPARE(f.server.requestCount(), 0);
        // So that nothing is sent to it until the user signs in.
        QCOMPARE(f.channel.missingRequirement(), u"No API key: enter your Rocksky API key in the channel's settings"_qs);
        f.store({ { u"userToken"_qs, u"tok"_qs } });
        // The same channel object reports no requirement once the token is stored, so its answer
        // must not be fixed at construction.
        QCOMPARE(f.channel.missingRequirement(), std::nullopt);
    }

    // By the time the publication is stored, Rocksky has accepted the listen. Failing the delivery
    // then would invite a second submission of the same listen.
    void storingFailureDoesNotFailTheWrite()
    {
        Fixture f;
        f.store({ { u"userToken"_qs, u"tok"_qs }, { u"did"_qs, u"did:plc:abc"_qs } });
        *f.publications.fails = true;
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::json(kOk));
        QVERIFY(f.run(writeAndFollowUp(f.channel, heardListen())).succeeded());
        waitForTask(waitUntilIdle());
        QCOMPARE(f.server.requestCount(), 1);
        // Enrichment comes after the store in followUp(), so this also proves that the failed
        // store did not cut the method short.
        QCOMPARE(f.triggered->size(), 1);
    }

    void nowPlaying_data()
    {
        QTest::addColumn<bool>("hasKeychain");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("requests");
        QTest::newRow("no keychain") << false << false << 0;
        QTest::newRow("no token") << true << false << 0;
        QTest::newRow("sent") << true << true << 1;
    }

    void nowPlaying()
    {
        QFETCH(bool, hasKeychain);
        QFETCH(bool, signedIn);
        QFETCH(int, requests);

        Fixture f;
        if (signedIn)
            f.store({ { u"userToken"_qs, u"tok"_qs } });
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::json(kOk));
        // Built apart from the fixture's channel because one row needs a channel without a
        // keychain. The empty addresses and the empty trigger are enough, as only the look-up uses
        // the former and only followUp() the latter.
        const RockskyChannel channel(f.id, u"Rocksky"_qs, {}, hasKeychain ? std::optional(f.keychain) : std::nullopt,
            RockskyChannel::Dependencies {
                RockskyClient::over({ f.api, f.keychain, QString(), QString() }), f.publications.client(), {} });
        // Succeeds in the rows without a token as well: for now playing, being signed out is no
        // error.
        QVERIFY(f.run(channel.updateNowPlaying(heardListen())).succeeded());
        QCOMPARE(f.server.requestCount(), requests);
        if (requests) {
            const QJsonObject body = jsonObject(f.server.requests().first().body);
            // Now playing shares its route with submitted listens, so the type in the body is what
            // tells them apart. A track still playing has no time of listening, hence no
            // "listened_at".
            QCOMPARE(body.value(u"listen_type"_qs).toString(), u"playing_now"_qs);
            QVERIFY(!body.value(u"payload"_qs).toArray().first().toObject().contains(u"listened_at"_qs));
        }
    }

    void lookUpAsksForTheAccountsScrobbles_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QByteArray>("target"); // empty: nothing is sent

        using E = Entries;
        QTest::newRow("no token") << E { { u"did"_qs, u"did:plc:abc"_qs } } << QByteArray();
        QTest::newRow("token without account") << E { { u"userToken"_qs, u"tok"_qs } } << QByteArray();
        // With both names stored the DID wins. Its colons are percent-encoded in the query, so
        // "did:plc:abc" becomes "did%3Aplc%3Aabc".
        QTest::newRow("by DID") << E { { u"userToken"_qs, u"tok"_qs }, { u"did"_qs, u"did:plc:abc"_qs },
            { u"username"_qs, u"rob"_qs } }
                                << QByteArray("/xrpc/app.rocksky.actor.getActorScrobbles?did=did%3Aplc%3Aabc&limit=20");
        // The user name travels in the same "did" parameter when no DID is stored.
        QTest::newRow("by user name") << E { { u"userToken"_qs, u"tok"_qs }, { u"username"_qs, u"rob"_qs } }
                                      << QByteArray("/xrpc/app.rocksky.actor.getActorScrobbles?did=rob&limit=20");
    }

    void lookUpAsksForTheAccountsScrobbles()
    {
        QFETCH(Entries, entries);
        QFETCH(QByteArray, target);

        Fixture f;
        f.store(entries);
        f.server.route("GET", "/xrpc/app.rocksky.actor.getActorScrobbles")
            .answer(FakeAnswer::json(R"({"scrobbles":[]})"));
        const RockskyClient client
            = RockskyClient::over({ f.api, f.keychain, f.server.baseUrl().toString(), u"https://rocksky.app"_qs });
        const Settled<std::optional<RockskyTrackLookupResult>> found
            = f.run(client.lookupTrackURL(u"Artist"_qs, u"Title"_qs, aLateInTheSecondDate(), {}));
        QVERIFY(found.succeeded());
        // An empty list of scrobbles is a successful look-up without a result: the task succeeds
        // and the inner optional is empty.
        QVERIFY(!found.value->has_value());
        QCOMPARE(f.server.requestCount(), target.isEmpty() ? 0 : 1);
        if (!target.isEmpty()) {
            QCOMPARE(f.server.requests().first().target, target);
            QCOMPARE(f.server.requests().first().header("Authorization"), QByteArray("Token tok"));
        }
    }

    void trackActionsFollowPublicationAndEnrichment_data()
    {
        QTest::addColumn<bool>("published");
        QTest::addColumn<std::optional<QUrl>>("url");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("opens");

        const QUrl page(u"https://rocksky.app/did:plc:abc/scrobble/3k"_qs);
        // An unpublished track makes the actions unavailable, yet performing one still opens the
        // page: availability is for the caller to check and perform() does not repeat it.
        QTest::newRow("not published") << false << std::optional(page) << false << true << true;
        QTest::newRow("published without page") << true << std::optional<QUrl>() << true << false << false;
        QTest::newRow("published with page") << true << std::optional(page) << true << true << true;
        // Enabled only asks whether a URL is stored, while performing also demands a web address,
        // so this row is enabled and opens nothing.
        QTest::newRow("page that is no web address")
            << true << std::optional(QUrl(u"javascript:alert(1)"_qs)) << true << true << false;
    }

    void trackActionsFollowPublicationAndEnrichment()
    {
        QFETCH(bool, published);
        QFETCH(std::optional<QUrl>, url);
        QFETCH(bool, available);
        QFETCH(bool, enabled);
        QFETCH(bool, opens);

        QList<QUrl> opened;
        QStringList copied;
        // The fakes must be in place before trackActions() is called, because it resolves the
        // opener and the pasteboard at that moment. They write to the lists above by reference, so
        // those are declared first.
        DependencyScope scope;
        scope.set<OpenURLClient>({ .open = [&](QUrl target) {
            opened.append(target);
            return true;
        } });
        scope.set<PasteboardClient>({ .setString = [&](QString text) { copied.append(text); } });
        const std::unique_ptr<Settings> settings = Settings::createInMemory();
        // The kind is a temporary that is gone after this statement, while the actions stay
        // usable. The settings live on until the end of the test.
        const QList<ChannelTrackAction> actions = RockskyChannelKind(settings.get()).trackActions();
        QCOMPARE(actions.size(), 3);

        TrackWithContext context = withEnrichment(heardListen(), ServiceEnrichmentStatus::completed, url);
        if (published) {
            ChannelPublication publication;
            // Recorded under the instance id "rocksky", while the action asks for a publication by
            // channel type; the two have to match for the link actions to appear.
            publication.channelID = ChannelInstanceID(u"rocksky"_qs);
            context.publications.append(publication);
        }
        // Covers open and copy link only. The scrobble action at index 2 does not follow these
        // rules.
        for (int index : { 0, 1 }) {
            QCOMPARE(actions.at(index).isAvailable(context), available);
            QCOMPARE(actions.at(index).isEnabled(context), enabled);
        }
        QCOMPARE(waitForTask(actions.at(0).label(context)), u"Show track on Rocksky"_qs);
        waitForTask(actions.at(0).perform(context));
        // The sub-actions run in list order, so the plain address is expected first and the
        // Markdown link second.
        for (const ChannelTrackSubAction &sub : actions.at(1).subActions)
            waitForTask(sub.perform(context));
        QCOMPARE(opened.size(), opens ? 1 : 0);
        if (opens) {
            QCOMPARE(opened.first(), *url);
            QCOMPARE(copied,
                (QStringList { url->toString(), u"[Artist - Title](https://rocksky.app/did:plc:abc/scrobble/3k)"_qs }));
        } else {
            QVERIFY(copied.isEmpty());
        }
    }
};

TUNESTEAD_TEST(RockskyChannelTest)
#include "rocksky_channel_test.moc"
