// What every channel page shows when its service cannot be reached: the credential check and the
// connection test of each channel, against a fake server that has stopped and a host that does
// not resolve, through the live clients. And what the ListenBrainz-style pages show when the
// address answers with a web page instead of the service's API.
#include "app/channels/activitypub/activity_pub_client.h"
#include "app/channels/bluesky/bluesky_client.h"
#include "app/channels/bluesky/bluesky_keychain_client.h"
#include "app/channels/custom_rocksky/custom_rocksky_client.h"
#include "app/channels/lastfm/lastfm_client.h"
#include "app/channels/lb_compatible/lb_compatible1_client.h"
#include "app/channels/listenbrainz/listen_brainz_client.h"
#include "app/channels/open_graph/public_address_guard.h"
#include "app/channels/rocksky/rocksky_client.h"
#include "app/channels/spotify/spotify_client.h"
#include "app/channels/spotify/spotify_hosts.h"
#include "app/channels/web_service/protocols/listen_brainz_api.h"
#include "app/channels/web_service/protocols/rocksky_api.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "app/dependencies/open_url_client.h"
#include "app/ui/channel_pages/activity_pub_settings_page.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/bluesky_settings_page.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/connection_test_model.h"
#include "app/ui/channel_pages/custom_rocksky_settings_page.h"
#include "app/ui/channel_pages/lastfm_settings_page.h"
#include "app/ui/channel_pages/lb_compatible_settings_page.h"
#include "app/ui/channel_pages/listen_brainz_settings_page.h"
#include "app/ui/channel_pages/rocksky_settings_page.h"
#include "app/ui/channel_pages/signed_in_account_view.h"
#include "app/ui/channel_pages/spotify_settings_model.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QLineEdit>
#include <QTest>

#include <functional>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

// A name longer than 253 characters cannot be put in a name query: the resolver refuses it
// without asking a name server, so nothing leaves the machine.
const QString kUnresolvableHost = QStringList(4, QString(63, u'a')).join(u'.') + u".invalid"_qs;

