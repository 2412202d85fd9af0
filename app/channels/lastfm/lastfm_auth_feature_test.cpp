/*
 * Drives LastFMAuthFeature through connecting, polling, storing, checking and disconnecting,
 * against a fake Last.fm server, an in-memory keychain and a clock that moves when a test advances
 * it. AuthHarness builds these collaborators and registers them as dependencies, so a test creates
 * it before its store. The test then sends actions to the store and receives, in order, those the
 * effects send back; a lambda gives the expected state change, and leaving it out means the status
 * stays as it was. Feature time passes through advance(), but HTTP answers arrive in real time and
 * have to be waited for on the event loop.
 */
#include "app/channels/channel_configuration_state.h"
#include "app/channels/lastfm/lastfm_auth_feature.h"
#include "app/channels/lastfm/lastfm_client.h"
#include "app/channels/lastfm/lastfm_keychain_client.h"
#include "app/channels/lastfm/lastfm_test_support.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/state/store.h"
#include "kit/state/test_store.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

using Auth = LastFMAuthFeature;
using State = Auth::State;
using AuthStore = TestStore<Auth>;

const ChannelInstanceID kLastFM(QStringLiteral("lastfm"));

// Stands in for a keychain write that fails, see storingCredentials().
QCoro::Task<void> failWithKeychainError()
{
    // The co_return below is never reached, but it makes this function a coroutine: the exception
    // is kept in the task and rethrown where the task is awaited. Without it the call itself would
    // throw, before there was a task to await.
    throw KeychainError::interactionNotAllowed();
    co_return;
}

/// The feature's collaborators: the fake Last.fm (its HTTP session on a clock of its own, so
/// request time-outs never fire while the feature's clock moves), an in-memory instance
/// keychain, a recording browser and a configuration counter.
struct AuthHarness
{
    // The keychain client works over the same store that stored() reads, so what the feature
    // writes can be checked without going through the client.
    AuthHarness()
        : keychain(LastFMKeychainClient::over(ChannelKeychain(kLastFM, store)))
    {
        install();
    }

    // Runs from the constructor's body, when the members it hands out have been built.
    void install()
    {
        scope.set<WebServiceClock>(clock);
        scope.set<LastFMClient>(
            LastFMClient::over(lastFM.makeAPI(apiClock), QUrl(QStringLiteral("https://www.last.fm"))));
        scope.set<LastFMKeychainClient>(keychain);
        // The lambda captures this, so the harness has to stay where it was built for as long as
        // the scope can hand the client out.
        scope.set<OpenURLClient>({ .open = [this](QUrl url) {
            opened << url;
            return true;
        } });
        scope.set<ChannelConfigurationStateKey>(&configuration);
    }

    // Puts credentials in place before a test begins. It writes through the client and not through
    // the feature, so the configuration version stays at 0 and a later count of 1 belongs to the
    // feature alone.
    void storeCredentials(const QString &key, const QString &username)
    {
        waitForTask(keychain.setSessionKey(key));
        waitForTask(keychain.setUsername(username));
    }
    // Reads the entry straight from the store and gives nullopt when there is none. This also
    // holds in tests that replace the keychain client by one whose writes fail.
    std::optional<QString> stored(const QString &entry) const
    {
        return store->string(ChannelKeychain::serviceName(kLastFM), entry);
    }
    // Counts the requests the fake has received, answered or still held. The cast to int lets
    // QCOMPARE take it together with plain int literals.
    int sessionCalls() const { return int(lastFM.callsOf(QStringLiteral("auth.getSession")).size()); }

    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    // No test advances this one; advancing `clock` by an hour therefore leaves the HTTP session's
    // time where it was.
    TestClock apiClock;
    FakeLastFM lastFM;
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
    // Has to be declared after `store`, because members are initialised in the order of their
    // declaration and this one is built from it.
    LastFMKeychainClient keychain;
    ChannelConfigurationState configuration;
    QList<QUrl> opened;
    // Declared last and so destroyed first: the dependencies are withdrawn while the objects they
    // refer to, such as `configuration`, still exist.
    DependencyScope scope;
};

