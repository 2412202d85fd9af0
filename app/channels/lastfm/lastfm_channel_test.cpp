/*
 * Tests the Last.fm channel and its kind against a fake Last.fm, with an in-memory keychain and
 * lambdas that record publications and enrichment requests. Harness owns these parts and builds
 * channels over them, so a test sets up keys and answers, runs an operation to its end and then
 * inspects the recorded calls. Delivery is tested through writeAndFollowUp, covering both the
 * scrobble and what comes after it. Tests of the kind also open a DependencyScope, which must be
 * filled before the kind looks up its collaborators.
 */
#include "app/channels/channel_factory.h"
#include "app/channels/lastfm/lastfm_channel.h"
#include "app/channels/lastfm/lastfm_channel_kind.h"
#include "app/channels/lastfm/lastfm_test_support.h"
#include "app/channels/web_service/manual_scrobble_action.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

// Lets the optional status serve as a column type in the data tables. The macro has to stand at
// global scope, hence the fully qualified name.
Q_DECLARE_METATYPE(std::optional<tunestead::ServiceEnrichmentStatus>)

namespace {

const ChannelInstanceID kChannelLastFM(QStringLiteral("lastfm"));
const QUuid kChannelListenID(QStringLiteral("{6f1c2f0a-3b1e-4c55-9d0e-2a7b1c9e4d10}"));
const QUuid kTrackID(QStringLiteral("{0b7f9d6e-1111-4a2b-8c3d-4e5f6a7b8c9d}"));
// The non-ASCII letters are percent-encoded as UTF-8, for example %C3%B3 for ó. trackActions
// compares copied text with this string, so the encoding must survive the trip through QUrl.
const QString kPage = QStringLiteral("https://www.last.fm/music/Sigur+R%C3%B3s/_/Hopp%C3%ADpolla");

// The co_return makes this a coroutine, so it yields a task that finishes without an error.
QCoro::Task<void> nothing()
{
    co_return;
}

QCoro::Task<void> failWith(QString message)
{
    // Because the function is a coroutine, the exception is kept in the task and surfaces when the
    // task is awaited, not at the call. The co_return after the throw is never reached, but
    // without it this would be an ordinary function that throws at once.
    throw std::runtime_error(message.toStdString());
    co_return;
}

// Builds the one listen used throughout. Without a status the context has no Last.fm entry at all,
// and a page passed alone is ignored.
TrackWithContext channelListen(
    std::optional<ServiceEnrichmentStatus> lastFMEnrichment = std::nullopt, std::optional<QUrl> page = std::nullopt)
{
    TrackWithContext context;
    context.track.id = kTrackID;
    context.track.artist = QStringLiteral("Sigur Rós");
    context.track.title = QStringLiteral("Hoppípolla");
    // The album is filled in so that the tests can show it is left out of the requests.
    context.track.albumTitle = QStringLiteral("Takk…");
    context.listen.id = kChannelListenID;
    context.listen.trackID = kTrackID;
    // The 900 milliseconds are there to be dropped: 1700000000900 ms must reach Last.fm as the
    // timestamp 1700000000.
    context.listen.recognizedAt = QDateTime::fromMSecsSinceEpoch(1700000000900, Qt::UTC);
    if (lastFMEnrichment) {
        ServiceEnrichment enrichment;
        enrichment.trackID = kTrackID;
        enrichment.channelID = ChannelType::lastfm;
        enrichment.status = *lastFMEnrichment;
        enrichment.url = page;
        context.enrichments.insert(ChannelType::lastfm, enrichment);
    }
    return context;
}

// The arguments of one call to the publication store, kept for later comparison.
struct StoredPublication
{
    QUuid listenID;
    ChannelInstanceID instanceID;
    std::optional<QString> externalID;
    std::optional<QString> externalMetadata;
};

/// A Last.fm channel over the fake Last.fm, an in-memory keychain and recording collaborators.
struct Harness
{
    Harness() { store = std::make_shared<MemoryKeychainStore>(); }

