/*
 * Tests the Spotify settings page together with its model, driving the real widgets and checking
 * both what is shown and what is stored. A fixture replaces the outside world through a dependency
 * scope: the Spotify client, keychain, browser opener, credential check, date and clock are all
 * fakes that record calls or can be told to fail. Tests usually build the fixture with chosen
 * keychain entries, trigger a button, let the event loop settle and compare. Sign-in callbacks
 * travel through the OAuth router and a global handler, which is cleared after each test. The last
 * test leaves the fixture aside and runs the live credential check against a local HTTP server.
 */
#include "app/channels/channel_keychain.h"
#include "app/channels/spotify/oauth_token_provider.h"
#include "app/channels/spotify/spotify_client.h"
#include "app/channels/spotify/spotify_error.h"
#include "app/channels/spotify/spotify_hosts.h"
#include "app/channels/spotify_credentials.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/dependencies/open_url_client.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_config_header.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/spotify_settings_model.h"
#include "app/ui/channel_pages/spotify_settings_page.h"
#include "app/url_scheme_handling/oauth_callback_handlers.h"
#include "app/url_scheme_handling/oauth_router.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

namespace Entries = SpotifyCredentials;
// A fixed present for the page, so that expiry times can be compared exactly, to the second.
const QDateTime kNow(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

// Use this after an action that can run to its end. While a pause on the test clock is still
// pending, the tests use drain instead and advance the clock themselves.
void settleSpotifyPage()
{
    waitForTask(waitUntilIdle());
    QCoreApplication::processEvents();
}

/// Runs what is posted while a test's pause still sleeps on the test clock.
void drain()
{
    TestClock::drainPostedWork();
    QCoreApplication::processEvents();
}

/// The Spotify page over the channel's fake client (each call recorded), a keychain that can
/// refuse, a recording URL opener and the test clock of the connection test.
struct SpotifyPageFixture
{
    // Shared by the page, through the scope, and by the test, which reads entries back or makes
    // writes and removals fail.
    std::shared_ptr<SelectiveKeychainStore> store = std::make_shared<SelectiveKeychainStore>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    DependencyScope scope;
    SentActions sent;
    QList<QUrl> opened;
    QList<std::pair<QString, QString>> checkedCredentials;
    // Read when the check runs, not when the fixture is built, so a test can change it after
    // construction. The two answer functions below work the same way, and one that throws stands
    // for a failed request.
    bool credentialsAccepted = true;
    QStringList exchangedCodes;
    QStringList profileTokens;
    QStringList refreshedTokens;
    std::function<SpotifyAPI::UserProfile()> profile = [] { return SpotifyAPI::UserProfile { u"u-1"_qs, u"Ada"_qs }; };
    std::function<SpotifyAPI::TokenResponse()> refreshAnswer
        = [] { return SpotifyAPI::TokenResponse { u"renewed-access"_qs, u"renewed-refresh"_qs, 3600 }; };
    ChannelInstance instance = pageInstance(ChannelType::spotify, u"spotify"_qs);
    SpotifySettingsPage *page = nullptr;
    // Declared last and so destroyed first, while the settings, scope and recording lists above
    // still exist. The fakes capture the fixture's address, so the fixture must stay where it was
    // built.
    std::unique_ptr<PageHost> host;

    // Order matters: the fakes go into the scope and the entries into the keychain before the page
    // is created, so the page meets the prepared state from the start. Settling at the end lets
    // its start-up work finish before a test looks at it.
    explicit SpotifyPageFixture(const QList<std::pair<QString, QString>> &entries = {}, bool enabled = true)
    {
        // Starts from the client's test value and replaces only the three calls these tests use.
        SpotifyClient client = SpotifyClient::testValue();
        client.exchangeCode = [this](QString code, QString, QString, QString, CancellationToken)
            -> QCoro::Task<SpotifyAPI::TokenResponse> {
            exchangedCodes.append(code);
            co_return SpotifyAPI::TokenResponse { u"new-access"_qs, u"new-refresh"_qs, 3600 };
        };
        client.getCurrentUser = [this](QString token, CancellationToken) -> QCoro::Task<SpotifyAPI::UserProfile> {
            profileTokens.append(token);
            SpotifyAPI::UserProfile answer = profile();
            co_return answer;
        };
        client.refreshToken = [this](QString token, QString, CancellationToken) -> QCoro::Task<SpotifyAPI::TokenResponse> {
            refreshedTokens.append(token);
            SpotifyAPI::TokenResponse answer = refreshAnswer();
            co_return answer;
        };
        scope.set<SpotifyClient>(client);
        scope.set<ChannelKeychainStore>(store);
        scope.set<ConnectionTestClock>(clock);
        scope.set<SpotifyPageDate>(DateGenerator::constant(kNow));
        // Records the address and reports success, so no browser is started and a test can read
        // the authorization request from the list.
        scope.set<OpenURLClient>({ .open = [this](QUrl url) {
            opened.append(url);
            return true;
        } });
        scope.set<SpotifyCredentialCheck>({ .verifyClientCredentials = [this](QString id, QString secret) -> QCoro::Task<bool> {
            checkedCredentials.append({ id, secret });
            co_return credentialsAccepted;
        } });
        // The pairs hold the entry's key first, while set takes the value first.
        for (const auto &[key, value] : entries)
            waitForTask(keychain().set(value, key));
        // Must precede the construction of the page and its host, which are both given this
        // instance.
        instance.isEnabled = enabled;
        page = new SpotifySettingsPage(instance, sent.sender(), { .settings = settings.get() });
        host = std::make_unique<PageHost>(page, instance);
        settleSpotifyPage();
    }

    // Built afresh on each call over the same store and instance ID, so it sees what the page has
    // written.
    ChannelKeychain keychain() const { return ChannelKeychain(instance.instanceID, store); }
    std::optional<QString> stored(const QString &key) const { return keychain().string(key); }
    SpotifySettingsModel *model() const { return page->model(); }

    /// What a connected instance holds: client credentials and tokens valid for an hour.
    static QList<std::pair<QString, QString>> connectedEntries()
    {
        // The expiry lies 3600 seconds after the fixed present, so a test with these entries needs
        // no refresh. Tests remove single entries from this list to create the case they need.
        return { { Entries::clientIDEntry(), u"cid"_qs }, { Entries::clientSecretEntry(), u"sec"_qs },
            { Entries::accessTokenEntry(), u"access"_qs }, { Entries::refreshTokenEntry(), u"refresh"_qs },
            { Entries::tokenExpiresAtEntry(), OAuthTokenProvider::expiryText(kNow.addSecs(3600)) },
            { Entries::userIDEntry(), u"u-1"_qs }, { Entries::usernameEntry(), u"Ada"_qs } };
    }
    static QList<std::pair<QString, QString>> clientEntries()
    {
        return { { Entries::clientIDEntry(), u"cid"_qs }, { Entries::clientSecretEntry(), u"sec"_qs } };
    }

    // setText emits textChanged just as typing does, so the text reaches the model along the
    // page's own connection.
    void typeCredentials(const QString &id, const QString &secret)
    {
        page->clientIDField()->setText(id);
        page->clientSecretField()->setText(secret);
    }

    /// Routes a callback as the URL scheme does.
    static void route(const QUrl &url)
    {
        // The URL is set as current before it is handled and reset afterwards, so a handler can
        // look at it during the call only.
        auto router = OAuthRouter::create();
        router->currentURL = url;
        router->router().handle(url);
        router->currentURL.reset();
        settleSpotifyPage();
    }
};

} // namespace

class SpotifySettingsPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The handler is global and would otherwise carry over from one test into the next. This runs
    // after a failed test too.
    void cleanup() { spotifyOAuthCallbackHandler() = {}; }

    // isVisible is true only when all the parents are shown as well, so these checks need the page
    // to be on screen in its host. Verify starts disabled because both fields are empty.
    void withoutCredentialsItOffersTheEntry()
    {
        SpotifyPageFixture fixture;
        QCOMPARE(fixture.page->header()->title(), u"Spotify"_qs);
        QCOMPARE(fixture.page->enableToggle()->text(), u"Enable Spotify channel"_qs);
        QVERIFY(fixture.page->guide()->isVisible());
        QVERIFY(fixture.page->entryView()->isVisible());
        QVERIFY(!fixture.page->verifiedView()->isVisible());
        QVERIFY(!fixture.page->accountSection()->isVisible());
        QVERIFY(!fixture.page->incompleteSection()->isVisible());
        QCOMPARE(fixture.page->clientIDField()->echoMode(), QLineEdit::Password);
        QCOMPARE(fixture.page->clientSecretField()->echoMode(), QLineEdit::Password);
        QVERIFY(!fixture.page->verifyButton()->button()->isEnabled());
        QVERIFY(SpotifySettingsPage::guideText().contains(u"**Follow the short guide with screenshots on our [Spotify documentation page]("_qs));
        fixture.host->saveScreenshot(u"spotify_page"_qs);
    }

    // Full credentials and tokens are stored here, so it is the switch alone that hides the
    // sections.
    void aSwitchedOffInstanceShowsOnlyTheFirstSection()
    {
        SpotifyPageFixture fixture(SpotifyPageFixture::connectedEntries(), false);
        QVERIFY(!fixture.page->sections()->isVisible());
        QVERIFY(fixture.page->enableToggle()->isVisible());
    }

    // An ID of two spaces counts as empty even though the secret is filled in. Calling trigger
    // directly must not get round the disabled button either: the check records no call.
    void blankInputsKeepVerifyDisabled()
    {
        SpotifyPageFixture fixture;
        fixture.typeCredentials(u"  "_qs, u"secret"_qs);
        QVERIFY(!fixture.page->verifyButton()->button()->isEnabled());
        fixture.page->verifyButton()->trigger();
        settleSpotifyPage();
        QVERIFY(fixture.checkedCredentials.isEmpty());
    }

    // The blanks and tabs around " \tcid " and "sec\t" are gone both in what is checked and in
    // what is stored. Success also empties the two fields and opens the account stage, with the
    // setup notice showing since no account is connected yet.
    void acceptedCredentialsAreStoredTrimmed()
    {
        SpotifyPageFixture fixture;
        fixture.typeCredentials(u" \tcid "_qs, u"sec\t"_qs);
        QVERIFY(fixture.page->verifyButton()->button()->isEnabled());
        fixture.page->verifyButton()->trigger();
        settleSpotifyPage();
        QCOMPARE(fixture.checkedCredentials, (QList<std::pair<QString, QString>> { { u"cid"_qs, u"sec"_qs } }));
        QCOMPARE(fixture.stored(Entries::clientIDEntry()), std::optional(u"cid"_qs));
        QCOMPARE(fixture.stored(Entries::clientSecretEntry()), std::optional(u"sec"_qs));
        QVERIFY(fixture.page->clientIDField()->text().isEmpty());
        QVERIFY(fixture.page->clientSecretField()->text().isEmpty());
        QVERIFY(fixture.page->verifiedView()->isVisible());
        QVERIFY(fixture.page->accountSection()->isVisible());
        QVERIFY(fixture.page->incompleteSection()->isVisible());
        QVERIFY(fixture.page->signInView()->isVisible());
        fixture.host->saveScreenshot(u"spotify_page_verified"_qs);
    }

    // A plain "no" from the check gives a message and leaves the entry view in place, so the user
    // can correct the input.
    void refusedCredentialsStoreNothing()
    {
        SpotifyPageFixture fixture;
        fixture.credentialsAccepted = false;
        fixture.typeCredentials(u"cid"_qs, u"sec"_qs);
        fixture.page->verifyButton()->trigger();
        settleSpotifyPage();
        QCOMPARE(fixture.page->verificationLabel()->text(),
            u"\u2716 Invalid credentials \u2014 check your Client ID and Secret"_qs);
        QVERIFY(!fixture.stored(Entries::clientIDEntry()));
        QVERIFY(fixture.page->entryView()->isVisible());
    }

    // The store refuses only the secret. Neither entry may be left afterwards, since the two are
    // of use only as a pair, and the page stays at the entry view.
    void aFailedWriteTakesBackTheClientID()
    {
        SpotifyPageFixture fixture;
        fixture.store->refusedEntries = { Entries::clientSecretEntry() };
        fixture.typeCredentials(u"cid"_qs, u"sec"_qs);
        fixture.page->verifyButton()->trigger();
        settleSpotifyPage();
        QCOMPARE(fixture.model()->verification(), SpotifySettingsModel::Verification::failure(u"Failed to save credentials"_qs));
        QVERIFY(!fixture.stored(Entries::clientIDEntry()));
        QVERIFY(!fixture.stored(Entries::clientSecretEntry()));
        QVERIFY(fixture.page->entryView()->isVisible());
    }

    // A null secret means that no entry is written at all, while the blank one is written as two
    // spaces. Both count as missing credentials.
    void theStartingViewFollowsTheStoredCredentials_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("verified");
        QTest::newRow("both stored") << u"sec"_qs << true;
        QTest::newRow("blank secret") << u"  "_qs << false;
        QTest::newRow("no secret") << QString() << false;
    }
    void theStartingViewFollowsTheStoredCredentials()
    {
        QFETCH(QString, secret);
        QFETCH(bool, verified);
        QList<std::pair<QString, QString>> entries { { Entries::clientIDEntry(), u"cid"_qs } };
        // isNull and not isEmpty, which keeps "no entry" apart from an entry that exists without
        // useful content.
        if (!secret.isNull())
            entries.append({ Entries::clientSecretEntry(), secret });
        SpotifyPageFixture fixture(entries);
        QCOMPARE(fixture.page->verifiedView()->isVisible(), verified);
        QCOMPARE(fixture.page->entryView()->isVisible(), !verified);
    }

    // Goes through two attempts: one answered with the wrong state, and one answered correctly
    // after a retry from the failed view.
    void theSignInRunsThroughTheRouterAndChecksState()
    {
        SpotifyPageFixture fixture(SpotifyPageFixture::clientEntries());
        fixture.page->connectButton()->click();
        settleSpotifyPage();
        QCOMPARE(fixture.opened.size(), 1);
        const QUrlQuery query(fixture.opened.first());
        QCOMPARE(query.queryItemValue(u"client_id"_qs), u"cid"_qs);
        // The redirect address is percent-encoded inside the query, so it is fully decoded before
        // it is compared with the readable form.
        QCOMPARE(query.queryItemValue(u"redirect_uri"_qs, QUrl::FullyDecoded), u"tunestead-beta://oauth/spotify"_qs);
        // The state ties a callback to the attempt that opened the browser. The model must
        // remember the very value sent in the URL.
        const QString state = query.queryItemValue(u"state"_qs);
        QVERIFY(!state.isEmpty());
        QCOMPARE(fixture.model()->auth().expectedState, std::optional(state));
        QVERIFY(fixture.page->waitingView()->isVisible());
        fixture.host->saveScreenshot(u"spotify_page_waiting"_qs);

        // A callback of another attempt is refused without any exchange.
        SpotifyPageFixture::route(QUrl(u"tunestead-beta://oauth/spotify?code=c1&state=forged"_qs));
        QVERIFY(fixture.exchangedCodes.isEmpty());
        QCOMPARE(fixture.model()->auth().status,
            SpotifyAuthFeature::AuthStatus(SpotifyAuthFeature::Failed { SpotifyAuthFeature::invalidCallback() }));
        QVERIFY(fixture.page->signInError()->isVisible());

        fixture.page->connectButton()->click();
        settleSpotifyPage();
        // Taken from the last opened URL, because the retry has sent a request with a state of its
        // own. Only c2 may appear among the exchanged codes; c1 was refused before any exchange.
        const QString second = QUrlQuery(fixture.opened.last()).queryItemValue(u"state"_qs);
        SpotifyPageFixture::route(QUrl(u"tunestead-beta://oauth/spotify?code=c2&state="_qs + second));
        QCOMPARE(fixture.exchangedCodes, QStringList { u"c2"_qs });
        QVERIFY(fixture.model()->isConnected());
        QCOMPARE(fixture.stored(Entries::accessTokenEntry()), std::optional(u"new-access"_qs));
        QCOMPARE(fixture.stored(Entries::userIDEntry()), std::optional(u"u-1"_qs));
        QVERIFY(fixture.page->connectedView()->isVisible());
        QVERIFY(!fixture.page->incompleteSection()->isVisible());
        QCOMPARE(fixture.page->accountValue()->text(), u"<a href=\"https://open.spotify.com/user/u-1\">Ada</a>"_qs);
        fixture.host->saveScreenshot(u"spotify_page_connected"_qs);
        // The setup notice went away with the sign-in: no band of its room is left above the account.
        QCOMPARE(fixture.page->connectedView()->height(), fixture.page->connectedView()->sizeHint().height());
    }

    // Deleting the page must clear the global handler. The callback sent afterwards carries the
    // correct state, so the empty list of codes shows that no one is left to answer it, not that
    // the state was refused.
    void theCallbackHandlerGoesWithThePage()
    {
        auto fixture = std::make_unique<SpotifyPageFixture>(SpotifyPageFixture::clientEntries());
        fixture->page->connectButton()->click();
        settleSpotifyPage();
        QVERIFY(bool(spotifyOAuthCallbackHandler()));
        const QString state = QUrlQuery(fixture->opened.first()).queryItemValue(u"state"_qs);
        // From here on page dangles, so the test reads only data held by the fixture itself.
        delete fixture->page;
        QVERIFY(!spotifyOAuthCallbackHandler());
        SpotifyPageFixture::route(QUrl(u"tunestead-beta://oauth/spotify?code=c1&state="_qs + state));
        QVERIFY(fixture->exchangedCodes.isEmpty());
    }

    // The space and the slash must both arrive encoded; an unescaped slash would split the ID into
    // two path segments.
    void theProfileLinkKeepsTheIDOneSegment()
    {
        QCOMPARE(SpotifySettingsPage::profileURL(u"a b/c"_qs).toString(QUrl::FullyEncoded),
            u"https://open.spotify.com/user/a%20b%2Fc"_qs);
    }

    // A success is held back until 1500 ms have passed on the test clock: at 1499 ms the button is
    // still running, and one more millisecond ends the test. The stored user ID is left out at
    // first, so the account shows as the plain name "Ada" and turns into a link once the test has
    // recorded the ID from the profile.
    void aSuccessfulTestTakesTheMinimumAndRecordsTheUser()
    {
        QList<std::pair<QString, QString>> entries = SpotifyPageFixture::connectedEntries();
        entries.removeIf([](const auto &entry) { return entry.first == Entries::userIDEntry(); });
        SpotifyPageFixture fixture(entries);
        QVERIFY(!fixture.model()->auth().userID);
        QCOMPARE(fixture.page->accountValue()->text(), u"Ada"_qs);
        fixture.page->testButton()->trigger();
        // Only drained, since the test is now paused on the clock. The profile request has gone
        // out already, which shows that the pause does not delay the request.
        drain();
        QCOMPARE(fixture.profileTokens, QStringList { u"access"_qs });
        fixture.clock->advance(1499ms);
        drain();
        QCOMPARE(fixture.page->testButton()->text(), u"Test Connection"_qs);
        QVERIFY(fixture.page->testButton()->isRunning());
        fixture.clock->advance(1ms);
        settleSpotifyPage();
        QCOMPARE(fixture.page->testButton()->text(), u"\u2714 Connection OK"_qs);
        QCOMPARE(fixture.stored(Entries::userIDEntry()), std::optional(u"u-1"_qs));
        QCOMPARE(fixture.model()->auth().userID, std::optional(u"u-1"_qs));
        QVERIFY(fixture.page->accountValue()->text().contains(u"https://open.spotify.com/user/u-1"_qs));
        QVERIFY(fixture.refreshedTokens.isEmpty());

        // A second test clears the success at once.
        fixture.page->testButton()->trigger();
        drain();
        QCOMPARE(fixture.page->testButton()->text(), u"Test Connection"_qs);
        // Lets the second test finish too, so that nothing is still waiting on the clock when the
        // fixture is destroyed.
        fixture.clock->advance(1500ms);
        settleSpotifyPage();
    }

    // The clock is never advanced here, so a failure must be reported without the minimum time
    // that a success takes. An invalid token alone does not sign the user out: the stored token
    // and the connected state stay.
    void aFailedProfileRequestShowsAtOnce()
    {
        SpotifyPageFixture fixture(SpotifyPageFixture::connectedEntries());
        fixture.profile = []() -> SpotifyAPI::UserProfile { throw SpotifyError::invalidToken(); };
        fixture.page->testButton()->trigger();
        settleSpotifyPage();
        QVERIFY(!fixture.page->testButton()->isRunning());
        QVERIFY(fixture.page->testError()->isVisible());
        QCOMPARE(fixture.page->testError()->text(), u"Spotify access token is invalid or expired"_qs);
        QVERIFY(fixture.model()->isConnected());
        QCOMPARE(fixture.stored(Entries::accessTokenEntry()), std::optional(u"access"_qs));
    }

    // Calls the model directly, because the page hides the Test button while no account is
    // connected.
    void withoutATokenTheTestSaysSo()
    {
        QList<std::pair<QString, QString>> entries = SpotifyPageFixture::clientEntries();
        SpotifyPageFixture fixture(entries);
        waitForTask(fixture.model()->testConnection());
        QCOMPARE(fixture.model()->connectionTestState(), ChannelValidationState::failed(u"No access token found"_qs));
    }

    // The limit lies at 60 seconds: a token with 60 seconds left already counts as expired, one
    // with 61 does not. A missing or unreadable time counts as expired too, which leads to a
    // refresh and not to the use of a doubtful token.
    void theExpiryRule_data()
    {
        QTest::addColumn<QString>("expiresAt");
        QTest::addColumn<bool>("expired");
        QTest::newRow("missing") << QString() << true;
        QTest::newRow("unreadable") << u"soon"_qs << true;
        QTest::newRow("60 s ahead") << OAuthTokenProvider::expiryText(kNow.addSecs(60)) << true;
        QTest::newRow("61 s ahead") << OAuthTokenProvider::expiryText(kNow.addSecs(61)) << false;
    }
    void theExpiryRule()
    {
        QFETCH(QString, expiresAt);
        QFETCH(bool, expired);
        // The rule needs just a keychain and a time, so this test works without the page and the
        // fixture.
        auto store = std::make_shared<MemoryKeychainStore>();
        const ChannelKeychain keychain(ChannelInstanceID(u"spotify"_qs), store);
        if (!expiresAt.isNull())
            waitForTask(keychain.set(expiresAt, Entries::tokenExpiresAtEntry()));
        QCOMPARE(SpotifySettingsModel::isAccessTokenExpired(keychain, kNow), expired);
    }

    // With the expiry entry removed the token counts as expired. The refresh must come before the
    // profile request, which therefore carries "renewed-access" and not "access". Both new tokens
    // are stored, and the expiry becomes the fixed present plus the 3600 seconds named in the
    // answer.
    void aDueTokenIsRefreshedBeforeTheTest()
    {
        QList<std::pair<QString, QString>> entries = SpotifyPageFixture::connectedEntries();
        entries.removeIf([](const auto &entry) { return entry.first == Entries::tokenExpiresAtEntry(); });
        SpotifyPageFixture fixture(entries);
        fixture.page->testButton()->trigger();
        drain();
        fixture.clock->advance(1500ms);
        settleSpotifyPage();
        QCOMPARE(fixture.refreshedTokens, QStringList { u"refresh"_qs });
        QCOMPARE(fixture.profileTokens, QStringList { u"renewed-access"_qs });
        QCOMPARE(fixture.stored(Entries::accessTokenEntry()), std::optional(u"renewed-access"_qs));
        QCOMPARE(fixture.stored(Entries::refreshTokenEntry()), std::optional(u"renewed-refresh"_qs));
        QCOMPARE(fixture.stored(Entries::tokenExpiresAtEntry()), std::optional(OAuthTokenProvider::expiryText(kNow.addSecs(3600))));
        QCOMPARE(fixture.model()->connectionTestState(), ChannelValidationState::testSucceeded());
    }

    // Each row names the one entry to leave out and the reason expected after the common prefix of
    // the message.
    void aFailedRefreshNamesItsReason_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no refresh token") << Entries::refreshTokenEntry()
                                          << localizedDescription(std::make_exception_ptr(OAuthTokenError::noRefreshToken()));
        QTest::newRow("no client ID") << Entries::clientIDEntry()
                                      << u"Spotify is not configured \u2014 provide your API credentials in Settings"_qs;
    }
    void aFailedRefreshNamesItsReason()
    {
        QFETCH(QString, missing);
        QFETCH(QString, reason);
        QList<std::pair<QString, QString>> entries = SpotifyPageFixture::connectedEntries();
        entries.removeIf([&](const auto &entry) {
            // The expiry entry goes in every row, which forces the refresh that is then bound to
            // fail.
            return entry.first == missing || entry.first == Entries::tokenExpiresAtEntry();
        });
        SpotifyPageFixture fixture(entries);
        waitForTask(fixture.model()->testConnection());
        QCOMPARE(fixture.model()->connectionTestState(),
            ChannelValidationState::failed(u"Token expired and refresh failed: "_qs + reason));
        // After a failed refresh the old token is not tried against the profile, but it stays
        // stored.
        QVERIFY(fixture.profileTokens.isEmpty());
        QCOMPARE(fixture.stored(Entries::accessTokenEntry()), std::optional(u"access"_qs));
    }

    // Only the account goes: tokens and user are removed while the client ID stays, so the page
    // returns to sign-in and not to the entry of credentials.
    void disconnectKeepsTheClientCredentials()
    {
        SpotifyPageFixture fixture(SpotifyPageFixture::connectedEntries());
        QVERIFY(fixture.page->connectedView()->isVisible());
        fixture.page->disconnectButton()->trigger();
        settleSpotifyPage();
        QVERIFY(!fixture.model()->isConnected());
        QVERIFY(!fixture.stored(Entries::accessTokenEntry()));
        QVERIFY(!fixture.stored(Entries::userIDEntry()));
        QCOMPARE(fixture.stored(Entries::clientIDEntry()), std::optional(u"cid"_qs));
        QVERIFY(fixture.page->signInView()->isVisible());
        QVERIFY(fixture.page->incompleteSection()->isVisible());
    }

    // When the keychain refuses the removal, the page must go on showing what is really stored.
    // The error appears in the label that the connection test uses as well.
    void aRefusedDisconnectStaysConnected()
    {
        SpotifyPageFixture fixture(SpotifyPageFixture::connectedEntries());
        fixture.store->failsRemovals = true;
        fixture.page->disconnectButton()->trigger();
        settleSpotifyPage();
        QVERIFY(fixture.model()->isConnected());
        QVERIFY(fixture.page->connectedView()->isVisible());
        QVERIFY(fixture.page->testError()->isVisible());
        QVERIFY(!fixture.page->testError()->text().isEmpty());
        QCOMPARE(fixture.stored(Entries::accessTokenEntry()), std::optional(u"access"_qs));
    }

    // Unlike a disconnect this takes every entry, the client credentials included, and the page is
    // back at its first stage. One authCompleted action is sent.
    void removeCredentialsClearsEverything()
    {
        SpotifyPageFixture fixture(SpotifyPageFixture::connectedEntries());
        fixture.page->removeButton()->trigger();
        settleSpotifyPage();
        for (const auto &[key, value] : SpotifyPageFixture::connectedEntries())
            QVERIFY2(!fixture.stored(key), qPrintable(key));
        QVERIFY(!fixture.model()->isConnected());
        QVERIFY(fixture.page->entryView()->isVisible());
        QVERIFY(!fixture.page->accountSection()->isVisible());
        QCOMPARE(fixture.sent.authCompletedCount(), 1);
    }

    // The counterpart of the test above: with the removal refused, the page stays verified and
    // connected, the error stands by the Remove button, and no action is sent.
    void aRefusedRemovalKeepsWhatIsStored()
    {
        SpotifyPageFixture fixture(SpotifyPageFixture::connectedEntries());
        fixture.store->failsRemovals = true;
        fixture.page->removeButton()->trigger();
        settleSpotifyPage();
        QVERIFY(fixture.model()->isConnected());
        QVERIFY(fixture.page->verifiedView()->isVisible());
        QVERIFY(fixture.page->removalError()->isVisible());
        QCOMPARE(fixture.sent.authCompletedCount(), 0);
    }

    // Status 200 is not enough to be accepted. The last row has it without a token in the body and
    // must still be refused.
    void theCredentialCheckAsksTheAccountsHost_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a token") << 200 << QByteArray(R"({"access_token":"t","token_type":"Bearer","expires_in":3600})") << true;
        QTest::newRow("refused") << 400 << QByteArray(R"({"error":"invalid_client"})") << false;
        QTest::newRow("no token in the body") << 200 << QByteArray("{}") << false;
    }
    // Covers the live check that the fixture replaces by a fake, so here the real request is built
    // and sent.
    void theCredentialCheckAsksTheAccountsHost()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        FakeHttpServer server;
        server.route("POST", "/api/token").answer(FakeAnswer::json(body, status));
        // Points the live code at the local server through the standard settings, which outlive
        // this test and so have to be restored.
        Settings::standard().setValue(SpotifyHosts::accountsBaseURL(), server.baseUrl().toString());
        DependencyScope scope;
        // The request gets a test clock that no one advances, so a slow machine cannot run it into
        // a time-out.
        scope.set<WebServiceClock>(std::make_shared<TestClock>());
        const SpotifyCredentialCheck check = SpotifyCredentialCheck::liveValue();
        const bool answer = waitForTask(check.verifyClientCredentials(u"c id"_qs, u"s&c"_qs));
        // The request's time-out watch ends on posted work; left there it outlives the test.
        TestClock::drainPostedWork();
        // Comes before the comparisons on purpose: a failing QCOMPARE returns from the function at
        // once and would leave the address set for later tests.
        Settings::standard().remove(SpotifyHosts::accountsBaseURL());
        QCOMPARE(answer, accepted);
        const QList<RecordedRequest> requests = server.requestsTo("POST", "/api/token");
        QCOMPARE(requests.size(), 1);
        // The space in "c id" and the ampersand in "s&c" must be escaped as %20 and %26. A bare
        // ampersand would end the secret after "s" and begin another form field.
        QCOMPARE(requests.first().body, QByteArrayLiteral("client_id=c%20id&client_secret=s%26c&grant_type=client_credentials"));
    }
};

TUNESTEAD_TEST(SpotifySettingsPageTest)
#include "spotify_settings_page_test.moc"
