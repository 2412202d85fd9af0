/*
 * Runs the sign-in reducer against a fake accounts and API server and checks every state change it
 * makes. A test builds an AuthHarness, which registers the dependencies and points the accounts
 * address at the fake server, then drives a TestStore: `send` puts an action in, `receive` awaits
 * one that an effect sent back, and the closure edits the old state into the expected one. The
 * opened page, the callback and the token request are tied together by the PKCE challenge and the
 * OAuth state, so tests must connect before they hand in a callback that should pass. The last
 * effects are read from the keychain entries and the configuration version.
 */
#include "app/channels/channel_configuration_state.h"
#include "app/channels/spotify/spotify_auth_feature.h"
#include "app/channels/spotify/spotify_client.h"
#include "app/channels/spotify/spotify_hosts.h"
#include "app/channels/spotify/spotify_keychain_client.h"
#include "app/channels/spotify/spotify_sign_in_route.h"
#include "app/channels/spotify/spotify_test_support.h"
#include "app/dependencies/open_url_client.h"
#include "app/url_scheme_handling/oauth_callback_handlers.h"
#include "app/url_scheme_handling/oauth_router.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "kit/state/test_store.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>
#include <QUrlQuery>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

using Auth = SpotifyAuthFeature;
using State = Auth::State;
using AuthStore = TestStore<Auth>;

// The feature's clock stands still here, so the stored expiry can be compared exactly: 18:00:05
// plus the 3600 seconds of the token answer gives 19:00:05.
const QDateTime kNow(QDate(2025, 1, 31), QTime(18, 0, 5), Qt::UTC);
// Must be built from the same 32 bytes that `feature()` injects. 32 bytes are 256 bits; at 6 bits
// a character that takes 43 characters without padding.
const QString kVerifier = Auth::base64URL(QByteArray(32, '\x07'));
// The incrementing generator hands out one value per connect, starting at zero, so these are the
// OAuth states of a store's first and second attempts.
const QString kState1 = QStringLiteral("00000000-0000-0000-0000-000000000000");
const QString kState2 = QStringLiteral("00000000-0000-0000-0000-000000000001");

/// The feature over the fake accounts and API server: the token endpoint accepts a code only
/// with the verifier whose S256 challenge the browser was sent.
struct AuthHarness : SpotifyFixture
{
    // The fixture base is complete before this runs, so its keychain, client and server can
    // already be used here.
    AuthHarness()
        : keychainClient(SpotifyKeychainClient::over(keychain))
    {
        scope.set<SpotifyClient>(client);
        scope.set<SpotifyKeychainClient>(keychainClient);
        // Records each page instead of opening a browser. `opened` is also what `challenge()`
        // reads, so the token endpoint depends on this entry.
        scope.set<OpenURLClient>({ .open = [this](QUrl url) {
            opened << url;
            return true;
        } });
        scope.set<ChannelConfigurationStateKey>(&configuration);
        Settings::standard().setValue(SpotifyHosts::accountsBaseURL(), server.baseUrl().toString());
        // The check runs at request time and therefore compares with the page opened last, not
        // with the one open when the route was set up.
        tokenRoute().handle([this](const RecordedRequest &request) {
            const QUrlQuery form(QString::fromLatin1(request.body));
            const QByteArray verifier
                = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toLatin1();
            // The verifier has to hash to the challenge that the browser was sent, as a real PKCE
            // server demands. With no page opened the challenge is empty and nothing matches.
            const bool known = form.queryItemValue(QStringLiteral("code")) == u"the-code"
                && s256(verifier) == challenge().toLatin1() && verifier.size() == 43;
            // This answer becomes the `TokenExchangeFailed` whose text the failed-exchange test
            // compares.
            if (!known)
                return FakeAnswer::json("{\"error\":\"invalid_grant\"}", 400);
            return FakeAnswer::json(spotifyTokenAnswer("user-access", 3600, "user-refresh"));
        });
        server.route("GET", "/v1/me").answerByDefault(FakeAnswer::json("{\"id\":\"u1\",\"display_name\":\"Ann\"}"));
    }
    // The setting does not belong to the harness and would outlive it, leaving later tests pointed
    // at a server that is gone.
    ~AuthHarness() { Settings::standard().remove(SpotifyHosts::accountsBaseURL()); }