    void storeSessionKey(const QString &key)
    {
        // Two entries are written, so a test can tell a cleared keychain (none left) from an
        // untouched one (two left). The channel sees them because its keychain is built over the
        // same store.
        waitForTask(ChannelKeychain(kChannelLastFM, store).set(key, QStringLiteral("sessionKey")));
        waitForTask(ChannelKeychain(kChannelLastFM, store).set(QStringLiteral("rj"), QStringLiteral("username")));
    }
    QStringList entries() const { return store->accounts(ChannelKeychain::serviceName(kChannelLastFM)); }

    LastFMChannel::Dependencies dependencies(bool apiCredentials = true)
    {
        ChannelPublicationPersistence publications;
        // The lambdas capture this harness, so it must outlive each channel, client set or action
        // built from it and must not be moved meanwhile.
        publications.store = [this](QUuid listenID, ChannelInstanceID instanceID, std::optional<QString> externalID,
                                 std::optional<QString> externalMetadata) {
            // The call is recorded before its outcome is chosen, so a failing store still adds an
            // entry to stored.
            stored.append({ listenID, instanceID, externalID, externalMetadata });
            return storeFails ? failWith(QStringLiteral("disk I/O error")) : nothing();
        };
        EnrichmentTrigger enrichment { [this](QUuid trackID, ChannelType type) {
            enriched.append({ trackID, type });
            return nothing();
        } };
        const auto api = apiCredentials ? lastFM.makeAPI(clock) : lastFM.makeAPI(clock, QString(), QString());
        return { LastFMClient::over(api, QUrl(QStringLiteral("https://www.last.fm"))), publications, enrichment };
    }

    // Each call builds a new channel, but all of them share this harness's keychain store, fake
    // Last.fm and recording lists. Without a keychain the channel receives an empty optional,
    // which differs from a keychain that holds no key.
    LastFMChannel channel(bool withKeychain = true, bool apiCredentials = true)
    {
        std::optional<ChannelKeychain> keychain;
        if (withKeychain)
            keychain = ChannelKeychain(kChannelLastFM, store);
        return LastFMChannel(
            kChannelLastFM, QStringLiteral("Last.fm"), TextMap(), keychain, dependencies(apiCredentials));
    }

