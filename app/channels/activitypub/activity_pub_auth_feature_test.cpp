/*
 * Drives the sign-in feature through a TestStore, with the real client talking to a fake Mastodon
 * server and the keychain held in memory. Each test sends the actions a user or the browser would
 * cause, receives those the effects send back, and spells out the expected state changes in
 * lambdas. AuthHarness supplies the collaborators, and connectAndOpenPage brings a store to the
 * point where the browser is awaited, from which the callback, cancel and keychain tests start.
 * What the state cannot show is checked on the harness afterwards: stored entries, requests made,
 * pages opened and the configuration counter.
 */
#include "app/channels/activitypub/activity_pub_auth_feature.h"
#include "app/channels/activitypub/activity_pub_keychain_client.h"
#include "app/channels/activitypub/fake_mastodon.h"
#include "app/channels/channel_configuration_state.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/state/test_store.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Auth = ActivityPubAuthFeature;
using State = Auth::State;
using AuthStore = TestStore<Auth>;

const ChannelInstanceID kInstance(u"activitypub"_s);

/// The feature's collaborators: the live client on a fake Mastodon server, the instance keychain
/// in memory, a browser that records what it opens and a configuration counter.
struct AuthHarness
{
    // Registers the collaborators in the scope. A test must build its harness before it sends
    // actions, since the reducer looks its dependencies up while handling them.
    AuthHarness()
    {
        scope.set<ActivityPubClient>(mastodon.client(clock));
        scope.set<ActivityPubKeychainClient>(ActivityPubKeychainClient::over(keychain));
        // Captures this and records the page in place of opening a browser, so the harness must
        // stay where it was built.
        scope.set<OpenURLClient>({ .open = [this](QUrl url) {
            opened << url;
            return true;
        } });
        scope.set<ChannelConfigurationStateKey>(&configuration);
    }

    /// An account connected before, on another server.
    void connectEarlierAccount()
    {
        // Writes straight to the store under the keychain's service name, bypassing the feature,
        // so the configuration counter stays at 0 and tests can check it from there.
        storeEntries(*store, keychain.service(),
            { { u"accessToken"_s, u"old-token"_s }, { u"serverURL"_s, u"https://old.example"_s },
                { u"username"_s, u"me"_s } });
    }
    std::optional<QString> stored(const QString &entry) const { return keychain.string(entry); }
    void expectEarlierAccount() const
    {
        QCOMPARE(stored(u"accessToken"_s), std::optional(u"old-token"_s));
        QCOMPARE(stored(u"serverURL"_s), std::optional(u"https://old.example"_s));
        QCOMPARE(stored(u"username"_s), std::optional(u"me"_s));
    }

    QString base() const { return mastodon.base().toString(); }
    // The page expected for the first sign-in of a fresh harness. Its state-1 is the value a
    // callback has to repeat to be accepted. StrictMode keeps QUrl from repairing the
    // percent-encoding, so the comparison is against exactly this text.
    QUrl authPage() const
    {
        return QUrl(base()
                + u"/oauth/authorize?client_id=cid-1&redirect_uri=tunestead-beta%3A%2F%2Foauth%2Factivitypub"
                  u"&scope=write%3Astatuses%20read%3Aaccounts&response_type=code&state=state-1"_s,
            QUrl::StrictMode);
    }

    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    FakeMastodon mastodon;
    // Declared before the keychain that is built on it, as members are initialised in declaration
    // order. Tests also keep this handle to make writes fail.
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
    ChannelKeychain keychain { kInstance, store };
    ChannelConfigurationState configuration;
    QList<QUrl> opened;
    // Declared last and so destroyed first, while the counter, the list of opened pages and the
    // server its entries refer to still exist.
    DependencyScope scope;
};

/// Types the harness's server, connects and lets the authorization page open.
void connectAndOpenPage(AuthStore &store, const AuthHarness &h)
{
    const QString base = h.base();
    const QUrl server(base);
    store.send(Auth::ServerInputChanged { base }, [base](State &s) { s.serverInput = base; });
    store.send(Auth::ConnectButtonTapped {}, [](State &s) { s.status = Auth::Connecting {}; });
    store.receive(Auth::OAuthStarted { server, h.authPage() }, [server](State &s) {
        s.status = Auth::AwaitingBrowserAuth {};
        s.pendingServerURL = server;
    });
    // The browser effect sends no action that could be received, so the helper waits up to five
    // seconds for it to end before looking at the opened pages. Afterwards no effect is running,
    // and what a test starts next is the only work under way.
    QVERIFY(QTest::qWaitFor([&] { return store.runningEffectCount() == 0; }, 5000));
    QCOMPARE(h.opened, QList<QUrl> { h.authPage() });
}