    // Each call starts a new UUID sequence, so a store made from it begins again at `kState1`. The
    // random bytes are the same for all attempts, which leaves the OAuth state as the only thing
    // that tells two attempts apart.
    Auth feature()
    {
        Auth made;
        made.randomBytes = [] { return QByteArray(32, '\x07'); };
        made.uuid = UUIDGenerator::incrementing();
        made.date = DateGenerator::constant(kNow);
        return made;
    }
    // The challenge in the newest authorization page, or an empty string before the first one.
    QString challenge() const
    {
        return opened.isEmpty() ? QString() : QUrlQuery(opened.last()).queryItemValue(QStringLiteral("code_challenge"));
    }
    static QUrl callback(const QString &query)
    {
        return QUrl(QStringLiteral("tunestead-beta://oauth/spotify?") + query);
    }

    SpotifyKeychainClient keychainClient;
    ChannelConfigurationState configuration;
    QList<QUrl> opened;
    // Declared last so that it is destroyed first: it holds a pointer to `configuration` and a
    // closure that writes to `opened`.
    DependencyScope scope;
};

// Connects and checks the state that follows. `state` must be the value the store's UUID generator
// gives next, and the client ID must be stored, or the connect fails instead. It works from a
// fresh, a waiting or a failed state, because each connect overwrites verifier, state and status.
void startSignIn(AuthStore &store, const QString &state)
{
    store.send(Auth::ConnectButtonTapped {}, [&](State &s) {
        s.codeVerifier = kVerifier;
        s.expectedState = state;
        s.status = Auth::AwaitingBrowserAuth {};
    });
}

} // namespace

class SpotifyAuthFeatureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and data row, so work still posted by one does
    // not run into the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void pkce()
    {
        QCOMPARE(kVerifier.size(), 43);
        // Compares with the `s256` helper that the fake token endpoint also uses; the published
        // pair below then fixes both to the standard.
        QCOMPARE(Auth::codeChallenge(kVerifier).toLatin1(), s256(kVerifier.toLatin1()));
        // RFC 7636, appendix B.
        QCOMPARE(Auth::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void theSignInChecksStateAndExchangesTheCode()
    {
        AuthHarness h;
        AuthStore store(State {}, h.feature());
        store.setIOTimeout(5s);
        startSignIn(store, kState1);
        QCOMPARE(h.opened.size(), 1);
        const QUrl page = h.opened.first();
        QCOMPARE(page.path(), QStringLiteral("/authorize"));
        // The whole encoded query is compared, so parameter order and escaping count: blanks are
        // %20, not a plus sign, and the redirect address is fully percent-encoded.
        QCOMPARE(page.query(QUrl::FullyEncoded),
            QStringLiteral(
                "client_id=cid&response_type=code&redirect_uri=tunestead-beta%3A%2F%2Foauth%2Fspotify"
                "&scope=user-library-read%20user-library-modify%20playlist-read-private%20"
                "playlist-modify-public%20playlist-modify-private&code_challenge_method=S256&code_challenge=")
                + Auth::codeChallenge(kVerifier) + QStringLiteral("&state=") + kState1);

        // A second connect replaces the attempt: the first attempt's callback no longer passes.
        startSignIn(store, kState2);
        // The code itself would be accepted; only the state is stale, since `kState2` is now
        // expected. The refusal also ends the second attempt, as verifier and state are cleared.
        store.send(
            Auth::OAuthCallbackReceived { AuthHarness::callback(QStringLiteral("code=the-code&state=") + kState1) },
            [](State &s) {
                s.status = Auth::Failed { Auth::invalidCallback() };
                s.codeVerifier.reset();
                s.expectedState.reset();
            });
        // No request at all: the state is checked before the code is used.
        QCOMPARE(h.server.requestCount(), 0);

        // A third connect starts from the failed status and takes the third UUID, which ends in 2.
        startSignIn(store, QStringLiteral("00000000-0000-0000-0000-000000000002"));
        // Only the status changes here. Verifier and state stay until the exchange has ended, one
        // way or the other.
        store.send(Auth::OAuthCallbackReceived { AuthHarness::callback(
                       QStringLiteral("code=the-code&state=00000000-0000-0000-0000-000000000002")) },
            [](State &s) { s.status = Auth::ExchangingToken {}; });
        store.receive(Auth::TokenExchangeCompleted {}, [](State &s) {
            s.status = Auth::Connected {};
            s.codeVerifier.reset();
            s.expectedState.reset();
        });
        // The account's name arrives after the status is already `Connected`, so for a moment a
        // connected state has no user.
        store.receive(Auth::UserProfileFetched { QStringLiteral("u1"), QStringLiteral("Ann") }, [](State &s) {
            s.userID = QStringLiteral("u1");
            s.username = QStringLiteral("Ann");
        });
        QCOMPARE(h.tokenRequests().size(), 1);
        QCOMPARE(h.stored(QStringLiteral("accessToken")), std::optional(QStringLiteral("user-access")));
        QCOMPARE(h.stored(QStringLiteral("refreshToken")), std::optional(QStringLiteral("user-refresh")));
        QCOMPARE(h.stored(QStringLiteral("tokenExpiresAt")), std::optional(QStringLiteral("2025-01-31T19:00:05Z")));
        QCOMPARE(h.stored(QStringLiteral("username")), std::optional(QStringLiteral("Ann")));
        // A complete sign-in raises the version once, not once for the tokens and again for the
        // profile.
        QCOMPARE(h.configuration.configurationVersion(), 1);
    }

    // An empty `failure` means that the attempt ends quietly in `Idle`; otherwise it holds the
    // expected error text.
    void callbacksThatEndTheAttempt_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<std::optional<QString>>("failure");
        // A refusal by the user counts as a cancel, and it wins over a code in the same callback.
        QTest::newRow("declined, even with a code")
            << QStringLiteral("error=access_denied&code=the-code&state=") + kState1 << std::optional<QString>();
        QTest::newRow("another error, no code")
            << QStringLiteral("error=server_error&state=") + kState1 << std::optional(Auth::invalidCallback());
        QTest::newRow("no state") << QStringLiteral("code=the-code") << std::optional(Auth::invalidCallback());
        QTest::newRow("an empty code") << QStringLiteral("code=&state=") + kState1
                                       << std::optional(Auth::invalidCallback());
        QTest::newRow("another attempt's state")
            << QStringLiteral("code=the-code&state=") + kState2 << std::optional(Auth::invalidCallback());
        // The state must be equal as a whole; a value that merely starts with the expected one is
        // refused.
        QTest::newRow("the state with more after it") << QStringLiteral("code=the-code&state=") + kState1
                + QStringLiteral("ab") << std::optional(Auth::invalidCallback());
    }
    void callbacksThatEndTheAttempt()
    {
        QFETCH(QString, query);
        QFETCH(std::optional<QString>, failure);
        AuthHarness h;
        AuthStore store(State {}, h.feature());
        startSignIn(store, kState1);
        store.send(Auth::OAuthCallbackReceived { AuthHarness::callback(query) }, [&](State &s) {
            if (failure)
                s.status = Auth::Failed { *failure };
            else
                s.status = Auth::Idle {};
            s.codeVerifier.reset();
            s.expectedState.reset();
        });
        QCOMPARE(h.server.requestCount(), 0);
    }

    void aCallbackOutsideAnAttemptChangesNothing()
    {
        AuthHarness h;
        AuthStore store(State {}, h.feature());
        // With no closure the state is expected to stay as it was. No attempt has begun, so there
        // is no state to compare with.
        store.send(Auth::OAuthCallbackReceived { AuthHarness::callback(QStringLiteral("code=c&state=") + kState1) });
        startSignIn(store, kState1);
        store.send(Auth::CancelAuthTapped {}, [](State &s) {
            s.codeVerifier.reset();
            s.expectedState.reset();
            s.status = Auth::Idle {};
        });
        // The cancel cleared the expected state, so the callback of the cancelled page is ignored
        // rather than reported as a failure.
        store.send(Auth::OAuthCallbackReceived { AuthHarness::callback(QStringLiteral("code=c&state=") + kState1) });
    }

    void connectWithoutAClientIDOpensNothing()
    {
        AuthHarness h;
        // Must happen before the connect, which reads the client ID. The failure then leaves
        // verifier and state unset.
        waitForTask(h.keychain.removeEntry(QStringLiteral("clientID")));
        AuthStore store(State {}, h.feature());
        store.send(Auth::ConnectButtonTapped {},
            [](State &s) { s.status = Auth::Failed { Auth::missingClientIDOnConnect() }; });
        QVERIFY(h.opened.isEmpty());
    }

    void aFailedExchangeForgetsTheAccountButKeepsTheApp()
    {
        AuthHarness h;
        // Leftovers of an earlier account, there to show that a failed exchange removes them.
        h.storeEntries({ { QStringLiteral("accessToken"), QStringLiteral("stale") },
            { QStringLiteral("userID"), QStringLiteral("old") } });
        AuthStore store(State {}, h.feature());
        store.setIOTimeout(5s);
        startSignIn(store, kState1);
        store.send(Auth::OAuthCallbackReceived { AuthHarness::callback(QStringLiteral("code=wrong&state=") + kState1) },
            [](State &s) { s.status = Auth::ExchangingToken {}; });
        // Received by type alone; the error text is checked through the state it produces.
        store.receive<Auth::TokenExchangeFailed>([](State &s) {
            s.status
                = Auth::Failed { QStringLiteral("Spotify API error 400: Response status code was unacceptable: 400.") };
            s.codeVerifier.reset();
            s.expectedState.reset();
        });
        // The entries may be deleted after the action has arrived, so the test waits for one of
        // them to go before it checks the others.
        QVERIFY(QTest::qWaitFor([&] { return !h.stored(QStringLiteral("userID")); }, 5000));
        QVERIFY(!h.stored(QStringLiteral("accessToken")));
        QCOMPARE(h.stored(QStringLiteral("clientID")), std::optional(QStringLiteral("cid")));
        QCOMPARE(h.stored(QStringLiteral("clientSecret")), std::optional(QStringLiteral("sec")));
    }

    void theSchemeRouteReachesTheFeatureWhileTheRouteLives()
    {
        QList<Auth::Action> sent;
        const QUrl url(QStringLiteral("tunestead-beta://oauth/spotify?code=c&state=s"));
        const auto route = [&] {
            auto router = OAuthRouter::create();
            router->currentURL = url;
            QVERIFY(router->router().handle(url));
            // Lets posted work run, so that a delivery made through the event loop is in `sent`
            // before the checks.
            QCoreApplication::processEvents();
        };
        {
            SpotifySignInRoute older([&](Auth::Action action) { sent << action; });
            {
                SpotifySignInRoute page([&](Auth::Action action) { sent << action; });
            }
            // The end of `page` leaves no handler, even though `older` still lives: an earlier
            // route is not put back.
            QVERIFY(!spotifyOAuthCallbackHandler());
            SpotifySignInRoute newer([&](Auth::Action action) { sent << action; });
            route();
        }
        // Exactly one action, so only the newest route was called and not `older` as well.
        QCOMPARE(sent, QList<Auth::Action> { Auth::OAuthCallbackReceived { url } });
        QVERIFY(!spotifyOAuthCallbackHandler());
        route();
        QCOMPARE(sent.size(), 1);
    }

    void appearAndDisconnect()
    {
        AuthHarness h;
        h.storeEntries({ { QStringLiteral("accessToken"), QStringLiteral("a") },
            { QStringLiteral("userID"), QStringLiteral("u1") },
            { QStringLiteral("username"), QStringLiteral("Ann") } });
        AuthStore store(State {}, h.feature());
        store.setIOTimeout(5s);
        // The stored entries alone make the state `Connected`, within the same `send`.
        store.send(Auth::OnAppear {}, [](State &s) {
            s.status = Auth::Connected {};
            s.userID = QStringLiteral("u1");
            s.username = QStringLiteral("Ann");
        });
        store.send(Auth::DisconnectTapped {}, [](State &s) {
            s.status = Auth::Idle {};
            s.userID.reset();
            s.username.reset();
        });
        // The version is raised at the end of the disconnect, so once it reads 1 the tokens can be
        // checked without another wait.
        QVERIFY(QTest::qWaitFor([&] { return h.configuration.configurationVersion() == 1; }, 5000));
        QVERIFY(!h.stored(QStringLiteral("accessToken")));
        QCOMPARE(h.stored(QStringLiteral("clientID")), std::optional(QStringLiteral("cid")));
    }
};

TUNESTEAD_TEST(SpotifyAuthFeatureTest)
#include "spotify_auth_feature_test.moc"
