/*
 * Drives the Bluesky sign-in feature through a test store, with the live client and keychain
 * client working over a fake server and a fake credential store. The store tests build a harness
 * first, because it installs the dependencies that the reducer looks up. They then send an action
 * with the state change it should make and receive the actions that the effects send back. What
 * happens outside the state is checked afterwards: requests at the server, keychain entries, log
 * lines and the configuration counter. The last two tests call the translation of failures into
 * text directly.
 */
#include "app/channels/bluesky/bluesky_auth_feature.h"
#include "app/channels/bluesky/bluesky_error.h"
#include "app/channels/bluesky/fake_bluesky.h"
#include "app/channels/channel_configuration_state.h"
#include "kit/deps/dependency_scope.h"
#include "kit/http/http_error.h"
#include "kit/state/test_store.h"
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

using Auth = BlueskyAuthFeature;
using State = Auth::State;
using AuthStore = TestStore<Auth>;

// The feature keeps its texts private to its own source file, so they are written out again here
// and must be changed in both places.
const QString kInvalidCredentials
    = u"Invalid handle or app password. Make sure you're using an App Password, not your account password."_qs;
const QString kRequired = u"Handle and app password are required."_qs;
const QString kNoConnection = u"Could not connect to Bluesky. Please check your internet connection."_qs;

/// The live client on the fake Bluesky, the page's keychain client over the same instance
/// keychain, and a configuration counter.
struct AuthHarness
{
    AuthHarness()
    {
        // This shared_ptr constructor takes an empty owner, so the pointer refers to the fake's
        // API without owning it and never deletes it. The fake has to outlive whatever keeps a
        // copy.
        const std::shared_ptr<BlueskyAPI> api(std::shared_ptr<BlueskyAPI>(), &fake.api);
        scope.set<BlueskyClient>(BlueskyClient::over(api));
        scope.set<BlueskyKeychainClient>(BlueskyKeychainClient::over(fake.keychain));
        // Only the address is installed, so the harness must stay where it was built.
        scope.set<ChannelConfigurationStateKey>(&configuration);
    }

    /// An account connected before the sign-in.
    void connectEarlierAccount()
    {
        // Writes the six entries straight into the backing store, without a sign-in, so neither
        // the server nor the configuration counter notices.
        storeEntries(*fake.store, fake.keychain.service(),
            { { u"accessToken"_qs, u"old-access"_qs }, { u"refreshToken"_qs, u"old-refresh"_qs },
                { u"handle"_qs, u"old.bsky.social"_qs }, { u"did"_qs, u"did:plc:old"_qs },
                { u"serviceURL"_qs, u"https://old.example"_qs }, { u"appPassword"_qs, u"old-pass"_qs } });
        earlier = keychainClient().snapshot();
    }
    // A failed QVERIFY returns from this helper only. The calling test is recorded as failed but
    // runs on.
    void expectEarlierAccount() const { QVERIFY(keychainClient().snapshot() == earlier); }
    BlueskyKeychainClient keychainClient() const { return BlueskyKeychainClient::over(fake.keychain); }
    std::optional<QString> stored(const QString &entry) const { return fake.keychain.string(entry); }
    // Counts sign-ins on the account's own server; one sent to the default server has a path
    // without "/pds" and is not included.
    qsizetype logins() const
    {
        return fake.server.requestsTo("POST", "/pds/xrpc/com.atproto.server.createSession").size();
    }

    // The order matters: members are destroyed from last to first, so the scope with the installed
    // clients goes before the counter and the fake they refer to.
    FakeBluesky fake;
    ChannelConfigurationState configuration;
    ChannelCredentials::Entries earlier;
    DependencyScope scope;
};

// A state with the inputs already filled in, for tests that are not about typing. The braces
// follow the order of the fields in State, so reordering those fields means changing this line.
State typed(const QString &handle, const QString &password, Auth::AuthStatus status = Auth::Idle {})
{
    return State { handle, password, status, std::nullopt };
}