// Makes the end of a task visible to a loop that polls: the flag turns true only after the inner
// task has completed. The flag is shared because the coroutine and the waiting predicate each hold
// it. If the inner task throws, the assignment is skipped, so the flag stays false and the wait
// runs out.
QCoro::Task<void> markingDone(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

/// The pages, their clients and the keychain of one row; the server address is the dead one.
struct Fixture
{
    // Root address the channel helpers point their clients, configurations or stored entries at.
    // Both tests pass it without a trailing slash.
    QString base;
    // One clock for the clients and the connection test, so that pumpUntil() can move them all by
    // advancing it.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    DependencyScope scope;
    SentActions sent;
    // Declared last and so destroyed first: the page it shows holds a callback that points into
    // `sent` and was given a raw pointer to `settings`, and both have to outlive it.
    std::unique_ptr<PageHost> host;

    // Sets up what the channels share. Each channel's helper then adds its own client to the same
    // scope before it builds a page or a model.
    explicit Fixture(QString server)
        : base(std::move(server))
    {
        scope.set<ChannelKeychainStore>(store);
        scope.set<ConnectionTestClock>(clock);
        scope.set<WebServiceClock>(clock);
        // Answers that the address was opened without opening anything, so a sign-in starts no
        // browser during the test.
        scope.set<OpenURLClient>({ .open = [](QUrl) { return true; } });
        // The server addresses used here are local ones. This is set through a free function and
        // not through the scope, so the scope does not undo it and the destructor has to.
        setLoopbackAllowedForTests(true);
    }
    ~Fixture() { setLoopbackAllowedForTests(false); }

    // Puts entries in the keychain under the service name derived from the instance's id. The id
    // must be the one the page or model is given afterwards, or the entries belong to another
    // instance.
    void storeFor(const QString &instance, const QList<std::pair<QString, QString>> &entries)
    {
        storeEntries(*store, ChannelKeychain::serviceName(ChannelInstanceID(instance)), entries);
    }

    /// Runs the event loop until `done` holds. The clock is moved on only to a retry's wait
    /// (at most about 12 s), never to a request's 20-second time-out, so every failure seen is
    /// the one the network gave.
    bool pumpUntil(const std::function<bool()> &done)
    {
        // The predicate is asked before each turn, so one that already holds returns without
        // waiting. At one millisecond or a little more a turn, 2000 turns give up after a few
        // seconds instead of hanging the test run.
        for (int turn = 0; turn < 2000 && !done(); ++turn) {
            // Only the local I/O of a refused connection or a failed look-up is waited for.
            QTest::qWait(1);
            const std::optional<Duration> next = clock->nextDeadline();
            // Jumps straight to the next deadline if it is less than 15 seconds away. A retry due
            // in 12 seconds is released on this turn; a time-out 20 seconds away fails the
            // comparison, so the clock stands still and the loop goes on waiting for the network.
            // The bound has to stay between the longest retry wait and the time-out.
            if (next && *next - clock->now() < std::chrono::seconds(15))
                clock->advance(*next - clock->now());
        }
        // Asked once more because the loop also ends by its count, and the last turn may have been
        // the one that made it true.
        return done();
    }

    // Runs a model's coroutine to its end from ordinary test code, with pumpUntil() driving both
    // the event loop and the clock meanwhile.
    void finish(QCoro::Task<void> task)
    {
        const auto done = std::make_shared<bool>(false);
        QCoro::Task<void> running = markingDone(std::move(task), done);
        // A failed QVERIFY returns from this helper only. The row is then marked as failed, but
        // the caller goes on and reads whatever state the model has reached.
        QVERIFY(pumpUntil([done] { return *done; }));
    }

    /// Presses the button and waits for its action to end.
    void press(AsyncButton *button)
    {
        button->trigger();
        // The wait ends at once if the button is not running after the trigger, so a press that
        // starts nothing shows up in the text read later, not here.
        QVERIFY(pumpUntil([button] { return !button->isRunning(); }));
        waitForTask(waitUntilIdle());
    }

    /// The page of `instance`, on screen as the detail pane shows it, for the rest of the row.
    template<typename Page> Page *show(const ChannelInstance &instance)
    {
        auto *page = new Page(instance, sent.sender(), { .settings = settings.get() });
        // PageHost makes the page a child of its window, so `host` owns it from here on. The
        // returned pointer is good until `host` is replaced or the fixture ends.
        host = std::make_unique<PageHost>(page, instance);
        return page;
    }

    /// Saves a typed token on a token page, or tests a stored one, and answers the text shown.
    template<typename Page, typename Model> QString token(const ChannelInstance &instance, Model model, bool test)
    {
        // The connection test needs a stored account, and the entries are written before the page
        // is built. The credential check begins with an empty keychain and gets its token from the
        // typing below.
        if (test)
            storeFor(
                instance.instanceID.rawValue, { { u"userToken"_qs, u"token"_qs }, { u"username"_qs, u"alice"_qs } });
        Page *page = show<Page>(instance);
        // Typed into the field key by key, so the text takes the same way into the page as a
        // user's does and is not set on the model behind it.
        if (!test)
            QTest::keyClicks(page->authorization()->tokenField(), u"token"_qs);
        press(test ? page->authorization()->testButton() : page->authorization()->saveButton());
        // `model` is a member pointer because the token pages name this object differently:
        // `model` on some, `account` on the Rocksky ones. The check and the test both report
        // through the same validation state. Its message is empty unless it failed, so an
        // unexpected success gives an empty text and the comparison in the test fails.
        return std::invoke(model, page)->validationState().message;
    }

    // The instance shown for this channel carries no address in its configuration, so the client
    // itself is built over `base`.
    void listenBrainz()
    {
        scope.set<ListenBrainzClient>(ListenBrainzClient::over(std::make_shared<ListenBrainzAPI>(base, clock)));
    }
    // Here the address travels in the instance's configuration, and the live client is used with
    // only its clock replaced.
    ChannelInstance lbCompatible()
    {
        scope.set<LBCompatible1Client>(LBCompatible1Client::live(clock));
        return pageInstance(ChannelType::lbCompatible, u"lbCompatible:AB12"_qs, true, { { u"baseURL"_qs, base } });
    }
    // API and XRPC requests both go to `base`. The client reads the keychain of the id `rocksky`,
    // which has to match the instance that run() shows and token() stores entries for.
    void rocksky()
    {
        scope.set<RockskyClient>(RockskyClient::over({ .api = std::make_shared<RockskyAPI>(base, clock),
            .keychain = ChannelKeychain(ChannelInstanceID(u"rocksky"_qs), store),
            .xrpcBaseURL = base,
            .webBaseURL = u"https://rocksky.app"_qs }));
    }
    // Both addresses in the configuration are `base`, so it makes no difference to the outcome
    // which of the two a request uses.
    ChannelInstance customRocksky()
    {
        scope.set<CustomRockskyClient>(CustomRockskyClient::live(clock));
        return pageInstance(ChannelType::customRocksky, u"customRocksky:CD34"_qs, true,
            { { u"baseURL"_qs, base }, { u"xrpcBaseURL"_qs, base } }, u"Home server"_qs);
    }

    void lastFM()
    {
        LastFMAPI::Options options;
        options.apiKey = u"key"_qs;
        options.apiSecret = u"secret"_qs;
        options.baseURL = QUrl(base);
        auto api = std::make_shared<const LastFMAPI>(options, *clock);
        scope.set<LastFMClient>(LastFMClient::over(api, QUrl(u"https://www.last.fm"_qs)));
    }
    // Starts the sign-in by sending the action to the page's store, without a button, and then
    // watches the store's status for the failure.
    QString lastFMCheck()
    {
        lastFM();
        auto *page = show<LastFMSettingsPage>(pageInstance(ChannelType::lastfm, u"lastfm"_qs));
        page->model()->store().send(LastFMAuthFeature::ConnectClicked {});
        using Failed = LastFMAuthFeature::Failed;
        // If the status never becomes Failed, a text that equals no expected one is returned. The
        // row then fails on a readable comparison, where std::get would throw on the wrong
        // alternative.
        if (!pumpUntil([page] { return std::holds_alternative<Failed>(page->model()->store().state().status); }))
            return u"no failure shown"_qs;
        return std::get<Failed>(page->model()->store().state().status).error;
    }
    QString lastFMTest()
    {
        lastFM();
        storeFor(u"lastfm"_qs, { { u"sessionKey"_qs, u"sk"_qs }, { u"username"_qs, u"alice"_qs } });
        auto *page = show<LastFMSettingsPage>(pageInstance(ChannelType::lastfm, u"lastfm"_qs));
        // Runs the model's coroutine directly, so finish() does the waiting and no button is
        // involved.
        finish(page->model()->testConnection());
        return page->model()->testState().message;
    }

    // Works on the model alone, with no page on screen. Both inputs are set before the check
    // starts, because verifyCredentials() is given no arguments.
    QString spotifyCheck()
    {
        // The live check is built without an address, so `base` reaches it through the standard
        // settings, which are separate from the fixture's in-memory ones.
        Settings::standard().setValue(SpotifyHosts::accountsBaseURL(), base);
        scope.set<SpotifyCredentialCheck>(SpotifyCredentialCheck::liveValue());
        SpotifySettingsModel model(ChannelInstanceID(u"spotify"_qs), sent.sender());
        model.setClientIDInput(u"client"_qs);
        model.setClientSecretInput(u"secret"_qs);
        finish(model.verifyCredentials());
        // The standard settings outlive the fixture, so the address would otherwise still be there
        // for later rows. A wait that runs out only returns from finish(), so this line is reached
        // then too.
        Settings::standard().remove(SpotifyHosts::accountsBaseURL());
        return model.verification().message;
    }
    QString spotifyTest()
    {
        // This client takes its addresses as options, so unlike the check it needs nothing in the
        // standard settings. Both are `base`, so a token refresh would meet the same failure as
        // the API request.
        SpotifyAPI::Options options;
        options.apiBaseURL = base;
        options.accountsBaseURL = base;
        scope.set<SpotifyClient>(SpotifyClient::over(std::make_shared<SpotifyAPI>(options, clock)));
        storeFor(u"spotify"_qs,
            { { u"clientID"_qs, u"client"_qs }, { u"clientSecret"_qs, u"secret"_qs }, { u"accessToken"_qs, u"at"_qs },
                { u"refreshToken"_qs, u"rt"_qs }, { u"tokenExpiresAt"_qs, u"2030-01-01T00:00:00Z"_qs } });
        SpotifySettingsModel model(ChannelInstanceID(u"spotify"_qs), sent.sender());
        finish(model.testConnection());
        return model.connectionTestState().message;
    }

    // The client gets a clock but no address: the check supplies that as typed text, the
    // connection test as the stored `serverURL`.
    void activityPub()
    {
        ActivityPubClient::Environment environment;
        environment.clock = clock;
        scope.set<ActivityPubClient>(ActivityPubClient::live(environment));
    }
    QString activityPubCheck()
    {
        activityPub();
        auto *page = show<ActivityPubSettingsPage>(pageInstance(ChannelType::activitypub, u"activitypub"_qs));
        // The address has to be sent first, since the connect action carries none and can only use
        // what the store already holds.
        page->store()->send(ActivityPubAuthFeature::ServerInputChanged { base });
        page->store()->send(ActivityPubAuthFeature::ConnectButtonTapped {});
        using Failed = ActivityPubAuthFeature::Failed;
        if (!pumpUntil([page] { return std::holds_alternative<Failed>(page->store()->state().status); }))
            return u"no failure shown"_qs;
        return std::get<Failed>(page->store()->state().status).error;
    }
    QString activityPubTest()
    {
        activityPub();
        storeFor(u"activitypub"_qs,
            { { u"accessToken"_qs, u"tok"_qs }, { u"serverURL"_qs, base }, { u"username"_qs, u"listener"_qs } });
        auto *page = show<ActivityPubSettingsPage>(pageInstance(ChannelType::activitypub, u"activitypub"_qs));
        press(page->account()->testButton());
        // The outcome of the connection test is kept apart from the sign-in status, so it is read
        // from connectionTest() and not from the store that the check above watches.
        return page->connectionTest()->state().message;
    }

    void bluesky()
    {
        // The default server and the DID directory are both `base`, so looking up an account goes
        // to the same place as talking to its server and does not reach the public directory.
        BlueskyEndpoints endpoints;
        endpoints.defaultServer = base;
        endpoints.didDirectory = base;
        scope.set<BlueskyClient>(BlueskyClient::over(
            std::make_shared<BlueskyAPI>(endpoints, ChannelKeychain(blueskyInstanceID(), store), clock)));
    }
    QString blueskyCheck()
    {
        bluesky();
        auto *page = show<BlueskySettingsPage>(pageInstance(ChannelType::bluesky, u"bluesky"_qs));
        // Handle and app password go in before the connect action, which carries neither of them.
        page->store()->send(BlueskyAuthFeature::HandleInputChanged { u"alice.bsky.social"_qs });
        page->store()->send(BlueskyAuthFeature::AppPasswordInputChanged { u"abcd-efgh-ijkl-mnop"_qs });
        page->store()->send(BlueskyAuthFeature::ConnectButtonTapped {});
        using Failed = BlueskyAuthFeature::Failed;
        if (!pumpUntil([page] { return std::holds_alternative<Failed>(page->store()->state().status); }))
            return u"no failure shown"_qs;
        return std::get<Failed>(page->store()->state().status).error;
    }
    QString blueskyTest()
    {
        bluesky();
        // Stores a complete signed-in session. Its service address is `base` as well, so the
        // stored account leads to the same server as the client's own defaults.
        storeFor(blueskyInstanceID().rawValue,
            { { bluesky_keys::accessToken(), u"at"_qs }, { bluesky_keys::refreshToken(), u"rt"_qs },
                { bluesky_keys::handle(), u"alice.bsky.social"_qs }, { bluesky_keys::did(), u"did:plc:alice"_qs },
                { bluesky_keys::serviceURL(), base }, { bluesky_keys::appPassword(), u"abcd-efgh-ijkl-mnop"_qs } });
        auto *page = show<BlueskySettingsPage>(pageInstance(ChannelType::bluesky, u"bluesky"_qs));
        press(page->account()->testButton());
        return page->connectionTest()->state().message;
    }

    /// The credential check, or with `test` the connection test, of `channel`: the text shown.
    QString run(const QString &channel, bool test)
    {
        // The names are compared exactly with those in the data tables, so a channel added there
        // needs a branch here.
        if (channel == u"ListenBrainz") {
            listenBrainz();
            return token<ListenBrainzSettingsPage>(
                pageInstance(ChannelType::listenbrainz, u"listenbrainz"_qs), &ListenBrainzSettingsPage::model, test);
        }
        // lbCompatible() sets the client in the scope and returns the instance. As an argument it
        // is evaluated before token() starts, so the client is in place when the page is built.
        if (channel == u"ListenBrainz-compatible")
            return token<LBCompatibleSettingsPage>(lbCompatible(), &LBCompatibleSettingsPage::model, test);
        if (channel == u"Rocksky") {
            rocksky();
            return token<RockskySettingsPage>(
                pageInstance(ChannelType::rocksky, u"rocksky"_qs), &RockskySettingsPage::account, test);
        }
        if (channel == u"custom Rocksky")
            return token<CustomRockskySettingsPage>(customRocksky(), &CustomRockskySettingsPage::account, test);
        if (channel == u"Last.fm")
            return test ? lastFMTest() : lastFMCheck();
        if (channel == u"Spotify")
            return test ? spotifyTest() : spotifyCheck();
        if (channel == u"Mastodon")
            return test ? activityPubTest() : activityPubCheck();
        if (channel == u"Bluesky")
            return test ? blueskyTest() : blueskyCheck();
        // Equals no expected text, so a misspelled channel name fails its row and is not passed
        // over.
        return u"no such channel"_qs;
    }
};

} // namespace