    TestClock clock;
    FakeLastFM lastFM;
    std::shared_ptr<MemoryKeychainStore> store;
    QList<StoredPublication> stored;
    QList<std::pair<QUuid, ChannelType>> enriched;
    // Read when the store is called, so a test may set it before or after building the channel.
    bool storeFails = false;
};

// Runs the task and returns the expected error, or nothing if the task succeeds. An exception of
// another type is not caught and leaves through the calling test.
template<typename Error> std::optional<Error> failureOf(TestClock &clock, QCoro::Task<void> task)
{
    try {
        awaitAcrossRetries(clock, std::move(task));
    } catch (const Error &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data and runs it once per row.
// QVERIFY and QCOMPARE return from the slot when they fail, so the checks after them are skipped
// for that row.
class LastFMChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, so work still posted by one
    // run is finished before the next begins.
    void cleanup() { TestClock::drainPostedWork(); }

    void writeScrobblesAndRecordsThePublication_data()
    {
        QTest::addColumn<QString>("sessionKey");
        QTest::newRow("a session key") << QStringLiteral("sk-1");
        // The presence of the entry decides, not its length: the channel must count as configured
        // and send the empty key as it is.
        QTest::newRow("an empty session key counts") << QString();
    }

    void writeScrobblesAndRecordsThePublication()
    {
        QFETCH(QString, sessionKey);

        Harness h;
        h.storeSessionKey(sessionKey);
        const LastFMChannel channel = h.channel();
        QVERIFY(channel.isConfigured());

        // A completed enrichment keeps the follow-up from asking for another, which leaves the
        // scrobble and the publication as the things to check.
        waitForTask(writeAndFollowUp(channel, channelListen(ServiceEnrichmentStatus::completed)));

        const QList<LastFMCall> scrobbles = h.lastFM.callsOf(QStringLiteral("track.scrobble"));
        QCOMPARE(scrobbles.size(), 1);
        QCOMPARE(scrobbles[0].value(QStringLiteral("sk")), sessionKey);
        QCOMPARE(scrobbles[0].value(QStringLiteral("artist[0]")), QStringLiteral("Sigur Rós"));
        QCOMPARE(scrobbles[0].value(QStringLiteral("timestamp[0]")), QStringLiteral("1700000000"));
        // The listen does have an album title, so its absence here shows that the channel's client
        // leaves it out.
        QVERIFY(!scrobbles[0].has(QStringLiteral("album[0]")));
        QCOMPARE(h.stored.size(), 1);
        QCOMPARE(h.stored[0].listenID, kChannelListenID);
        QCOMPARE(h.stored[0].instanceID, kChannelLastFM);
        // A scrobble is recorded without an external ID, since followUp passes an empty one.
        QCOMPARE(h.stored[0].externalID, std::nullopt);
        QCOMPARE(h.stored[0].externalMetadata, std::nullopt);
    }

    void postScrobbleEnrichment_data()
    {
        QTest::addColumn<std::optional<ServiceEnrichmentStatus>>("status");
        QTest::addColumn<bool>("triggered");

        // Only a missing or failed enrichment starts a look-up; the other three rows would repeat
        // work that is waiting, running or done.
        QTest::newRow("no Last.fm enrichment") << std::optional<ServiceEnrichmentStatus>() << true;
        QTest::newRow("failed") << std::optional(ServiceEnrichmentStatus::failed) << true;
        QTest::newRow("pending") << std::optional(ServiceEnrichmentStatus::pending) << false;
        QTest::newRow("in progress") << std::optional(ServiceEnrichmentStatus::inProgress) << false;
        QTest::newRow("completed") << std::optional(ServiceEnrichmentStatus::completed) << false;
    }

    void postScrobbleEnrichment()
    {
        QFETCH(std::optional<ServiceEnrichmentStatus>, status);
        QFETCH(bool, triggered);

        Harness h;
        h.storeSessionKey(QStringLiteral("sk-1"));
        waitForTask(writeAndFollowUp(h.channel(), channelListen(status)));

        // The size check comes first, so reading element 0 below cannot run past an empty list.
        QCOMPARE(h.enriched.size(), triggered ? 1 : 0);
        if (triggered)
            QCOMPARE(h.enriched[0], (std::pair<QUuid, ChannelType>(kTrackID, ChannelType::lastfm)));
    }

    void writeFailures_data()
    {
        QTest::addColumn<bool>("sessionKey");
        QTest::addColumn<bool>("apiCredentials");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("keychainCleared");
        QTest::addColumn<QString>("message");

        // The kind travels through the table as an int and is compared as an int in writeFailures.
        const auto kind = [](LastFMError::Kind value) { return int(value); };
        // In this row and the next the status 200 and the empty body are placeholders: the write
        // fails before anything is sent.
        QTest::newRow("no session key") << false << true << 200 << QByteArray()
                                        << kind(LastFMError::Kind::notAuthenticated) << false << false
                                        << QStringLiteral("Not authenticated with Last.fm");
        QTest::newRow("no API key in this build")
            << true << false << 200 << QByteArray() << kind(LastFMError::Kind::apiCredentialsMissing) << false << false
            << LastFMError::apiCredentialsMissing().message();
        // The body carries Last.fm's own error number, so the session counts as revoked and the
        // keychain is cleared. The next row expects the same for error 4.
        QTest::newRow("error 9 ends the session")
            << true << true << 403 << fixture("{'error':9,'message':'Invalid session key'}")
            << kind(LastFMError::Kind::invalidSessionKey) << true << true
            << QStringLiteral("Last.fm session has expired");
        QTest::newRow("error 4 ends the session")
            << true << true << 403 << fixture("{'error':4,'message':'Authentication Failed'}")
            << kind(LastFMError::Kind::invalidSessionKey) << true << true
            << QStringLiteral("Last.fm session has expired");
        // This has the same kind and message as the two rows above but no service code in the
        // answer, so isRevokedSession returns false and the credentials stay.
        QTest::newRow("a bare 401 keeps the credentials")
            << true << true << 401 << QByteArray() << kind(LastFMError::Kind::invalidSessionKey) << true << false
            << QStringLiteral("Last.fm session has expired");
        // HTTP 200 is not enough for success: the body reports 0 accepted and 1 ignored, and the
        // ignored code 3 becomes the reason in the message.
        QTest::newRow("an ignored scrobble fails and keeps the credentials")
            << true << true << 200
            << fixture("{'scrobbles':{'@attr':{'accepted':0,'ignored':1},'scrobble':{'ignoredMessage':{'code':'3','#"
                       "text':''}}}}")
            << kind(LastFMError::Kind::trackIgnored) << true << false
            << QStringLiteral("Track ignored by Last.fm: Timestamp was too old");
        // Here too the error is in the body of a 200 answer. It says nothing about the session, so
        // the credentials are kept.
        QTest::newRow("service offline") << true << true << 200 << fixture("{'error':11,'message':'Service Offline'}")
                                         << kind(LastFMError::Kind::serviceOffline) << true << false
                                         << QStringLiteral("Last.fm service is temporarily offline");
    }

    void writeFailures()
    {
        QFETCH(bool, sessionKey);
        QFETCH(bool, apiCredentials);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(bool, sent);
        QFETCH(bool, keychainCleared);
        QFETCH(QString, message);

        Harness h;
        if (sessionKey)
            h.storeSessionKey(QStringLiteral("sk-1"));
        h.lastFM.setDefault(QStringLiteral("track.scrobble"), FakeAnswer::withStatus(status, body, "application/json"));
        const LastFMChannel channel = h.channel(true, apiCredentials);

        // The listen has no enrichment, so a follow-up would both store a publication and request
        // a look-up. The two empty lists checked below therefore show that a failed write never
        // gets that far.
        const std::optional<LastFMError> error
            = failureOf<LastFMError>(h.clock, writeAndFollowUp(channel, channelListen()));

        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(error->message(), message);
        QCOMPARE(userFacingMessage(*error), message);
        // Rows that lack a key or API credentials must fail without contacting Last.fm; the others
        // must make exactly one call.
        QCOMPARE(h.lastFM.calls().size(), sent ? 1 : 0);
        QVERIFY(h.stored.isEmpty());
        QVERIFY(h.enriched.isEmpty());
        // Without a stored key the list is empty from the start, which would contradict
        // keychainCleared being false, so that row is left out. In the other rows an empty list
        // means the username went along with the session key.
        if (sessionKey)
            QCOMPARE(h.entries().isEmpty(), keychainCleared);
        // The same channel object is asked again after the failure, so this also shows that the
        // key is read afresh. For error 9 the expected value is true && true && !true, which is
        // false.
        QCOMPARE(channel.isConfigured(), sessionKey && apiCredentials && !keychainCleared);
    }

    void scrobbledListenStaysDeliveredWhenStoringFails()
    {
        Harness h;
        h.storeSessionKey(QStringLiteral("sk-1"));
        h.storeFails = true;

        // Success is shown by waitForTask returning without an exception although the store fails.
        waitForTask(writeAndFollowUp(h.channel(), channelListen()));

        QCOMPARE(h.lastFM.callsOf(QStringLiteral("track.scrobble")).size(), 1);
        // This counts the attempt, since the recorder appends before it fails. The enrichment
        // check below shows that the failed store did not end the follow-up.
        QCOMPARE(h.stored.size(), 1);
        QCOMPARE(h.enriched.size(), 1);
    }

    void otherOperations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("method");

        QTest::newRow("now playing") << QStringLiteral("updateNowPlaying") << QStringLiteral("track.updateNowPlaying");
        QTest::newRow("like") << QStringLiteral("like") << QStringLiteral("track.love");
        QTest::newRow("unlike") << QStringLiteral("unlike") << QStringLiteral("track.unlove");
    }

    void otherOperations()
    {
        QFETCH(QString, operation);
        QFETCH(QString, method);

        // The returned task still uses the channel it was started on. The callers pass a
        // temporary, which lives until the end of the full expression, so the task has to be
        // awaited within that same expression.
        const auto run = [&operation](const LastFMChannel &channel) {
            if (operation == u"updateNowPlaying")
                return channel.updateNowPlaying(channelListen());
            if (operation == u"like")
                return channel.like(channelListen());
            return channel.unlike(channelListen());
        };

        // With a session key: one call with the listen's artist and title.
        {
            Harness h;
            h.storeSessionKey(QStringLiteral("sk-1"));
            waitForTask(run(h.channel()));
            QCOMPARE(h.lastFM.calls().size(), 1);
            const LastFMCall call = h.lastFM.calls().first();
            QCOMPARE(call.method(), method);
            QCOMPARE(call.value(QStringLiteral("sk")), QStringLiteral("sk-1"));
            QCOMPARE(call.value(QStringLiteral("artist")), QStringLiteral("Sigur Rós"));
            QCOMPARE(call.value(QStringLiteral("track")), QStringLiteral("Hoppípolla"));
            QVERIFY(!call.has(QStringLiteral("album")));
        }
        // Without one nothing is sent. A missed Now Playing is no failure; a like or unlike that
        // did not happen fails, so that the user is told.
        {
            Harness h;
            // Covers both ways of having no key: a keychain without the entry, then no keychain at
            // all. The harness is shared by both passes, so the call count after the loop covers
            // them together.
            for (const bool withKeychain : { true, false }) {
                if (operation == u"updateNowPlaying") {
                    // It is enough that this returns without an exception; a throw would fail the
                    // test.
                    waitForTask(run(h.channel(withKeychain)));
                    continue;
                }
                const std::optional<LastFMError> error = failureOf<LastFMError>(h.clock, run(h.channel(withKeychain)));
                QVERIFY(error);
                QCOMPARE(error->kind(), LastFMError::Kind::notAuthenticated);
            }
            QCOMPARE(h.lastFM.calls().size(), 0);
        }
        // Last.fm ending the session here fails the operation but leaves the keychain alone.
        {
            Harness h;
            h.storeSessionKey(QStringLiteral("sk-1"));
            // The same answer makes write clear the keychain; these operations do not go through
            // ChannelDelivery::submit.
            h.lastFM.setDefault(method, FakeLastFM::error(9, "Invalid session key"));
            const std::optional<LastFMError> error = failureOf<LastFMError>(h.clock, run(h.channel()));
            QVERIFY(error);
            QCOMPARE(error->kind(), LastFMError::Kind::invalidSessionKey);
            // Both the session key and the username are still there.
            QCOMPARE(h.entries().size(), 2);
        }
    }

    void deleteDoesNothing()
    {
        Harness h;
        h.storeSessionKey(QStringLiteral("sk-1"));
        // LastFMChannel does not override remove, so this runs the inherited one and checks that
        // it sends no request even with a valid session key.
        waitForTask(h.channel().remove(channelListen()));
        QCOMPARE(h.lastFM.calls().size(), 0);
    }

    void isConfigured_data()
    {
        QTest::addColumn<bool>("withKeychain");
        QTest::addColumn<QVariant>("sessionKey"); // invalid: none stored
        QTest::addColumn<bool>("apiCredentials");
        QTest::addColumn<bool>("configured");

        // A key is stored in this row, but the channel is given no keychain to read it from.
        QTest::newRow("no keychain") << false << QVariant(QStringLiteral("sk")) << true << false;
        QTest::newRow("no session key") << true << QVariant() << true << false;
        QTest::newRow("a session key") << true << QVariant(QStringLiteral("sk")) << true << true;
        QTest::newRow("an empty session key") << true << QVariant(QString()) << true << true;
        QTest::newRow("no API key in this build") << true << QVariant(QStringLiteral("sk")) << false << false;
    }

    void isConfigured()
    {
        QFETCH(bool, withKeychain);
        QFETCH(QVariant, sessionKey);
        QFETCH(bool, apiCredentials);
        QFETCH(bool, configured);

        Harness h;
        // An invalid QVariant means no key is stored, while a valid one holding an empty string
        // stores an empty key. Testing the string for emptiness would merge the two cases.
        if (sessionKey.isValid())
            h.storeSessionKey(sessionKey.toString());
        QCOMPARE(h.channel(withKeychain, apiCredentials).isConfigured(), configured);

        DependencyScope scope;
        // The kind creates its own "lastfm" keychain instead of being handed one, so the store has
        // to come from the scope.
        scope.set<ChannelKeychainStore>(h.store);
        // Null settings are enough here because isTypeConfigured uses only the client and the
        // keychain.
        const LastFMChannelKind kind(nullptr, h.dependencies(apiCredentials).client);
        // withKeychain is absent on purpose: it concerns only the channel. In the "no keychain"
        // row the channel is not configured, yet the kind is, as the key is in the store.
        QCOMPARE(kind.isTypeConfigured(), sessionKey.isValid() && apiCredentials);
    }

    void trackActions_data()
    {
        QTest::addColumn<std::optional<ServiceEnrichmentStatus>>("status");
        QTest::addColumn<QString>("page"); // empty: none
        QTest::addColumn<bool>("available");

        QTest::newRow("a page") << std::optional(ServiceEnrichmentStatus::completed) << kPage << true;
        // The link actions depend on the URL alone, so a failed enrichment with a page still
        // offers them.
        QTest::newRow("a page of a failed enrichment")
            << std::optional(ServiceEnrichmentStatus::failed) << kPage << true;
        QTest::newRow("a completed enrichment without a page")
            << std::optional(ServiceEnrichmentStatus::completed) << QString() << false;
        QTest::newRow("no Last.fm enrichment") << std::optional<ServiceEnrichmentStatus>() << QString() << false;
    }

    void trackActions()
    {
        QFETCH(std::optional<ServiceEnrichmentStatus>, status);
        QFETCH(QString, page);
        QFETCH(bool, available);

        QList<QUrl> opened;
        QStringList copied;
        // Declared after the two lists that its lambdas refer to, so the scope is destroyed before
        // them.
        DependencyScope scope;
        scope.set<OpenURLClient>({ .open = [&opened](QUrl url) {
            opened << url;
            return true;
        } });
        scope.set<PasteboardClient>({ .setString = [&copied](QString text) { copied << text; } });
        Harness h;
        // The settings may be null because the scrobble action is only inspected in this test,
        // never performed.
        const LastFMChannelKind kind(nullptr, h.dependencies().client);
        // An empty page becomes an empty optional rather than an empty QUrl, since trackPage would
        // report the latter as a page.
        const TrackWithContext context
            = channelListen(status, page.isEmpty() ? std::nullopt : std::optional(QUrl(page, QUrl::StrictMode)));

        // The scope must be filled by now, as the URL opener and pasteboard are looked up during
        // this call. The checks that follow rely on the fixed order open, copyLink, scrobble.
        const QList<ChannelTrackAction> actions = kind.trackActions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0].id, QStringLiteral("open"));
        QCOMPARE(waitForTask(actions[0].label(context)), QStringLiteral("Show track on Last.fm"));
        QCOMPARE(actions[1].id, QStringLiteral("copyLink"));
        QCOMPARE(waitForTask(actions[1].label(context)), QStringLiteral("Copy Last.fm track link"));
        QCOMPARE(actions[2].id, QStringLiteral("scrobble"));
        QCOMPARE(waitForTask(actions[2].label(context)), QStringLiteral("Scrobble track"));
        QCOMPARE(actions[2].systemImage, std::optional(QStringLiteral("arrow.up.circle")));
        QCOMPARE(actions[0].isAvailable(context), available);
        QCOMPARE(actions[1].isAvailable(context), available);
        QCOMPARE(actions[1].subActions.size(), 2);
        QCOMPARE(actions[1].subActions[0].id, QStringLiteral("copyPlainURL"));
        QCOMPARE(actions[1].subActions[1].id, QStringLiteral("copyMarkdown"));

