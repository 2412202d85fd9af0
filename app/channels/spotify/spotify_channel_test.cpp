/*
 * Checks the keychain entries, the token provider and the channel of a Spotify instance against a
 * fake server. ChannelFixture stores a signed-in account and has the channel type build the
 * channel, so most tests take the path of a real like: provider, refresh if needed, library
 * request. The clock is constant, which makes the stored expiry decide alone whether a token is
 * still good. Tests read the outcome from the returned error or value, from the entries left in
 * the keychain and from the requests the server counted.
 */
#include "app/channels/channel_factory.h"
#include "app/channels/spotify/oauth_token_provider.h"
#include "app/channels/spotify/spotify_channel.h"
#include "app/channels/spotify/spotify_keychain_client.h"
#include "app/channels/spotify/spotify_test_support.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "app/dependencies/open_url_client.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

// Tests choose the expiry relative to this: the time itself means a token that has run out, an
// hour later one that needs no refresh.
const QDateTime kChannelNow(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);

// ID and link can be left out separately, because a like needs the first and the track actions
// need the second.
TrackWithContext likedTrack(std::optional<QString> spotifyID = QStringLiteral("4uLU6"),
    std::optional<QUrl> link = QUrl(QStringLiteral("https://open.spotify.com/track/4uLU6")))
{
    TrackWithContext context = heardListen();
    context.track.artist = QStringLiteral("Daft Punk");
    // The brackets are there for the Markdown link, where they have to be escaped.
    context.track.title = QStringLiteral("Harder [Live]");
    ServiceEnrichment enrichment;
    enrichment.trackID = context.track.id;
    enrichment.channelID = ChannelType::spotify;
    enrichment.externalID = std::move(spotifyID);
    enrichment.url = std::move(link);
    context.enrichments.insert(ChannelType::spotify, enrichment);
    return context;
}

/// A signed-in Spotify instance on the fake server, its channel built by the channel type.
struct ChannelFixture : SpotifyFixture
{
    // By default the token has an hour left, so no refresh takes place. Only the three token
    // entries are written here; the client ID and secret come with the base fixture.
    explicit ChannelFixture(const QDateTime &expiresAt = kChannelNow.addSecs(3600))
    {
        storeEntries({ { QStringLiteral("accessToken"), QStringLiteral("old-access") },
            { QStringLiteral("refreshToken"), QStringLiteral("old-refresh") },
            { QStringLiteral("tokenExpiresAt"), OAuthTokenProvider::expiryText(expiresAt) } });
        ChannelInstance instance;
        instance.instanceID = keychain.instanceID();
        instance.channelType = ChannelType::spotify;
        instance.displayName = QStringLiteral("Spotify");
        // Passing the collaborators is what makes a later `makeChannel` for the same instance find
        // this channel's provider.
        const ChannelBuildContext context { keychain, {}, &collaborators };
        channel = std::dynamic_pointer_cast<const SpotifyChannel>(kind.makeChannel(instance, context));
    }

    // These have default initialisers and so exist before the constructor body hands them to
    // `makeChannel`.
    InstanceCollaborators collaborators;
    SpotifyChannelKind kind { client, DateGenerator::constant(kChannelNow) };
    std::shared_ptr<const SpotifyChannel> channel;
};

// Takes shared pointers by value, so the channel and the counter live as long as the spawned
// coroutine. The count rises only after a successful like; a failed one leaves it short and the
// waiting test times out.
QCoro::Task<void> likeOnce(std::shared_ptr<const SpotifyChannel> channel, std::shared_ptr<int> finished)
{
    const auto track = likedTrack();
    co_await channel->like(track);
    ++*finished;
}

} // namespace

class SpotifyKeychainClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokensAreStoredAndCleared()
    {
        SpotifyFixture f;
        const SpotifyKeychainClient client = SpotifyKeychainClient::over(f.keychain);
        QVERIFY(!client.hasCredentials());
        waitForTask(client.storeTokens(QStringLiteral("a1"), QStringLiteral("r1"), kChannelNow));
        // Two rules in one call: without a new refresh token the stored `r1` stays, and the expiry
        // is cut to whole seconds, so 0.999 s is written as 00 and not rounded up to 01.
        waitForTask(client.storeTokens(
            QStringLiteral("a2"), std::nullopt, QDateTime(QDate(2025, 3, 1), QTime(0, 0, 0, 999), Qt::UTC)));
        QCOMPARE(f.stored(QStringLiteral("accessToken")), std::optional(QStringLiteral("a2")));
        QCOMPARE(f.stored(QStringLiteral("refreshToken")), std::optional(QStringLiteral("r1")));
        QCOMPARE(f.stored(QStringLiteral("tokenExpiresAt")), std::optional(QStringLiteral("2025-03-01T00:00:00Z")));
        QCOMPARE(OAuthTokenProvider::parseExpiryText(QStringLiteral("2025-03-01T00:00:00Z")),
            std::optional(QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC)));
        QVERIFY(client.hasCredentials());

        waitForTask(client.clearCredentials());
        // Clearing removes the tokens but not the client ID, so the user can sign in again without
        // entering it.
        QVERIFY(!client.hasCredentials());
        QVERIFY(!f.stored(QStringLiteral("refreshToken")));
        QCOMPARE(client.clientID(), std::optional(QStringLiteral("cid")));
        // A second clear finds nothing to remove, which must not be an error.
        waitForTask(client.clearCredentials());
    }

    void aRefusedWriteChangesNothing()
    {
        SpotifyFixture f;
        ChannelKeychain failing = f.keychain;
        // Set on a copy; the fixture's own keychain is the one read afterwards.
        failing.setForceSetFailure(true);
        const SpotifyKeychainClient client = SpotifyKeychainClient::over(failing);
        QVERIFY_THROWS_EXCEPTION(
            KeychainError, waitForTask(client.storeTokens(QStringLiteral("a"), QStringLiteral("r"), kChannelNow)));
        QVERIFY(!f.stored(QStringLiteral("accessToken")));
    }

    // An empty `entry` changes nothing. Otherwise the entry is removed, and if `value` is set it
    // is stored again with that text, so a missing entry and an empty one are tested apart.
    void configuredNeedsFourNonEmptyEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<bool>("configured");
        QTest::newRow("all four") << QString() << std::optional<QString>() << true;
        QTest::newRow("empty refresh token") << QStringLiteral("refreshToken") << std::optional(QString()) << false;
        QTest::newRow("no client secret") << QStringLiteral("clientSecret") << std::optional<QString>() << false;
    }
    void configuredNeedsFourNonEmptyEntries()
    {
        QFETCH(QString, entry);
        QFETCH(std::optional<QString>, value);
        QFETCH(bool, configured);
        ChannelFixture f;
        // Starts from a complete sign-in, so the changed entry is the only reason for the result.
        if (!entry.isEmpty()) {
            waitForTask(f.keychain.removeEntry(entry));
            if (value)
                f.storeEntries({ { entry, *value } });
        }
        QCOMPARE(SpotifyChannel::hasStoredCredentials(f.keychain), configured);
        // The channel was built before the entry changed, so this also shows that it reads the
        // keychain at each call.
        QCOMPARE(f.channel->isConfigured(), configured);
    }
};

class OAuthTokenProviderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { TestClock::drainPostedWork(); }

    // The edge lies between the first two rows: a token is used with more than 60 seconds left and
    // refreshed at exactly 60.
    void theStoredTokenServesUntilAMinuteBeforeItsExpiry_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("61 s left") << 61 << QString() << false;
        QTest::newRow("60 s left") << 60 << QString() << true;
        // Empty but not null, and so it is stored over the fixture's expiry; the null string in
        // the rows above leaves that expiry alone.
        QTest::newRow("expiry not readable") << 0 << QStringLiteral("") << true;
        // The date is years ahead of the test clock, so the refresh can only come from the format,
        // which allows no fraction of a second.
        QTest::newRow("expiry with a fraction") << 0 << QStringLiteral("2030-01-01T00:00:00.5Z") << true;
    }
    void theStoredTokenServesUntilAMinuteBeforeItsExpiry()
    {
        QFETCH(int, secondsLeft);
        QFETCH(QString, expiry);
        QFETCH(bool, refreshes);
        ChannelFixture f(kChannelNow.addSecs(secondsLeft));
        if (!expiry.isNull())
            f.storeEntries({ { QStringLiteral("tokenExpiresAt"), expiry } });
        f.tokenRoute().answer(FakeAnswer::json(spotifyTokenAnswer("new-access", 3600, "new-refresh")));
        // `run` gives back an outcome that holds either the value or the error, so failures can be
        // examined without a catch.
        const auto token = f.run(f.channel->tokenProvider()->validToken());
        QCOMPARE(*token.value, refreshes ? QStringLiteral("new-access") : QStringLiteral("old-access"));
        QCOMPARE(f.tokenRequests().size(), refreshes ? 1 : 0);
        if (!refreshes)
            return;
        // The client ID goes in the body but not the client secret, although one is stored: the
        // app acts as a public client.
        QCOMPARE(f.tokenRequests().first().body,
            QByteArrayLiteral("client_id=cid&grant_type=refresh_token&refresh_token=old-refresh"));
        QCOMPARE(f.stored(QStringLiteral("refreshToken")), std::optional(QStringLiteral("new-refresh")));
        // The refresh happens at the fixed 12:00, so 3600 seconds later is 13:00.
        QCOMPARE(f.stored(QStringLiteral("tokenExpiresAt")),
            std::optional(OAuthTokenProvider::expiryText(kChannelNow.addSecs(3600))));
    }

    void aRefreshWithoutANewRefreshTokenKeepsTheStoredOne()
    {
        ChannelFixture f(kChannelNow);
        // The answer has no refresh token. Storing that as an empty value would end the sign-in at
        // the next expiry.
        f.tokenRoute().answer(FakeAnswer::json(spotifyTokenAnswer("new-access")));
        QVERIFY(f.run(f.channel->tokenProvider()->validToken()).succeeded());
        QCOMPARE(f.stored(QStringLiteral("refreshToken")), std::optional(QStringLiteral("old-refresh")));
    }

    // Only a refused grant is final. Server errors and a lost connection may pass, and deleting
    // the tokens for them would force a new sign-in.
    void aFailedRefreshDeletesTheTokensOnlyWhenTheGrantIsRefused_data()
    {
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("invalid_grant") << FakeAnswer::json("{\"error\":\"invalid_grant\"}", 400) << true;
        QTest::newRow("503") << FakeAnswer::withStatus(503) << false;
        QTest::newRow("500") << FakeAnswer::withStatus(500) << false;
        QTest::newRow("connection dropped") << FakeAnswer::dropped() << false;
    }
    void aFailedRefreshDeletesTheTokensOnlyWhenTheGrantIsRefused()
    {
        QFETCH(FakeAnswer, answer);
        QFETCH(bool, deleted);
        ChannelFixture f(kChannelNow);
        f.tokenRoute().answerByDefault(answer);
        const auto token = f.run(f.channel->tokenProvider()->validToken());
        // The caller sees the same kind in all rows; what differs is what remains in the keychain.
        QCOMPARE(token.errorAs<OAuthTokenError>()->kind(), OAuthTokenError::Kind::refreshFailed);
        QCOMPARE(f.stored(QStringLiteral("accessToken")).has_value(), !deleted);
        QCOMPARE(f.stored(QStringLiteral("refreshToken")).has_value(), !deleted);
        QCOMPARE(f.stored(QStringLiteral("clientID")), std::optional(QStringLiteral("cid")));

        // Afterwards: without tokens no request is made; with them the next like tries again.
        const auto next = f.run(f.channel->tokenProvider()->validToken());
        QCOMPARE(next.errorAs<OAuthTokenError>()->kind(),
            deleted ? OAuthTokenError::Kind::noRefreshToken : OAuthTokenError::Kind::refreshFailed);
        QCOMPARE(f.tokenRequests().size(), deleted ? 1 : 2);
        // The channel stops being configured together with the loss of the tokens, as it needs
        // both of them.
        QCOMPARE(f.channel->isConfigured(), !deleted);
    }

    void withoutARefreshTokenTheTokensAreGone()
    {
        // The access token has run out, so the provider needs the refresh token that is removed
        // next.
        ChannelFixture f(kChannelNow);
        waitForTask(f.keychain.removeEntry(QStringLiteral("refreshToken")));
        const auto token = f.run(f.channel->tokenProvider()->validToken());
        QCOMPARE(token.errorAs<OAuthTokenError>()->kind(), OAuthTokenError::Kind::noRefreshToken);
        // With nothing to refresh from, the expired token and its expiry are of no use, and the
        // provider deletes them without asking the server.
        QVERIFY(!f.stored(QStringLiteral("accessToken")));
        QVERIFY(!f.stored(QStringLiteral("tokenExpiresAt")));
        QCOMPARE(f.server.requestCount(), 0);
    }

    void tenConcurrentLikesCauseExactlyOneRefresh()
    {
        // 30 seconds left is inside the one-minute margin, so each of the ten likes finds the
        // token due for a refresh.
        ChannelFixture f(kChannelNow.addSecs(30));
        f.tokenRoute().answer(FakeAnswer::json(spotifyTokenAnswer("new-access", 3600)));
        f.server.route("PUT", "/v1/me/library").answerByDefault(FakeAnswer::noContent());
        auto done = std::make_shared<int>(0);
        // None is awaited here; they overlap while the first refresh is still under way.
        for (int i = 0; i < 10; ++i)
            spawn(likeOnce(f.channel, done));
        // Runs the event loop until all ten have succeeded, or gives up after ten seconds.
        QVERIFY(QTest::qWaitFor([&] { return *done == 10; }, 10000));
        QCOMPARE(f.tokenRequests().size(), 1);
        const QList<RecordedRequest> saves = f.server.requestsTo("PUT", "/v1/me/library");
        QCOMPARE(saves.size(), 10);
        // The likes that waited must go out with the new token, not with the one they found
        // stored.
        for (const RecordedRequest &save : saves)
            QCOMPARE(save.header("Authorization"), QByteArrayLiteral("Bearer new-access"));
        // Once the shared refresh is over it must be let go, or a later call would wait on a
        // finished one.
        QVERIFY(!f.channel->tokenProvider()->isRefreshing());
    }

    void theProviderOutlivesARebuildOfTheChannel()
    {
        ChannelFixture f;
        ChannelInstance renamed;
        renamed.instanceID = f.keychain.instanceID();
        renamed.channelType = ChannelType::spotify;
        renamed.displayName = QStringLiteral("My Spotify");
        // Same instance ID and same collaborators, but another display name.
        const auto rebuilt = std::dynamic_pointer_cast<const SpotifyChannel>(
            f.kind.makeChannel(renamed, ChannelBuildContext { f.keychain, {}, &f.collaborators }));
        // The same object, not an equal one, while the new name below shows that the channel
        // itself was built anew.
        QCOMPARE(rebuilt->tokenProvider(), f.channel->tokenProvider());
        QCOMPARE(rebuilt->displayName(), QStringLiteral("My Spotify"));
    }
};

class SpotifyChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { TestClock::drainPostedWork(); }

    void likeSavesAndUnlikeRemoves()
    {
        ChannelFixture f;
        f.server.route("PUT", "/v1/me/library").answer(FakeAnswer::withStatus(200));
        f.server.route("DELETE", "/v1/me/library").answer(FakeAnswer::withStatus(200));
        // Each call is finished before the next begins, which fixes the order of the recorded
        // requests.
        QVERIFY(f.run(f.channel->like(likedTrack())).succeeded());
        QVERIFY(f.run(f.channel->unlike(likedTrack())).succeeded());
        QCOMPARE(f.server.requestCount(), 2);
        QCOMPARE(f.server.requests().at(0).method, QByteArrayLiteral("PUT"));
        QCOMPARE(f.server.requests().at(1).method, QByteArrayLiteral("DELETE"));
        for (const RecordedRequest &request : f.server.requests()) {
            // Both requests go to the same target, with the track ID wrapped in a `spotify:track:`
            // URI; only the method tells saving from removing.
            QCOMPARE(request.target, QByteArrayLiteral("/v1/me/library?uris=spotify:track:4uLU6"));
            QCOMPARE(request.header("Authorization"), QByteArrayLiteral("Bearer old-access"));
        }
    }

    // A like that cannot reach the library fails, so that the user is told.
    void withoutASpotifyTrackIDNothingIsSent()
    {
        // The token has run out on purpose. If the channel asked for a token before it looked at
        // the ID, the refresh would show up in the request count below.
        ChannelFixture f(kChannelNow);
        TrackWithContext bare = heardListen();
        QCOMPARE(f.run(f.channel->like(bare)).errorAs<SpotifyError>(), SpotifyError::noResult());
        // Here an enrichment exists but has no ID, which ends in the same error as no enrichment
        // at all.
        QCOMPARE(f.run(f.channel->unlike(likedTrack(std::nullopt))).errorAs<SpotifyError>(), SpotifyError::noResult());
        QVERIFY(f.run(f.channel->write(likedTrack())).succeeded());
        QCOMPARE(f.server.requestCount(), 0);
    }

    void aFailedSaveIsPassedOn()
    {
        ChannelFixture f;
        // The token had an hour left by its stored expiry, yet the server refuses it; the error
        // reaches the caller as it is.
        f.server.route("PUT", "/v1/me/library").answer(FakeAnswer::withStatus(401));
        QCOMPARE(f.run(f.channel->like(likedTrack())).errorAs<SpotifyError>(), SpotifyError::invalidToken());
    }

    void theTrackActionsGiveTheExactLinks()
    {
        ChannelFixture f;
        QList<QUrl> opened;
        QStringList copied;
        // Declared after `opened` and `copied`, which its closures write to, so it is gone before
        // they are.
        DependencyScope scope;
        scope.set<OpenURLClient>({ .open = [&](QUrl url) {
            opened << url;
            return true;
        } });
        scope.set<PasteboardClient>({ .setString = [&](QString text) { copied << text; } });
        // Must come after the two `set` calls, since the clients are looked up while the actions
        // are made.
        const QList<ChannelTrackAction> actions = f.kind.trackActions();
        QCOMPARE(actions.size(), 2);
        const ChannelTrackAction &open = actions.at(0);
        const ChannelTrackAction &copy = actions.at(1);
        QCOMPARE(open.id, QStringLiteral("open"));
        QCOMPARE(waitForTask(open.label(likedTrack())), QStringLiteral("Show track on Spotify"));
        QCOMPARE(copy.id, QStringLiteral("copyLink"));
        QCOMPARE(waitForTask(copy.label(likedTrack())), QStringLiteral("Copy Spotify track link"));
        QCOMPARE(copy.subActions.size(), 2);

        const TrackWithContext track = likedTrack();
        QVERIFY(open.isAvailable(track) && copy.isAvailable(track));
        // The two cases together show that the link decides: an ID without a link is not enough,
        // and a link without an ID is.
        QVERIFY(!open.isAvailable(likedTrack(QStringLiteral("id"), std::nullopt)));
        QVERIFY(open.isAvailable(likedTrack(std::nullopt)));
        waitForTask(open.perform(track));
        // The first sub-action copies the bare link, the second a Markdown link with artist and
        // title.
        waitForTask(copy.subActions.at(0).perform(track));
        waitForTask(copy.subActions.at(1).perform(track));
        QCOMPARE(opened, QList<QUrl> { QUrl(QStringLiteral("https://open.spotify.com/track/4uLU6")) });
        QCOMPARE(copied,
            (QStringList { QStringLiteral("https://open.spotify.com/track/4uLU6"),
                // The title's brackets are escaped, or they would end the link text early.
                QStringLiteral("[Daft Punk - Harder \\[Live\\]](https://open.spotify.com/track/4uLU6)") }));
    }

    void theFactoryBuildsTheSpotifyChannel()
    {
        ChannelFixture f;
        auto kind = std::make_shared<SpotifyChannelKind>(f.client, DateGenerator::constant(kChannelNow));
        // The factory gets the fixture's store and makes the instance's keychain from it, without
        // the fixture's collaborators.
        ChannelFactory factory({ kind }, { f.store, nullptr, {} });
        QCOMPARE(factory.kind(ChannelType::spotify), ChannelKindPointer(kind));
        ChannelInstance instance;
        // The credentials lie under this ID, so another one would give a channel that is not
        // configured.
        instance.instanceID = f.keychain.instanceID();
        instance.channelType = ChannelType::spotify;
        const ChannelPointer channel = factory.makeChannel(instance);
        QVERIFY(std::dynamic_pointer_cast<const SpotifyChannel>(channel));
        QVERIFY(channel->isConfigured());
    }
};

TUNESTEAD_TEST(SpotifyKeychainClientTest)
TUNESTEAD_TEST(OAuthTokenProviderTest)
TUNESTEAD_TEST(SpotifyChannelTest)
#include "spotify_channel_test.moc"