// Needed where a test talks to the fake server: its answers come over a local HTTP connection and
// take real time, however the feature's clock stands. Tests that make no request leave it out.
void useRealIO(AuthStore &store)
{
    store.setIOTimeout(5s);
}

/// Waits (on local I/O) until only `count` effects run.
bool settlesTo(const AuthStore &store, int count)
{
    return QTest::qWaitFor([&] { return store.runningEffectCount() == count; }, 5000);
}

State stateWith(Auth::AuthStatus value)
{
    return State { std::move(value) };
}

// Turns the names in the data tables into statuses. A name not listed here, "failed" among them,
// gives Failed, so a misspelt row would quietly test that status.
Auth::AuthStatus statusNamed(const QString &name)
{
    if (name == u"idle")
        return Auth::Idle {};
    if (name == u"requestingToken")
        return Auth::RequestingToken {};
    if (name == u"waitingForBrowser")
        return Auth::WaitingForBrowser { QStringLiteral("tok-1") };
    if (name == u"exchangingToken")
        return Auth::ExchangingToken {};
    if (name == u"authorized")
        return Auth::Authorized { QStringLiteral("rj") };
    return Auth::Failed { QStringLiteral("earlier failure") };
}

/// Connects and lets the page open: the store ends waiting for the browser, 5 s before polling.
void connectAndOpenPage(AuthStore &store, AuthHarness &h)
{
    // The token request answers with tok-1, and that same token has to appear in the page's
    // address, in the polls and in the expiry action.
    store.send(Auth::ConnectClicked {}, [](State &s) { s.status = Auth::RequestingToken {}; });
    store.receive(Auth::TokenReceived { QStringLiteral("tok-1") },
        [](State &s) { s.status = Auth::WaitingForBrowser { QStringLiteral("tok-1") }; });
    QCOMPARE(h.opened,
        (QList<QUrl> { QUrl(QStringLiteral("https://www.last.fm/api/auth/?api_key=test-api-key&token=tok-1")) }));
}

/// From waiting for the browser to a running polling timer.
void startPolling(AuthStore &store, AuthHarness &h)
{
    const Duration deadline = h.clock->now() + 60min;
    // Stopping 1 ms short of the 5 s shows that polling does not start early; the last millisecond
    // then brings StartPolling.
    h.clock->advance(5s - 1ms);
    QCOMPARE(store.receivedActionCount(), 0);
    h.clock->advance(1ms);
    store.receive(Auth::StartPolling { QStringLiteral("tok-1"), deadline });
}

} // namespace

class LastFMAuthFeatureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, so work one of them left
    // posted is dealt with before the next begins.
    void cleanup() { TestClock::drainPostedWork(); }

    void pollingFindsTheApproval()
    {
        AuthHarness h;
        // The scripted answer serves the first poll only. The second gets the fake's default
        // answer, the session of rj with the key sk-1.
        h.lastFM.script(QStringLiteral("auth.getSession"), FakeLastFM::error(14, "Unauthorized Token"));
        AuthStore store(State {});
        useRealIO(store);

        connectAndOpenPage(store, h);
        startPolling(store, h);
        QCOMPARE(h.sessionCalls(), 0);

        // First tick 3 s after the wait: the token is not approved yet, nothing happens.
        h.clock->advance(3s - 1ms);
        QCOMPARE(store.receivedActionCount(), 0);
        h.clock->advance(1ms);
        store.receive(Auth::PollTick { QStringLiteral("tok-1") });
        QVERIFY(settlesTo(store, 1)); // the timer goes on
        QCOMPARE(h.sessionCalls(), 1);
        QCOMPARE(h.lastFM.callsOf(QStringLiteral("auth.getSession")).first().value(QStringLiteral("token")),
            QStringLiteral("tok-1"));

        // The next one, 3 s later, finds the session.
        h.clock->advance(3s);
        store.receive(Auth::PollTick { QStringLiteral("tok-1") });
        // A session found by polling arrives while the status is still waiting for the browser, so
        // it is this action that moves it to ExchangingToken. After the completion button the
        // status is there already.
        store.receive(Auth::SessionReceived { QStringLiteral("sk-1"), QStringLiteral("rj") },
            [](State &s) { s.status = Auth::ExchangingToken {}; });
        store.receive(Auth::CredentialsStored { QStringLiteral("rj") },
            [](State &s) { s.status = Auth::Authorized { QStringLiteral("rj") }; });
        store.finish();

        QCOMPARE(h.sessionCalls(), 2);
        QCOMPARE(h.stored(QStringLiteral("sessionKey")), std::optional(QStringLiteral("sk-1")));
        QCOMPARE(h.stored(QStringLiteral("username")), std::optional(QStringLiteral("rj")));
        // Key and user name are two writes but one attempt to store, so the version rises once.
        QCOMPARE(h.configuration.configurationVersion(), 1);
        QCOMPARE(h.opened.size(), 1);
        QCOMPARE(h.clock->sleeperCount(), 0);
    }

    // The same error 14 that polling passes over in silence is a failure here, because the user
    // said the approval was done.
    void completionButtonExchangesTheToken_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // empty: authorized

        QTest::newRow("approved") << fixture("{'session':{'name':'rj','key':'sk-1','subscriber':0}}") << 200
                                  << QString();
        QTest::newRow("not approved") << fixture("{'error':14,'message':'Unauthorized Token'}") << 403
                                      << QStringLiteral("Last.fm API error 14: Unauthorized Token");
    }

    void completionButtonExchangesTheToken()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, error);

        AuthHarness h;
        h.lastFM.script(QStringLiteral("auth.getSession"), FakeAnswer::withStatus(status, answer, "application/json"));
        AuthStore store(State {});
        useRealIO(store);
        connectAndOpenPage(store, h);
        startPolling(store, h);

        store.send(Auth::CompleteAuthClicked {}, [](State &s) { s.status = Auth::ExchangingToken {}; });
        if (error.isEmpty()) {
            // No state change is expected: the button has already set ExchangingToken, and the
            // status stays there until the credentials are stored.
            store.receive(Auth::SessionReceived { QStringLiteral("sk-1"), QStringLiteral("rj") });
            store.receive(Auth::CredentialsStored { QStringLiteral("rj") },
                [](State &s) { s.status = Auth::Authorized { QStringLiteral("rj") }; });
        } else {
            store.receive(Auth::AuthFailed { error }, [&](State &s) { s.status = Auth::Failed { error }; });
        }
        // Polling stopped with the button: no tick comes any more.
        h.clock->advance(30s);
        store.finish();

        QCOMPARE(h.sessionCalls(), 1);
        // A refused exchange never gets as far as storing, so the version stays at 0.
        QCOMPARE(h.configuration.configurationVersion(), error.isEmpty() ? 1 : 0);
        QCOMPARE(h.stored(QStringLiteral("sessionKey")).has_value(), error.isEmpty());
    }

    void tokenRequestFailure()
    {
        AuthHarness h;
        h.lastFM.setDefault(QStringLiteral("auth.getToken"), FakeAnswer::withStatus(500));
        AuthStore store(State {});
        useRealIO(store);

        store.send(Auth::ConnectClicked {}, [](State &s) { s.status = Auth::RequestingToken {}; });
        // Matched by type alone; the error text is checked through the state it leads to.
        store.receive<Auth::TokenRequestFailed>(
            [](State &s) { s.status = Auth::Failed { QStringLiteral("unacceptable status 500 from 127.0.0.1") }; });
        store.finish();
        QVERIFY(h.opened.isEmpty());
    }

    void cancelDuringTheWaitStartsNoPolling()
    {
        AuthHarness h;
        AuthStore store(State {});
        useRealIO(store);
        connectAndOpenPage(store, h);

        store.send(Auth::CancelAuthClicked {}, [](State &s) { s.status = Auth::Idle {}; });
        // The browser's wait is not cancelled; its StartPolling finds nothing to do.
        h.clock->advance(5s);
        // The action arrives although the user cancelled, finds the status Idle and starts no
        // timer. The 30 s that follow would have held ten ticks of 3 s.
        store.receive<Auth::StartPolling>();
        h.clock->advance(30s);
        store.finish();
        QCOMPARE(h.sessionCalls(), 0);
    }

    // Cancels while a poll is under way and Last.fm's answer is held back, then lets the answer
    // go: a session for an abandoned attempt must not be stored.
    void sessionArrivingAfterCancelIsDropped()
    {
        AuthHarness h;
        FakeAnswer held = FakeAnswer::json(fixture("{'session':{'name':'rj','key':'sk-1','subscriber':0}}"));
        held.held = true;
        h.lastFM.script(QStringLiteral("auth.getSession"), held);
        AuthStore store(State {});
        useRealIO(store);
        connectAndOpenPage(store, h);
        startPolling(store, h);
        h.clock->advance(3s);
        store.receive(Auth::PollTick { QStringLiteral("tok-1") });
        // Waits until the request has reached the server. Cancelling sooner could stop the poll
        // before it was sent, and the late answer would go untested.
        QVERIFY(QTest::qWaitFor([&] { return h.lastFM.server.heldCount() == 1; }, 5000));

        store.send(Auth::CancelAuthClicked {}, [](State &s) { s.status = Auth::Idle {}; });
        h.lastFM.server.release();
        QVERIFY(settlesTo(store, 0));
        h.clock->advance(30s);
        store.finish();

        QCOMPARE(h.stored(QStringLiteral("sessionKey")), std::nullopt);
        QCOMPARE(h.configuration.configurationVersion(), 0);
    }

    // The rows are the statuses in which a session is not expected. In the other two,
    // WaitingForBrowser and ExchangingToken, it is accepted and stored.
    void lateSessionInAnotherStateIsDropped_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("idle") << QStringLiteral("idle");
        QTest::newRow("requesting a new token") << QStringLiteral("requestingToken");
        QTest::newRow("authorized") << QStringLiteral("authorized");
        QTest::newRow("failed") << QStringLiteral("failed");
    }

    void lateSessionInAnotherStateIsDropped()
    {
        QFETCH(QString, from);
        AuthHarness h;
        AuthStore store(stateWith(statusNamed(from)));
        store.send(Auth::SessionReceived { QStringLiteral("sk-9"), QStringLiteral("someone") });
        store.finish();
        QCOMPARE(h.stored(QStringLiteral("sessionKey")), std::nullopt);
    }

    void pollingGivesUpAfterAnHourWithOnePollAtATime()
    {
        AuthHarness h;
        FakeAnswer held = FakeAnswer::json(fixture("{'error':14,'message':'Unauthorized Token'}"), 403);
        held.held = true;
        h.lastFM.script(QStringLiteral("auth.getSession"), held);
        AuthStore store(State {});
        useRealIO(store);
        connectAndOpenPage(store, h);
        startPolling(store, h);
        h.clock->advance(3s);
        store.receive(Auth::PollTick { QStringLiteral("tok-1") });
        QVERIFY(QTest::qWaitFor([&] { return h.lastFM.server.heldCount() == 1; }, 5000));

        // The first poll never answers: every later tick finds it still in flight.
        h.clock->advance(60min - 8s - 1ms);
        const int ticks = store.receivedActionCount();
        // Ticks fall at 5 s + 3 s × n. The last before 3600 s is n = 1198, at 3599 s, and the
        // first, at 8 s, was received above, which leaves 1197.
        QCOMPARE(ticks, 1197); // 11 s, 14 s, ... 3599 s
        for (int tick = 0; tick < ticks; ++tick)
            store.receive(Auth::PollTick { QStringLiteral("tok-1") });
        // Reaches 3600 s, the deadline. The next tick would have been due at 3602 s, so the expiry
        // does not wait for one.
        h.clock->advance(1ms);
        store.receive(Auth::AuthorizationExpired { QStringLiteral("tok-1") },
            [](State &s) { s.status = Auth::Failed { Auth::authorizationExpired() }; });
        // Reaching 0 shows that giving up ends the hanging poll as well as the timer, since the
        // held answer is never released.
        QVERIFY(settlesTo(store, 0));
        store.finish();

        QCOMPARE(h.sessionCalls(), 1);
        QCOMPARE(h.clock->sleeperCount(), 0);
    }

    // Error 15 ends the attempt at the first poll, long before the deadline, and leads to the same
    // action and message as running out of time.
    void expiredTokenEndsPolling()
    {
        AuthHarness h;
        h.lastFM.script(QStringLiteral("auth.getSession"), FakeLastFM::error(15, "Token has expired"));
        AuthStore store(State {});
        useRealIO(store);
        connectAndOpenPage(store, h);
        startPolling(store, h);
        h.clock->advance(3s);
        store.receive(Auth::PollTick { QStringLiteral("tok-1") });
        store.receive(Auth::AuthorizationExpired { QStringLiteral("tok-1") },
            [](State &s) { s.status = Auth::Failed { Auth::authorizationExpired() }; });
        h.clock->advance(30s);
        store.finish();
        QCOMPARE(h.sessionCalls(), 1);
    }

    // The rows are the five statuses other than WaitingForBrowser, the one in which a tick may
    // start a poll.
    void tickOutsideTheWaitStartsNoPoll_data()
    {
        QTest::addColumn<QString>("from");
        for (const char *name : { "authorized", "failed", "idle", "requestingToken", "exchangingToken" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void tickOutsideTheWaitStartsNoPoll()
    {
        QFETCH(QString, from);
        AuthHarness h;
        AuthStore store(stateWith(statusNamed(from)));
        store.send(Auth::PollTick { QStringLiteral("tok-1") });
        QCOMPARE(store.runningEffectCount(), 0);
        store.finish();
        QCOMPARE(h.sessionCalls(), 0);
    }

    void tickAfterTheWaitEndedStopsTheTimer()
    {
        AuthHarness h;
        AuthStore store(stateWith(Auth::WaitingForBrowser { QStringLiteral("tok-1") }));
        store.send(Auth::StartPolling { QStringLiteral("tok-1"), 60min });
        // A failure does not itself stop the timer: one more tick comes 3 s later, finds the
        // status Failed, and that tick ends the timer without asking Last.fm.
        store.send(Auth::AuthFailed { QStringLiteral("x") },
            [](State &s) { s.status = Auth::Failed { QStringLiteral("x") }; });

        h.clock->advance(3s);
        store.receive(Auth::PollTick { QStringLiteral("tok-1") });
        // No further tick: an unreceived one would fail the store at its end.
        h.clock->advance(30s);
        store.finish();
        QCOMPARE(h.sessionCalls(), 0);
        QCOMPARE(h.clock->sleeperCount(), 0);
    }

    void actionsThatLookAtTheStatus_data()
    {
        QTest::addColumn<QString>("from");
        for (const char *name : { "idle", "requestingToken", "exchangingToken", "authorized", "failed" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Outside the wait for the browser, neither StartPolling nor the completion button do anything.
    void actionsThatLookAtTheStatus()
    {
        QFETCH(QString, from);
        AuthHarness h;
        AuthStore store(stateWith(statusNamed(from)));
        store.send(Auth::StartPolling { QStringLiteral("tok-1"), 60min });
        store.send(Auth::CompleteAuthClicked {});
        // Checked directly after sending, so an effect started by either action would still be
        // counted.
        QCOMPARE(store.runningEffectCount(), 0);
        store.finish();
        QCOMPARE(h.sessionCalls(), 0);
    }

    // A failed write must leave the entries as they were before: old-key with olduser where there
    // were earlier credentials, nothing where there were none. The key and the name are never left
    // from two different sessions.
    void storingCredentials_data()
    {
        QTest::addColumn<bool>("earlierCredentials");
        QTest::addColumn<QString>("failingWrite"); // empty, "sessionKey" or "username"
        QTest::addColumn<QString>("sessionKey"); // expected afterwards; empty: none
        QTest::addColumn<QString>("username");

        QTest::newRow("both written") << false << QString() << QStringLiteral("sk-1") << QStringLiteral("rj");
        QTest::newRow("a session equal to the stored one is written again")
            << true << QString() << QStringLiteral("sk-1") << QStringLiteral("rj");
        QTest::newRow("the session key cannot be written")
            << true << QStringLiteral("sessionKey") << QStringLiteral("old-key") << QStringLiteral("olduser");
        QTest::newRow("the user name cannot be written: the earlier key is back")
            << true << QStringLiteral("username") << QStringLiteral("old-key") << QStringLiteral("olduser");
        QTest::newRow("the user name cannot be written: nothing stays stored")
            << false << QStringLiteral("username") << QString() << QString();
    }

    void storingCredentials()
    {
        QFETCH(bool, earlierCredentials);
        QFETCH(QString, failingWrite);
        QFETCH(QString, sessionKey);
        QFETCH(QString, username);

        AuthHarness h;
        // In the row without a failing write the earlier credentials equal the new ones, sk-1 and
        // rj; elsewhere they differ, so that a restored value can be told from a new one.
        if (earlierCredentials)
            h.storeCredentials(failingWrite.isEmpty() ? QStringLiteral("sk-1") : QStringLiteral("old-key"),
                failingWrite.isEmpty() ? QStringLiteral("rj") : QStringLiteral("olduser"));
        // A copy, in which one write is replaced. The other functions still work on the harness's
        // store, which lets the feature put back what was there.
        LastFMKeychainClient keychain = h.keychain;
        if (failingWrite == u"sessionKey")
            keychain.setSessionKey = [](QString) { return failWithKeychainError(); };
        if (failingWrite == u"username")
            keychain.setUsername = [](QString) { return failWithKeychainError(); };
        // This inner scope covers the harness's keychain client with the failing copy and must
        // exist before the store that is to use it.
        DependencyScope scope;
        scope.set<LastFMKeychainClient>(keychain);
        AuthStore store(stateWith(Auth::WaitingForBrowser { QStringLiteral("tok-1") }));

        store.send(Auth::SessionReceived { QStringLiteral("sk-1"), QStringLiteral("rj") },
            [](State &s) { s.status = Auth::ExchangingToken {}; });
        if (failingWrite.isEmpty()) {
            store.receive(Auth::CredentialsStored { QStringLiteral("rj") },
                [](State &s) { s.status = Auth::Authorized { QStringLiteral("rj") }; });
        } else {
            store.receive(Auth::CredentialsStoreFailed {},
                [](State &s) { s.status = Auth::Failed { Auth::failedToSaveCredentials() }; });
        }
        store.finish();

        const auto expected = [](const QString &text) { return text.isEmpty() ? std::nullopt : std::optional(text); };
        QCOMPARE(h.stored(QStringLiteral("sessionKey")), expected(sessionKey));
        QCOMPARE(h.stored(QStringLiteral("username")), expected(username));
        // The version rises after a failed attempt too, so 1 holds for each row.
        QCOMPARE(h.configuration.configurationVersion(), 1);
    }

    void disconnectWhileWaiting()
    {
        AuthHarness h;
        h.storeCredentials(QStringLiteral("sk-0"), QStringLiteral("rj"));
        AuthStore store(stateWith(Auth::WaitingForBrowser { QStringLiteral("tok-1") }));
        store.send(Auth::StartPolling { QStringLiteral("tok-1"), 60min });

        // Unlike a failure, disconnecting stops the timer at once: no tick is received in the 30 s
        // after it.
        store.send(Auth::DisconnectClicked {}, [](State &s) { s.status = Auth::Idle {}; });
        h.clock->advance(30s);
        store.finish();

        QCOMPARE(h.stored(QStringLiteral("sessionKey")), std::nullopt);
        QCOMPARE(h.stored(QStringLiteral("username")), std::nullopt);
        QCOMPARE(h.configuration.configurationVersion(), 1);
        QCOMPARE(h.sessionCalls(), 0);
    }

    // Only Last.fm's own word that the session is invalid (error 9) clears the credentials. A
    // network failure or a bare 401 counts as unknown and leaves the user connected. A status of 0
    // in the table means offline.
    void sessionCheck_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("validity"); // -1: no check is made
        QTest::addColumn<QString>("after"); // the status afterwards
        QTest::addColumn<bool>("cleared");

        QTest::newRow("no session key stored") << false << 200 << QByteArray() << -1 << QStringLiteral("idle") << false;
        QTest::newRow("valid") << true << 200 << fixture("{'user':{'name':'rj'}}") << int(LastFMSessionValidity::valid)
                               << QStringLiteral("authorized") << false;
        QTest::newRow("Last.fm says the session is gone")
            << true << 403 << fixture("{'error':9,'message':'Invalid session key'}")
            << int(LastFMSessionValidity::invalid) << QStringLiteral("expired") << true;
        QTest::newRow("Last.fm cannot be reached") << true << 0 << QByteArray() << int(LastFMSessionValidity::unknown)
                                                   << QStringLiteral("authorized") << false;
        QTest::newRow("Last.fm answers 401 without its own word")
            << true << 401 << QByteArray() << int(LastFMSessionValidity::unknown) << QStringLiteral("authorized")
            << false;
    }

    void sessionCheck()
    {
        QFETCH(bool, stored);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(int, validity);
        QFETCH(QString, after);
        QFETCH(bool, cleared);

        AuthHarness h;
        if (stored)
            h.storeCredentials(QStringLiteral("sk-1"), QStringLiteral("rj"));
        if (status == 0) {
            // Offline: the API points at a port nobody listens on.
            h.scope.set<LastFMClient>(LastFMClient::over(
                std::make_shared<LastFMAPI>(LastFMAPI::Options { testAPIKey(), testSharedSecret(),
                                                FakeHttpServer::closedPortUrl(), [] { return 0.0; } },
                    h.apiClock),
                QUrl(QStringLiteral("https://www.last.fm"))));
        } else {
            h.lastFM.setDefault(
                QStringLiteral("user.getInfo"), FakeAnswer::withStatus(status, answer, "application/json"));
        }
        AuthStore store(stateWith(Auth::Authorized { QStringLiteral("rj") }));
        useRealIO(store);

        if (after == u"idle") {
            // With no key stored there is nothing to ask Last.fm about, so the status falls back
            // to Idle on the click itself and no result follows.
            store.send(Auth::TestConnectionClicked {}, [](State &s) { s.status = Auth::Idle {}; });
        } else {
            store.send(Auth::TestConnectionClicked {});
            if (after == u"expired") {
                store.receive(Auth::TestConnectionResult { LastFMSessionValidity(validity) },
                    [](State &s) { s.status = Auth::Failed { Auth::sessionExpired() }; });
            } else {
                store.receive(Auth::TestConnectionResult { LastFMSessionValidity(validity) });
            }
        }
        store.finish();

        // The offline row expects no call either: its request goes to the closed port and never
        // reaches the fake.
        QCOMPARE(h.lastFM.callsOf(QStringLiteral("user.getInfo")).size(), (validity < 0 || status == 0) ? 0 : 1);
        if (stored)
            QCOMPARE(h.stored(QStringLiteral("sessionKey")).has_value(), !cleared);
        QCOMPARE(h.configuration.configurationVersion(), cleared ? 1 : 0);
    }

    // An invalid QVariant means that the entry is not written at all, which is not the same as
    // writing an empty text.
    void onAppear_data()
    {
        QTest::addColumn<QVariant>("sessionKey");
        QTest::addColumn<QVariant>("username");
        QTest::addColumn<bool>("authorized");

        QTest::newRow("both stored") << QVariant(QStringLiteral("sk")) << QVariant(QStringLiteral("rj")) << true;
        QTest::newRow("a user name without a session key") << QVariant() << QVariant(QStringLiteral("rj")) << false;
        QTest::newRow("neither") << QVariant() << QVariant() << false;
    }

    void onAppear()
    {
        QFETCH(QVariant, sessionKey);
        QFETCH(QVariant, username);
        QFETCH(bool, authorized);

        AuthHarness h;
        if (sessionKey.isValid())
            waitForTask(h.keychain.setSessionKey(sessionKey.toString()));
        if (username.isValid())
            waitForTask(h.keychain.setUsername(username.toString()));
        // Starting from a failure shows both outcomes: stored credentials replace it with
        // Authorized, while a missing session key leaves the earlier error in place.
        AuthStore store(stateWith(Auth::Failed { QStringLiteral("earlier") }));
        if (authorized)
            store.send(Auth::OnAppear {}, [](State &s) { s.status = Auth::Authorized { QStringLiteral("rj") }; });
        else
            store.send(Auth::OnAppear {});
        store.finish();
    }

    // The application's store delivers the effects' actions at once: the whole road through it.
    void storeRunsTheWholeRoad()
    {
        AuthHarness h;
        h.lastFM.script(QStringLiteral("auth.getSession"), FakeLastFM::error(14, "Unauthorized Token"));
        Store<Auth> store(State {});

        store.send(Auth::ConnectClicked {});
        // The clock may move only once the page is open; before that the 5 s wait has not begun.
        QVERIFY(QTest::qWaitFor(
            [&] { return std::holds_alternative<Auth::WaitingForBrowser>(store.state().status); }, 5000));
        h.clock->advance(5s);
        h.clock->advance(3s);
        // Both conditions are needed. The call is counted when the request arrives, but the poll
        // runs until its answer is handled, and a tick during that time would start no second
        // poll, leaving the session unfound at the next step.
        QVERIFY(QTest::qWaitFor([&] { return h.sessionCalls() == 1 && store.runningEffectCount() == 1; }, 5000));
        h.clock->advance(3s);
        QVERIFY(QTest::qWaitFor([&] { return std::holds_alternative<Auth::Authorized>(store.state().status); }, 5000));
        // The status can turn to Authorized before the last effect has ended, so the end of the
        // effects is waited for separately, ahead of the final checks.
        QVERIFY(QTest::qWaitFor([&] { return store.runningEffectCount() == 0; }, 5000));

        QCOMPARE(store.state(), stateWith(Auth::Authorized { QStringLiteral("rj") }));
        QCOMPARE(h.sessionCalls(), 2);
        QCOMPARE(h.stored(QStringLiteral("sessionKey")), std::optional(QStringLiteral("sk-1")));
        QCOMPARE(h.configuration.configurationVersion(), 1);
        QCOMPARE(h.clock->sleeperCount(), 0);
    }
};

// The .moc include below brings in the meta-object code for the Q_OBJECT class defined in this
// source; the slots Qt Test looks up by name depend on it.
TUNESTEAD_TEST(LastFMAuthFeatureTest)
#include "lastfm_auth_feature_test.moc"