// Two table-driven tests, each with a data function that fills its rows. Every row builds its own
// Fixture, so no keychain entry, page or clock position carries over from one row to the next.
// run() takes the channel's name and whether to test or check, and answers the text on show, which
// is then compared in full.
class ConnectionFailureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Makes 32 rows: 16 connection tests (eight channels, two failures), 12 credential checks that
    // share the general wording (six channels, two failures) and 4 with wording of their own.
    void aServiceThatCannotBeReachedIsSaidToBeUnreachable_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("test");
        QTest::addColumn<bool>("resolves");
        QTest::addColumn<QString>("shown");
        // The transport failure as the HTTP client describes it.
        const QString refused = u"cannot connect to host (127.0.0.1)"_qs;
        // The message repeats the whole host name: four labels of 63 letters, three dots and
        // `.invalid`, 252 + 3 + 8 = 263 characters.
        const QString unknownHost = u"cannot find host ("_qs + kUnresolvableHost + u')';
        // Builds the row's name from the same values as its data, for example "Last.fm test,
        // server stopped", so the names stay distinct and tell which case failed.
        const auto row = [](const QString &channel, bool test, bool resolves, const QString &shown) {
            QTest::addRow(
                "%s %s, %s", qPrintable(channel), test ? "test" : "check", resolves ? "server stopped" : "host unknown")
                << channel << test << resolves << shown;
        };
        const QString network = u"Network error: "_qs;
        for (const QString &channel : { u"ListenBrainz"_qs, u"ListenBrainz-compatible"_qs, u"Rocksky"_qs,
                 u"custom Rocksky"_qs, u"Last.fm"_qs, u"Spotify"_qs, u"Mastodon"_qs, u"Bluesky"_qs }) {
            row(channel, true, true, network + refused);
            row(channel, true, false, network + unknownHost);
        }
        // Mastodon and Bluesky are left out here because only their connection tests use the
        // general wording; their sign-ins follow below.
        for (const QString &channel : { u"ListenBrainz"_qs, u"ListenBrainz-compatible"_qs, u"Rocksky"_qs,
                 u"custom Rocksky"_qs, u"Last.fm"_qs, u"Spotify"_qs }) {
            row(channel, false, true, network + refused);
            row(channel, false, false, network + unknownHost);
        }
        // The sign-ins word what the system's network texts say.
        row(u"Mastodon"_qs, false, true, u"Could not connect to the server. Please check your internet connection."_qs);
        // Mastodon's sign-in tells an unknown host from a refused connection. Bluesky's gives one
        // sentence for both, so its two rows expect the same text.
        row(u"Mastodon"_qs, false, false, u"Server not found. Please check the address and try again."_qs);
        row(u"Bluesky"_qs, false, true, u"Could not connect to Bluesky. Please check your internet connection."_qs);
        row(u"Bluesky"_qs, false, false, u"Could not connect to Bluesky. Please check your internet connection."_qs);
    }

    void aServiceThatCannotBeReachedIsSaidToBeUnreachable()
    {
        QFETCH(QString, channel);
        QFETCH(bool, test);
        QFETCH(bool, resolves);
        QFETCH(QString, shown);
        // The slash is stripped so that `base` has the same shape in both cases, scheme and host
        // with no path.
        const QString base = resolves ? FakeHttpServer::closedPortUrl().toString(QUrl::StripTrailingSlash)
                                      : u"https://"_qs + kUnresolvableHost;
        Fixture fixture(base);
        QCOMPARE(fixture.run(channel, test), shown);
    }

    // A reverse proxy that sends every path to a web app, or a sign-in page in front of the
    // server, answers the token check with 200 and a page: the page says what a delivery says.
    void anAddressThatAnswersWithAWebPageIsNamed_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("test");
        QTest::addColumn<QByteArray>("page");
        const QByteArray proxy = "<!DOCTYPE html>\n<html>\n<head>\n<title>Welcome to nginx!</title>\n</head>\n<body>\n"
                                 "<h1>Welcome to nginx!</h1>\n<p>If you see this page, the nginx web server is "
                                 "successfully installed and working.</p>\n</body>\n</html>\n";
        // Differs in form from the page above: one line, attributes on the html tag and no line
        // break after the doctype. Recognising a web page must not depend on either layout.
        const QByteArray signIn = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                                  "<title>Sign in</title></head><body><form method=\"post\" action=\"/login\">"
                                  "<input name=\"username\"><input name=\"password\" type=\"password\">"
                                  "<button>Sign in</button></form></body></html>";
        // These four channels check a token with the same request, the one routed in the test
        // below. With check and test and two pages each, that makes 4 x 2 x 2 = 16 rows.
        for (const QString &channel :
            { u"ListenBrainz-compatible"_qs, u"custom Rocksky"_qs, u"ListenBrainz"_qs, u"Rocksky"_qs }) {
            for (const bool test : { false, true }) {
                QTest::addRow("%s %s, a proxy's page", qPrintable(channel), test ? "test" : "check")
                    << channel << test << proxy;
                QTest::addRow("%s %s, a sign-in page", qPrintable(channel), test ? "test" : "check")
                    << channel << test << signIn;
            }
        }
    }

    void anAddressThatAnswersWithAWebPageIsNamed()
    {
        QFETCH(QString, channel);
        QFETCH(bool, test);
        QFETCH(QByteArray, page);
        // Declared before the fixture, so it is still there while the fixture's page and clients
        // are being destroyed.
        FakeHttpServer server;
        // The status alone would pass for success, so the failure has to be recognised from the
        // content type or the body. This is the default answer, so a repeated request would get
        // the page again and be counted below.
        server.route("GET", "/1/validate-token")
            .answerByDefault(FakeAnswer::withStatus(200, page, "text/html; charset=utf-8"));
        Fixture fixture(server.baseUrl().toString(QUrl::StripTrailingSlash));
        // Compared with the shared function's text and not a copy of it, so a change of wording
        // needs no change here.
        QCOMPARE(fixture.run(channel, test), webPageMessage());
        // One request proves two things: the service was really asked, and a web page counts as a
        // final answer. A retry would only fetch the same page again and keep the user waiting.
        QCOMPARE(server.requestsTo("GET", "/1/validate-token").size(), 1);
    }
};

TUNESTEAD_TEST(ConnectionFailureTest)
#include "connection_failure_test.moc"