        // The actions are performed even when reported unavailable, to show that they then do
        // nothing rather than rely on the caller checking first.
        waitForTask(actions[0].perform(context));
        waitForTask(actions[1].subActions[0].perform(context));
        waitForTask(actions[1].subActions[1].perform(context));

        if (!available) {
            QVERIFY(opened.isEmpty());
            QVERIFY(copied.isEmpty());
            return;
        }
        QCOMPARE(opened, (QList<QUrl> { QUrl(page, QUrl::StrictMode) }));
        // The two sub-actions run in order, so the plain URL is first and the Markdown link, made
        // of artist, title and page, is second.
        QCOMPARE(copied, (QStringList { page, QStringLiteral("[Sigur Rós - Hoppípolla](") + page + u')' }));
    }

    void manualScrobbleWritesThroughTheDefaultChannel()
    {
        Harness h;
        h.storeSessionKey(QStringLiteral("sk-1"));
        DependencyScope scope;
        // The default channel behind the action is built from the container, so its keychain
        // store, client, publication store and trigger all have to be in the scope. Each
        // h.dependencies() call makes a new set, but all sets record into the same harness.
        scope.set<ChannelKeychainStore>(h.store);
        scope.set<LastFMClient>(h.dependencies().client);
        scope.set<ChannelPublicationPersistence>(h.dependencies().publicationPersistence);
        scope.set<EnrichmentTrigger>(h.dependencies().enrichment);
        const auto settings = Settings::createInMemory();
        const TrackWithContext context = channelListen();
        // The clock is fixed 300 seconds after the listen was recognised, so whether the action is
        // available does not depend on when the test runs.
        const LastFMChannelKind kind(
            settings.get(), h.dependencies().client, DateGenerator::constant(context.listen.recognizedAt.addSecs(300)));

        // Index 2 is the scrobble action. It is copied out of the temporary list and keeps the
        // default channel alive through its own shared pointer.
        const ChannelTrackAction scrobble = kind.trackActions().at(2);
        QVERIFY(scrobble.isAvailable(context));
        waitForTask(scrobble.perform(context));

        QCOMPARE(h.lastFM.callsOf(QStringLiteral("track.scrobble")).size(), 1);
        QCOMPARE(h.stored.size(), 1);
        QCOMPARE(h.stored[0].instanceID, kChannelLastFM);
        // The listen has no Last.fm enrichment, so performing the action must also have run the
        // follow-up, which asks for one look-up.
        QCOMPARE(h.enriched.size(), 1);
    }

    void factoryBuildsTheChannel()
    {
        Harness h;
        h.storeSessionKey(QStringLiteral("sk-1"));
        DependencyScope scope;
        // The client is set here because makeChannel takes it from the scope, while the keychain
        // store and the publications reach the channel through the factory.
        scope.set<LastFMClient>(h.dependencies().client);
        const auto kind = std::make_shared<LastFMChannelKind>(nullptr, h.dependencies().client);
        const ChannelFactory factory({ kind }, { h.store, nullptr, h.dependencies().publicationPersistence });

        ChannelInstance instance;
        instance.instanceID = kChannelLastFM;
        instance.channelType = ChannelType::lastfm;
        // Differs from the kind's default name, so the checks below can tell that the channel
        // takes its name from the instance.
        instance.displayName = QStringLiteral("My Last.fm");
        const ChannelPointer channel = factory.makeChannel(instance);

        QCOMPARE(factory.kind(ChannelType::lastfm)->defaultDisplayName(), QStringLiteral("Last.fm"));
        QCOMPARE(channel->channelType(), ChannelType::lastfm);
        QCOMPARE(channel->instanceID(), kChannelLastFM);
        QCOMPARE(channel->displayName(), QStringLiteral("My Last.fm"));
        QVERIFY(channel->isConfigured());
        // With a completed enrichment the follow-up never calls the enrichment trigger, which this
        // test does not put in the scope.
        waitForTask(tunestead::writeAndFollowUp(channel, channelListen(ServiceEnrichmentStatus::completed)));
        QCOMPARE(h.stored.size(), 1);
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file;
// without it the meta-object code would be missing at link time.
TUNESTEAD_TEST(LastFMChannelTest)
#include "lastfm_channel_test.moc"