// Turns a data row's name into a status. Names without a branch, "failed" among them, give the
// Failed value. The connected handle is the one that connectEarlierAccount's entries produce.
Auth::AuthStatus statusNamed(const QString &name)
{
    if (name == u"idle")
        return Auth::Idle {};
    if (name == u"connecting")
        return Auth::Connecting {};
    if (name == u"exchangingToken")
        return Auth::ExchangingToken {};
    if (name == u"connected")
        return Auth::Connected { u"@me@old.example"_s };
    return Auth::Failed { u"earlier failure"_s };
}

} // namespace

// Slots ending in _data feed rows to the slot of the same name, which Qt Test runs once per row;
// each run builds its own harness and store.
class ActivityPubAuthFeatureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, so work posted by one run is
    // not left for the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void aSignInActsOnTheFirstOfTwoCallbacks()
    {
        AuthHarness h;
        AuthStore store(State {});
        store.setIOTimeout(5s);
        connectAndOpenPage(store, h);
        // Nothing is stored while the browser is out.
        QVERIFY(!h.stored(u"serverURL"_s));

        // The page delivers the callback twice: notification, then handler.
        store.send(
            Auth::OAuthURLReceived { FakeMastodon::callback() }, [](State &s) { s.status = Auth::ExchangingToken {}; });
        // No lambda here, because the state is expected to stay as it is: the first delivery has
        // already moved the status to ExchangingToken.
        store.send(Auth::OAuthURLReceived { FakeMastodon::callback() });
        store.receive(Auth::AuthSucceeded { u"@listener@127.0.0.1"_s }, [](State &s) {
            s.status = Auth::Connected { u"@listener@127.0.0.1"_s };
            s.serverInput.clear();
            s.pendingServerURL.reset();
        });
        // The counter is raised by an effect that AuthSucceeded returns, so it is read only after
        // the store has finished.
        store.finish();

        // A second exchange would show up here as a second POST, even if the state looked right.
        QCOMPARE(h.mastodon.server.requestsTo("POST", "/oauth/token").size(), 1);
        QCOMPARE(h.stored(u"accessToken"_s), std::optional(u"tok-1"_s));
        QCOMPARE(h.stored(u"serverURL"_s), std::optional(h.base()));
        QCOMPARE(h.stored(u"username"_s), std::optional(u"listener"_s));
        QCOMPARE(h.configuration.configurationVersion(), 1);
    }

    // The first two rows fail on the callback's own content and need no failing path. In the other
    // two the callback is fine and the server answers 400, once before a token exists and once
    // after, which shows that a token alone is not stored.
    void aFailedSignInLeavesTheConnectedAccount_data()
    {
        QTest::addColumn<QString>("callbackQuery");
        QTest::addColumn<QByteArray>("failingPath"); // empty: none
        QTest::addColumn<QString>("message");
        QTest::newRow("the user refused")
            << u"error=access_denied&error_description=The%20user%20said%20no.&state=state-1"_s << QByteArray()
            << u"Authentication failed: The user said no."_s;
        // The page was opened with state-1, so a callback carrying state-2 is refused although it
        // has a code.
        QTest::newRow("another sign-in's callback")
            << u"code=code-1&state=state-2"_s << QByteArray()
            << u"Authentication failed: The answer does not belong to this sign-in."_s;
        // This description contains none of the phrases userMessage looks for and is well under
        // 100 characters, so it is shown unchanged.
        QTest::newRow("the code is refused") << u"code=code-1&state=state-1"_s << QByteArray("/oauth/token")
                                             << u"unacceptable status 400 from 127.0.0.1"_s;
        QTest::newRow("the account lookup fails")
            << u"code=code-1&state=state-1"_s << QByteArray("/api/v1/accounts/verify_credentials")
            << u"unacceptable status 400 from 127.0.0.1"_s;
    }

    void aFailedSignInLeavesTheConnectedAccount()
    {
        QFETCH(QString, callbackQuery);
        QFETCH(QByteArray, failingPath);
        QFETCH(QString, message);
        AuthHarness h;
        h.connectEarlierAccount();
        if (!failingPath.isEmpty()) {
            // The token exchange is a POST and the account lookup a GET; the route has to match
            // the method for the 400 to be served.
            const QByteArray method = failingPath == "/oauth/token" ? "POST" : "GET";
            h.mastodon.server.route(method, failingPath)
                .answer(FakeAnswer::withStatus(400, "{\"error\":\"invalid_grant\"}", "application/json"));
        }
        AuthStore store(State {});
        store.setIOTimeout(5s);
        connectAndOpenPage(store, h);

        QUrl callback(u"tunestead-beta://oauth/activitypub"_s);
        callback.setQuery(callbackQuery);
        store.send(Auth::OAuthURLReceived { callback }, [](State &s) { s.status = Auth::ExchangingToken {}; });
        store.receive(Auth::AuthFailed { message }, [message](State &s) {
            s.status = Auth::Failed { message };
            s.pendingServerURL.reset();
        });
        store.finish();
        h.expectEarlierAccount();
        // The counter moves after a stored sign-in, not after an attempt.
        QCOMPARE(h.configuration.configurationVersion(), 0);
    }

    // writesTaken is how many writes succeed before one is refused. The account is written as
    // token, server, user name, so 1 lets the token through and refuses the server. refusesAll
    // also blocks the writes that would restore the earlier account.
    void aKeychainThatRefusesTheAccountFailsTheSignIn_data()
    {
        QTest::addColumn<int>("writesTaken");
        QTest::addColumn<bool>("refusesAll");
        QTest::newRow("every write refused") << 0 << true;
        QTest::newRow("the token refused") << 0 << false;
        QTest::newRow("the server refused after the token") << 1 << false;
        QTest::newRow("the user name refused after two") << 2 << false;
    }

    void aKeychainThatRefusesTheAccountFailsTheSignIn()
    {
        QFETCH(int, writesTaken);
        QFETCH(bool, refusesAll);
        AuthHarness h;
        h.connectEarlierAccount();
        AuthStore store(State {});
        store.setIOTimeout(5s);
        connectAndOpenPage(store, h);
        // One refused write leaves the new account half written unless the earlier one is put back.
        if (refusesAll)
            h.store->setFailsWrites(true);
        else
            h.store->failAfter(writesTaken);

        store.send(
            Auth::OAuthURLReceived { FakeMastodon::callback() }, [](State &s) { s.status = Auth::ExchangingToken {}; });
        // The same text in all rows: storeAccount replaces whatever the keychain threw with its
        // own error, whether or not the rollback worked.
        const QString message = u"Could not save credentials. Please check Keychain access and try again."_s;
        store.receive(Auth::AuthFailed { message }, [message](State &s) {
            s.status = Auth::Failed { message };
            s.pendingServerURL.reset();
        });
        store.finish();
        // With one refused write the earlier entries were put back. With every write refused,
        // clearing fails as well, so they were never removed.
        h.expectEarlierAccount();
    }

    void cancellingKeepsTheConnectedAccountAndIgnoresALateCallback()
    {
        AuthHarness h;
        h.connectEarlierAccount();
        AuthStore store(State {});
        store.setIOTimeout(5s);
        connectAndOpenPage(store, h);

        store.send(Auth::CancelAuthTapped {}, [](State &s) {
            s.status = Auth::Connected { u"@me@old.example"_s };
            s.pendingServerURL.reset();
        });
        // The status is Connected by now and not AwaitingBrowserAuth, so this callback must
        // neither change the state nor start an exchange.
        store.send(Auth::OAuthURLReceived { FakeMastodon::callback() });
        store.finish();
        h.expectEarlierAccount();
        QCOMPARE(h.mastodon.server.requestsTo("POST", "/oauth/token").size(), 0);
    }

    // Cancels in the middle of the exchange, when the effect is suspended on a request and no
    // status guard can stop it any more.
    void cancellingWhileTheServerAnswersStoresNothing()
    {
        AuthHarness h;
        h.connectEarlierAccount();
        FakeAnswer held = FakeAnswer::json("{\"access_token\":\"tok-1\"}");
        // The server keeps this answer back until release() is called, which fixes the moment of
        // the cancel without relying on timing.
        held.held = true;
        h.mastodon.server.route("POST", "/oauth/token").answer(held);
        AuthStore store(State {});
        store.setIOTimeout(5s);
        connectAndOpenPage(store, h);

        store.send(
            Auth::OAuthURLReceived { FakeMastodon::callback() }, [](State &s) { s.status = Auth::ExchangingToken {}; });
        // Cancelling before the request has arrived would test a different case, so the test first
        // waits until the server holds it.
        QVERIFY(QTest::qWaitFor([&] { return h.mastodon.server.heldCount() == 1; }, 5000));
        store.send(Auth::CancelAuthTapped {}, [](State &s) {
            s.status = Auth::Connected { u"@me@old.example"_s };
            s.pendingServerURL.reset();
        });
        h.mastodon.server.release();
        // The cancelled effect still has to run to its end; checking the keychain sooner could
        // pass before a wrong write had happened.
        QVERIFY(QTest::qWaitFor([&] { return store.runningEffectCount() == 0; }, 5000));
        store.finish();
        // The lookup was made although the cancel came first: the effect carries on through its
        // requests, and the isCancelled check after them is what keeps the account from being
        // stored.
        QCOMPARE(h.mastodon.server.requestsTo("GET", "/api/v1/accounts/verify_credentials").size(), 1);
        h.expectEarlierAccount();
    }

    // With an empty keychain there is no handle to return to, so the cancel ends in Idle and not
    // in Connected.
    void cancellingWithoutAccountGoesBackToIdle()
    {
        AuthHarness h;
        AuthStore store(State {});
        store.setIOTimeout(5s);
        connectAndOpenPage(store, h);
        store.send(Auth::CancelAuthTapped {}, [](State &s) {
            s.status = Auth::Idle {};
            s.pendingServerURL.reset();
        });
        store.finish();
        QVERIFY(!h.stored(u"serverURL"_s));
    }

    // The rows name the statuses other than AwaitingBrowserAuth, the single one in which a
    // callback is accepted.
    void aCallbackNobodyWaitsForChangesNothing_data()
    {
        QTest::addColumn<QString>("status");
        for (const char *name : { "idle", "connecting", "exchangingToken", "connected", "failed" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void aCallbackNobodyWaitsForChangesNothing()
    {
        QFETCH(QString, status);
        AuthHarness h;
        AuthStore store(State { QString(), statusNamed(status), std::nullopt, std::nullopt });
        store.send(Auth::OAuthURLReceived { FakeMastodon::callback() });
        store.finish();
        // Counts all requests, so a client call made on the quiet would be noticed even though the
        // state did not change.
        QCOMPARE(h.mastodon.server.requestCount(), 0);
    }

    // The first three inputs are rejected for their text alone; the last two get as far as a
    // request, and their errors are reworded by userMessage.
    void connectingFailsWithTheTextForTheFailure_data()
    {
        QTest::addColumn<QString>("input"); // "<html>": the harness's server, answering HTML
        QTest::addColumn<QString>("message");
        QTest::newRow("empty input") << QString() << u"Invalid server URL"_s;
        QTest::newRow("a handle without server")
            << u"@listener"_s << u"Invalid Mastodon handle format. Use @username@server or server URL."_s;
        QTest::newRow("plain http to a remote server") << u"http://mastodon.example"_s << u"Invalid server URL"_s;
        // The server's address is not known when the rows are built, so this marker is swapped for
        // it in the test. The answer has status 200 but an HTML body, and it is the failed
        // decoding that gives the text.
        QTest::newRow("an HTML page")
            << u"<html>"_s
            << u"This server doesn't look like a Mastodon or ActivityPub server. Is the address correct?"_s;
        QTest::newRow("nobody listens") << FakeHttpServer::closedPortUrl().toString()
                                        << u"Could not connect to the server. Please check your internet connection."_s;
    }

    void connectingFailsWithTheTextForTheFailure()
    {
        QFETCH(QString, input);
        QFETCH(QString, message);
        AuthHarness h;
        h.connectEarlierAccount();
        if (input == u"<html>") {
            h.mastodon.server.route("GET", "/api/v1/instance")
                .answer(FakeAnswer::withStatus(200, "<html></html>", "text/html"));
            input = h.base();
        }
        AuthStore store(State { input, Auth::Idle {}, std::nullopt, std::nullopt });
        store.setIOTimeout(5s);
        store.send(Auth::ConnectButtonTapped {}, [](State &s) { s.status = Auth::Connecting {}; });
        // Only the status changes: pendingServerURL is set by OAuthStarted, which was never sent.
        store.receive(Auth::AuthFailed { message }, [message](State &s) { s.status = Auth::Failed { message }; });
        store.finish();
        h.expectEarlierAccount();
        QVERIFY(h.opened.isEmpty());
    }

    void disconnectingClearsAndRaisesTheCounter_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected") << true;
        QTest::newRow("nothing stored") << false;
    }

    void disconnectingClearsAndRaisesTheCounter()
    {
        QFETCH(bool, connected);
        AuthHarness h;
        if (connected)
            h.connectEarlierAccount();
        // The status says connected in both rows, even with an empty keychain, so the second row
        // covers a page that shows an account no longer stored.
        AuthStore store(State { QString(), statusNamed(u"connected"_s), std::nullopt, std::nullopt });
        store.setIOTimeout(5s);
        // Expects no change yet: the status waits for Disconnected, and there was no earlier error
        // to clear.
        store.send(Auth::DisconnectTapped {});
        store.receive(Auth::Disconnected {}, [](State &s) { s.status = Auth::Idle {}; });
        store.finish();
        QVERIFY(!h.stored(u"accessToken"_s));
        QVERIFY(!h.stored(u"username"_s));
        // One raise in both rows, so clearing an already empty keychain counts as a disconnection
        // too.
        QCOMPARE(h.configuration.configurationVersion(), 1);
    }

    void aDisconnectionTheKeyringRefusesKeepsTheAccountConnected()
    {
        AuthHarness h;
        h.connectEarlierAccount();
        h.store->setFailsWrites(true);
        AuthStore store(State { QString(), statusNamed(u"connected"_s), std::nullopt, std::nullopt });
        store.setIOTimeout(5s);
        store.send(Auth::DisconnectTapped {});
        const QString message = u"Could not remove the credentials: Interaction with the keyring is not allowed."_s;
        store.receive(Auth::DisconnectFailed { message }, [message](State &s) { s.disconnectError = message; });
        QVERIFY(std::holds_alternative<Auth::Connected>(store.state().status));
        // Writes are allowed again for the second attempt below; the entries are compared first to
        // show that the refused one removed nothing.
        h.store->setFailsWrites(false);
        h.expectEarlierAccount();

        // Trying again clears the message; this time the keychain lets go.
        store.send(Auth::DisconnectTapped {}, [](State &s) { s.disconnectError.reset(); });
        store.receive(Auth::Disconnected {}, [](State &s) { s.status = Auth::Idle {}; });
        store.finish();
    }

    void appearingShowsTheStoredAccount()
    {
        AuthHarness h;
        AuthStore store(State { QString(), Auth::Failed { u"earlier failure"_s }, std::nullopt, std::nullopt });
        // The keychain is still empty, so the earlier failure must stay on the page. The same
        // action after the account is stored replaces it with the handle.
        store.send(Auth::OnAppear {});
        h.connectEarlierAccount();
        store.send(Auth::OnAppear {}, [](State &s) { s.status = Auth::Connected { u"@me@old.example"_s }; });
        store.finish();
    }

    // Pins the phrases, their order and the length limit of userMessage. The texts are written out
    // here and not shared with the feature, so a change of wording there fails a row.
    void failuresAreShownByFixedRules_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");
        const QString notMastodon
            = u"This server doesn't look like a Mastodon or ActivityPub server. Is the address correct?"_s;
        const QString offline = u"Could not connect to the server. Please check your internet connection."_s;
        const QString notFound = u"Server not found. Please check the address and try again."_s;
        const QString insecure = u"Could not establish a secure connection to the server."_s;
        QTest::newRow("HTML") << u"Unexpected character '<' at line 1"_s << notMastodon;
        QTest::newRow("not JSON") << u"The data is not valid JSON."_s << notMastodon;
        // The marker is followed by a host and a reason that vary, so the rule has to find it
        // within the text and not compare the whole.
        QTest::newRow("undecodable") << u"cannot decode the answer from host: no id"_s << notMastodon;
        QTest::newRow("connection lost") << u"The network connection was lost."_s << offline;
        QTest::newRow("offline") << u"You are not connected to the Internet."_s << offline;
        QTest::newRow("host not found") << u"A server with the specified hostname could not be found."_s << notFound;
        QTest::newRow("nodename") << u"nodename nor servname provided, or not known"_s << notFound;
        QTest::newRow("SSL") << u"An SSL error has occurred."_s << insecure;
        // Matches two rules, and the connection rule is tried before the certificate one.
        QTest::newRow("connect and certificate: table order")
            << u"Could not connect: the certificate is invalid"_s << offline;
        // The limit is strict: 99 characters are still shown as they are, and 100 give the general
        // text.
        QTest::newRow("99 characters") << QString(99, u'x') << QString(99, u'x');
        QTest::newRow("100 characters") << QString(
            100, u'x') << u"Could not connect to the server. Please check the address and try again."_s;
        // Each emoji takes two UTF-16 units, so a limit measured with QString::size() would see
        // 198 and replace the text.
        QTest::newRow("99 emoji count as 99")
            << QString(u"\U0001F3B5"_s).repeated(99) << QString(u"\U0001F3B5"_s).repeated(99);
    }

    void failuresAreShownByFixedRules()
    {
        QFETCH(QString, description);
        QFETCH(QString, shown);
        // Calls the overload that takes a description, which depends on nothing but its argument,
        // so no harness or store is needed.
        QCOMPARE(Auth::userMessage(description), shown);
    }
};

TUNESTEAD_TEST(ActivityPubAuthFeatureTest)
#include "activity_pub_auth_feature_test.moc"