/// Connect pressed with inputs that pass the check.
void startConnecting(AuthStore &store)
{
    store.send(Auth::ConnectButtonTapped {}, [](State &s) { s.status = Auth::Connecting {}; });
}

// Expects the success action and the changes it makes. The reducer also resets the disconnect
// error; that is left out here because the tests that use this helper have none set.
void expectSignedIn(AuthStore &store, const QString &shown)
{
    store.receive(Auth::LoginSucceeded { shown }, [shown](State &s) {
        s.status = Auth::Connected { shown };
        s.handleInput.clear();
        s.appPasswordInput.clear();
    });
}

} // namespace

// Qt Test runs the private slots as tests and takes a slot with the suffix "_data" as the table of
// rows for its namesake. A new pair must keep the two names in step.
class BlueskyAuthFeatureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, so that work posted by one
    // does not run into the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void aSignInStoresTheSessionAndShowsTheServersHandle_data()
    {
        // The typed and the sent handle are separate columns because the reducer trims: "
        // me.example.com\n" is typed, "me.example.com" must reach the server.
        QTest::addColumn<QString>("typedHandle");
        QTest::addColumn<QString>("sentHandle");
        QTest::addColumn<QString>("password");
        QTest::newRow("as typed") << u"me.example.com"_qs << u"me.example.com"_qs << u"app-pass"_qs;
        QTest::newRow("spaces and a line break around the handle")
            << u"  me.example.com\n"_qs << u"me.example.com"_qs << u"app-pass"_qs;
        // With the "@" and the capitals kept, the fake does not resolve this handle, so this row
        // also covers the sign-in on the default server.
        QTest::newRow("a leading @ and capitals stay") << u"@Me.Example.com"_qs << u"@Me.Example.com"_qs << u"pw"_qs;
        QTest::newRow("a password of spaces is sent as typed") << u"me.example.com"_qs << u"me.example.com"_qs
                                                               << u"   "_qs;
    }

    void aSignInStoresTheSessionAndShowsTheServersHandle()
    {
        QFETCH(QString, typedHandle);
        QFETCH(QString, sentHandle);
        QFETCH(QString, password);
        AuthHarness h;
        // The old entries show that a sign-in replaces all six values and leaves none of the
        // former account.
        h.connectEarlierAccount();
        // A handle the resolver does not know signs in on the default server.
        h.fake.server.route("POST", "/xrpc/com.atproto.server.createSession")
            .answerByDefault(FakeAnswer::json(sessionAnswer(u"access-1"_qs)));
        AuthStore store(State {});
        store.setIOTimeout(5s);
        // The inputs are sent as actions here, to cover their handlers too.
        store.send(Auth::HandleInputChanged { typedHandle }, [&](State &s) { s.handleInput = typedHandle; });
        store.send(Auth::AppPasswordInputChanged { password }, [&](State &s) { s.appPasswordInput = password; });
        startConnecting(store);
        // The same for each row, because the handle comes from the server's answer and not from
        // the input.
        expectSignedIn(store, u"@me.example.com"_qs);
        store.finish();

        // The path tells which server was asked: the resolved handle goes to the one under "/pds",
        // the unresolved one to the root.
        const auto logins = h.fake.server.requestsTo("POST", sentHandle == u"me.example.com"
                ? QByteArray("/pds/xrpc/com.atproto.server.createSession")
                : QByteArray("/xrpc/com.atproto.server.createSession"));
        QCOMPARE(logins.size(), 1);
        // The password must arrive exactly as typed, so the row with three spaces expects three
        // spaces.
        QCOMPARE(json(logins[0].body),
            (QJsonObject { { u"identifier"_qs, sentHandle }, { u"password"_qs, password } }));
        // The stored service URL has to name the server that answered.
        const QString server = sentHandle == u"me.example.com" ? h.fake.pds() : h.fake.server.baseUrl().toString();
        QVERIFY(h.keychainClient().snapshot()
            == (ChannelCredentials::Entries { { u"accessToken"_qs, u"access-1"_qs },
                { u"refreshToken"_qs, u"refresh-1"_qs }, { u"handle"_qs, u"me.example.com"_qs }, { u"did"_qs, kDid },
                { u"serviceURL"_qs, server }, { u"appPassword"_qs, password } }));
        // Only the sign-in raises the counter; the earlier account went straight into the store.
        QCOMPARE(h.configuration.configurationVersion(), 1);
    }

    void missingInputsStartNothing_data()
    {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("password");
        QTest::newRow("both empty") << QString() << QString();
        // Trimming removes tabs and line breaks as well as spaces, so this handle counts as empty.
        QTest::newRow("a handle of blanks and line breaks") << u" \n\t "_qs << u"app-pass"_qs;
        QTest::newRow("no password") << u"me.example.com"_qs << QString();
    }

    void missingInputsStartNothing()
    {
        QFETCH(QString, handle);
        QFETCH(QString, password);
        AuthHarness h;
        // Starts out connected, to show that the refused tap replaces even that status.
        AuthStore store(typed(handle, password, Auth::Connected { u"@me.example.com"_qs }));
        store.send(Auth::ConnectButtonTapped {}, [](State &s) { s.status = Auth::Failed { kRequired }; });
        store.finish();
        // The check has to stop the sign-in before a request is made, not just change the status.
        QCOMPARE(h.fake.server.requestCount(), 0);
    }

    void aRefusedSignInShowsWhyAndKeepsTheEarlierAccount_data()
    {
        // The first three columns make up the server's answer, the last is the text the user must
        // see. The status has its own effect: 429 ends as the rate limit text and 502 as the
        // connection text, while 400 and 401 are judged by the message.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("wrong password") << 401 << u"AuthenticationRequired"_qs << u"Invalid identifier or password"_qs
                                        << kInvalidCredentials;
        // The phrase is found in the message although the error name is another one, so this still
        // counts as wrong credentials.
        QTest::newRow("the error name written in the message")
            << 400 << u"InvalidRequest"_qs << u"AuthenticationRequired: bad handle"_qs << kInvalidCredentials;
        // Contains none of the known phrases, so the server's message is shown after "Login
        // failed: ".
        QTest::newRow("a second factor is asked for")
            << 401 << u"AuthFactorTokenRequired"_qs << u"A sign in code has been sent to your email address"_qs
            << u"Login failed: A sign in code has been sent to your email address"_qs;
        QTest::newRow("suspended") << 400 << u"AccountTakedown"_qs << u"Account has been suspended"_qs
                                   << u"This account has been suspended or taken down."_qs;
        QTest::newRow("taken down") << 401 << u"AccountTakedown"_qs << u"Account has been taken down"_qs
                                    << u"This account has been suspended or taken down."_qs;
        QTest::newRow("too many attempts") << 429 << u"RateLimitExceeded"_qs << QString()
                                           << u"Too many attempts. Please try again later."_qs;
        QTest::newRow("the server is down") << 502 << QString() << QString() << kNoConnection;
    }

    void aRefusedSignInShowsWhyAndKeepsTheEarlierAccount()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        AuthHarness h;
        h.connectEarlierAccount();
        h.fake.server.route("POST", "/pds/xrpc/com.atproto.server.createSession")
            .answer(xrpcError(status, error, message));
        // Has to exist before the sign-in starts, to catch the lines it writes.
        SystemLogCapture log(TUNESTEAD_BUNDLE_ID ".BlueskyAuthFeature");
        AuthStore store(typed(u"me.example.com"_qs, u"wrong"_qs));
        store.setIOTimeout(5s);
        startConnecting(store);
        store.receive(Auth::LoginFailed { shown }, [shown](State &s) { s.status = Auth::Failed { shown }; });
        store.finish();

        h.expectEarlierAccount();
        // The configuration is the same as before, so nobody must be told of a change.
        QCOMPARE(h.configuration.configurationVersion(), 0);
        // A single line, because the sign-in stopped before the step that stores the session and
        // writes its own line.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines()[0].message.startsWith(u"[Auth] Login failed: "), qPrintable(log.lines()[0].message));
        // The typed password is "wrong", a word that none of the server messages in the table
        // contain, so finding it in the log would mean the password was written there.
        QVERIFY(!log.lines()[0].message.contains(u"wrong"));

        // The next page shows the earlier account as connected.
        AuthStore next(State {});
        next.send(Auth::OnAppear {}, [](State &s) { s.status = Auth::Connected { u"@old.bsky.social"_qs }; });
        next.finish();
    }

    void aKeychainThatRefusesTheSessionPutsTheEarlierAccountBack_data()
    {
        QTest::addColumn<int>("writesTaken");
        // The client writes two tokens as it signs in; the six entries of the sign-in follow.
        QTest::newRow("the client's refresh token") << 1;
        // Two writes cover the client's tokens, so the third, the sign-in's own access token, is
        // refused.
        QTest::newRow("the sign-in's first entry") << 2;
        // After the client's two come access token, refresh token and handle, which makes five;
        // the sixth write, the DID, is refused.
        QTest::newRow("the DID") << 5;
        // The seventh write is the service URL, so just the last of the six entries is refused and
        // the other five must be put back.
        QTest::newRow("the app password") << 7;
    }

    void aKeychainThatRefusesTheSessionPutsTheEarlierAccountBack()
    {
        QFETCH(int, writesTaken);
        AuthHarness h;
        h.connectEarlierAccount();
        // Set after the earlier account is in place, so the count begins with the writes of the
        // sign-in.
        h.fake.store->failAfter(writesTaken);
        SystemLogCapture log(TUNESTEAD_BUNDLE_ID ".BlueskyAuthFeature");
        AuthStore store(typed(u"me.example.com"_qs, u"app-pass"_qs));
        store.setIOTimeout(5s);
        startConnecting(store);
        // A refusal inside the client is the keyring's own; one of the sign-in's writes is reported
        // as the sign-in's.
        const QString shown = writesTaken < 2
            ? u"Interaction with the keyring is not allowed."_qs
            : u"Could not save credentials. Please check Keychain access and try again."_qs;
        store.receive(Auth::LoginFailed { shown }, [shown](State &s) { s.status = Auth::Failed { shown }; });
        store.finish();
        h.expectEarlierAccount();
        QCOMPARE(h.configuration.configurationVersion(), 0);
        // With one write taken, the exception comes out of the client's login, so the step that
        // logs a storing failure is never reached.
        if (writesTaken >= 2) {
            // The order is fixed: first the storing failure with its cause, then the login failure
            // with the error that replaced it.
            QCOMPARE(log.lines().size(), 2);
            QVERIFY(log.lines()[0].message.startsWith(u"[Auth] Failed to store credentials: "));
            QCOMPARE(log.lines()[1].message,
                u"[Auth] Login failed: Could not save credentials. Please check Keychain access and try again."_qs);
        }
    }

    void disconnectingClearsTheKeychainAndRaisesTheCounter()
    {
        AuthHarness h;
        h.connectEarlierAccount();
        AuthStore store(typed(QString(), QString(), Auth::Connected { u"@old.bsky.social"_qs }));
        store.setIOTimeout(5s);
        // No state change is expected yet: the status turns idle only when the keychain has been
        // emptied, and there is no earlier error to clear.
        store.send(Auth::DisconnectTapped {});
        store.receive(Auth::Disconnected {}, [](State &s) { s.status = Auth::Idle {}; });
        store.finish();
        for (const auto &[entry, value] : h.keychainClient().snapshot())
            QVERIFY2(!value, qPrintable(entry));
        // Asked for by name as well, since the loop above would pass on a snapshot without
        // entries.
        QVERIFY(!h.stored(u"appPassword"_qs));
        // The effect raises the counter once, and the Disconnected action must not add a second
        // time.
        QCOMPARE(h.configuration.configurationVersion(), 1);
    }

    void aDisconnectionTheKeyringRefusesKeepsTheAccountConnected()
    {
        AuthHarness h;
        h.connectEarlierAccount();
        // Makes the removal fail, while the entries can still be read.
        h.fake.store->setFailsWrites(true);
        AuthStore store(typed(QString(), QString(), Auth::Connected { u"@old.bsky.social"_qs }));
        store.setIOTimeout(5s);
        store.send(Auth::DisconnectTapped {});
        const QString message = u"Could not remove the credentials: Interaction with the keyring is not allowed."_qs;
        store.receive(Auth::DisconnectFailed { message }, [message](State &s) { s.disconnectError = message; });
        // The failed attempt may only add its message; the status has to stay as it was.
        QVERIFY(std::holds_alternative<Auth::Connected>(store.state().status));
        h.fake.store->setFailsWrites(false);
        // Not one of the six entries may be lost in the refused attempt.
        h.expectEarlierAccount();

        // Trying again clears the error; this time the keychain takes it.
        store.send(Auth::DisconnectTapped {}, [](State &s) { s.disconnectError.reset(); });
        store.receive(Auth::Disconnected {}, [](State &s) { s.status = Auth::Idle {}; });
        store.finish();
    }

    void aSignInRunningWhileDisconnectingStillConnects()
    {
        AuthHarness h;
        // A held answer keeps the sign-in waiting at the server, which leaves room for a whole
        // disconnection in between.
        FakeAnswer held = FakeAnswer::json(sessionAnswer(u"access-2"_qs));
        held.held = true;
        h.fake.server.route("POST", "/pds/xrpc/com.atproto.server.createSession").answer(held);
        AuthStore store(typed(u"me.example.com"_qs, u"app-pass"_qs));
        store.setIOTimeout(5s);
        startConnecting(store);
        // Waits until the request has really arrived. Disconnecting sooner would leave the order
        // of the two operations to chance.
        QVERIFY(QTest::qWaitFor([&] { return h.fake.server.heldCount() == 1; }, 5000));
        store.send(Auth::DisconnectTapped {});
        // The status goes from connecting to idle although the sign-in is still running.
        store.receive(Auth::Disconnected {}, [](State &s) { s.status = Auth::Idle {}; });
        QCOMPARE(h.configuration.configurationVersion(), 1);
        h.fake.server.release();
        expectSignedIn(store, u"@me.example.com"_qs);
        store.finish();
        // The session was stored after the keychain had been emptied, so the new account is the
        // one that remains.
        QCOMPARE(h.stored(u"accessToken"_qs), std::optional(u"access-2"_qs));
        // One raise comes from the disconnection and one from the sign-in.
        QCOMPARE(h.configuration.configurationVersion(), 2);
    }

    void twoConnectTapsBothDeliver()
    {
        AuthHarness h;
        AuthStore store(typed(u"me.example.com"_qs, u"app-pass"_qs));
        store.setIOTimeout(5s);
        startConnecting(store);
        // The status is already connecting, so no change is expected, yet a second sign-in starts.
        // Both taps come before a result is received, so the inputs are still filled in for this
        // one.
        store.send(Auth::ConnectButtonTapped {});
        store.receive(Auth::LoginSucceeded { u"@me.example.com"_qs }, [](State &s) {
            s.status = Auth::Connected { u"@me.example.com"_qs };
            s.handleInput.clear();
            s.appPasswordInput.clear();
        });
        // Brings the same handle and finds the inputs already empty, so the state stays equal; the
        // counter is raised all the same.
        store.receive(Auth::LoginSucceeded { u"@me.example.com"_qs });
        store.finish();
        QCOMPARE(h.logins(), 2);
        QCOMPARE(h.configuration.configurationVersion(), 2);
    }

    void appearingShowsTheStoredHandle()
    {
        AuthHarness h;
        AuthStore store(typed(u"typed"_qs, QString(), Auth::Failed { u"earlier failure"_qs }));
        // The keychain is still empty, so the earlier failure must stay on the page.
        store.send(Auth::OnAppear {});
        h.connectEarlierAccount();
        // Now a handle is stored, and the same action replaces the failure. The typed input is not
        // touched.
        store.send(Auth::OnAppear {}, [](State &s) { s.status = Auth::Connected { u"@old.bsky.social"_qs }; });
        store.finish();
    }

    void blueskyErrorsAreShownByKind_data()
    {
        // The kind passes through the table as an int and is cast back in the test. A refused
        // login has no row here, because its text depends on the server's message and is covered
        // by the refused sign-ins above.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        using Kind = BlueskyError::Kind;
        QTest::newRow("post failed") << int(Kind::postFailed) << u"Post failed: text"_qs;
        QTest::newRow("network") << int(Kind::networkError) << kNoConnection;
        QTest::newRow("not authenticated") << int(Kind::notAuthenticated) << u"Not connected to Bluesky."_qs;
        QTest::newRow("invalid handle") << int(Kind::invalidHandle)
                                        << u"Invalid handle format. Use yourname.bsky.social or a custom domain."_qs;
        QTest::newRow("expired") << int(Kind::tokenExpired) << u"Session expired. Please reconnect."_qs;
        QTest::newRow("rate limited") << int(Kind::rateLimited) << u"Too many attempts. Please try again later."_qs;
        QTest::newRow("keychain")
            << int(Kind::keychainWriteFailed)
            << u"Could not save credentials. Please check Keychain access and try again."_qs;
    }

    void blueskyErrorsAreShownByKind()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        // Post and network errors are made with a text, the others from their kind alone. Only the
        // post error shows its text; the "x" of the network error must not appear.
        const auto error = BlueskyError::Kind(kind) == BlueskyError::Kind::postFailed
            ? BlueskyError::postFailed(u"text"_qs)
            : BlueskyError::Kind(kind) == BlueskyError::Kind::networkError ? BlueskyError::networkError(u"x"_qs)
                                                                          : BlueskyError::of(BlueskyError::Kind(kind));
        QCOMPARE(Auth::userMessage(std::make_exception_ptr(error)), shown);
    }

    void otherFailuresAreShownByTheirDescription_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");
        const QString notFound = u"Server not found. Please check the handle and try again."_qs;
        // This and the next four rows cover the five known phrases, one each.
        QTest::newRow("connect") << u"Could not connect to the server."_qs << kNoConnection;
        QTest::newRow("lost") << u"The network connection was lost."_qs << kNoConnection;
        QTest::newRow("offline") << u"The computer is not connected to the Internet."_qs << kNoConnection;
        QTest::newRow("host") << u"A server with the specified hostname could not be found."_qs << notFound;
        QTest::newRow("nodename") << u"nodename nor servname provided, or not known"_qs << notFound;
        // This row and the next mark the limit: 99 characters are shown unchanged, 100 are
        // replaced by the general text.
        QTest::newRow("99 characters") << QString(99, u'x') << QString(99, u'x');
        QTest::newRow("100 characters") << QString(100, u'x') << u"Could not connect to Bluesky. Please try again."_qs;
        // Each of these emoji takes two UTF-16 units, so the string has a length of 198 and would
        // be replaced if units were counted.
        QTest::newRow("99 emoji count as 99")
            << QString(u"\U0001F3B5"_qs).repeated(99) << QString(u"\U0001F3B5"_qs).repeated(99);
    }

    void otherFailuresAreShownByTheirDescription()
    {
        QFETCH(QString, description);
        QFETCH(QString, shown);
        QCOMPARE(Auth::userMessage(description), shown);
        // The same text inside an exception has to give the same result, which also covers the
        // rethrow and the step that gets the description out of it.
        QCOMPARE(Auth::userMessage(std::make_exception_ptr(std::runtime_error(description.toStdString()))), shown);
    }
};

TUNESTEAD_TEST(BlueskyAuthFeatureTest)
#include "bluesky_auth_feature_test.moc"
