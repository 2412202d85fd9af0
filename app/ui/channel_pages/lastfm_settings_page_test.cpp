/*
 * Drives the Last.fm page and its model through sign-in, stored accounts, the connection test,
 * disconnecting and the user's own API account. Each test first builds a LastFMHarness, because
 * the page and model take their dependencies from its scope, and only then the object under test.
 * Time moves when a test advances one of the hand-driven clocks, while qWaitFor() lets the event
 * loop deliver the asynchronous steps. Results are checked at both ends: what the widgets show,
 * and what reached the keychain, the browser or the fake service.
 */
#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/lastfm/lastfm_api_account.h"
#include "app/channels/lastfm/lastfm_client.h"
#include "app/channels/lastfm/lastfm_keychain_client.h"
#include "app/channels/lastfm/lastfm_test_support.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/dependencies/open_url_client.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_config_header.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/lastfm_settings_page.h"
#include "app/ui/hint.h"
#include "basics/app_details/app_details.h"
#include "basics/markdown_extras/markdown_view.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/build_configuration.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

using LastFMAuth = LastFMAuthFeature;
// Shared by the harness and lastFMInstance(), so sessions stored by a test are the ones the page
// finds.
const ChannelInstanceID kLastFM(QStringLiteral("lastfm"));

/// The page's collaborators: the fake Last.fm through the real client (its HTTP session on a
/// clock of its own, so request time-outs never fire), an in-memory keychain, a recording
/// browser, the authorization's clock and the connection test's clock.
struct LastFMHarness
{
    LastFMHarness()
    {
        scope.set<ChannelKeychainStore>(store);
        scope.set<WebServiceClock>(authClock);
        scope.set<ConnectionTestClock>(testClock);
        scope.set<LastFMClient>(LastFMClient::over(lastFM.makeAPI(apiClock), QUrl(QStringLiteral("https://www.last.fm"))));
        // Records the address and reports success, so no real browser starts. The lambda holds
        // this, which ties the scope to the harness object it was made in.
        scope.set<OpenURLClient>({ .open = [this](QUrl url) {
            opened << url;
            return true;
        } });
        // The scope gets a plain pointer; the tests read the version afterwards to count how often
        // a change was announced.
        scope.set<ChannelConfigurationStateKey>(&configuration);
        settings->setValue(Hint::showHintsKey(), true);
        // A build that carries its Last.fm API account, unless a test takes it away.
        settings->setValue(BuildConfiguration::lastFMAPIKey(), testAPIKey());
        settings->setValue(BuildConfiguration::lastFMSharedSecret(), testSharedSecret());
    }

    // Reads the store directly, past the page and its model; nullopt means that the entry is
    // absent.
    std::optional<QString> stored(const QString &entry) const
    {
        return ChannelKeychain(kLastFM, store).string(entry);
    }
    // Waits for both writes, so the account is complete when the page looks for it. Call it before
    // the page is hosted, since the starting check runs when the page appears.
    void storeSession(const QString &key, const QString &username)
    {
        waitForTask(ChannelKeychain(kLastFM, store).set(key, u"sessionKey"_qs));
        waitForTask(ChannelKeychain(kLastFM, store).set(username, u"username"_qs));
    }

    std::shared_ptr<TestClock> authClock = std::make_shared<TestClock>();
    std::shared_ptr<TestClock> testClock = std::make_shared<TestClock>();
    TestClock apiClock;
    FakeLastFM lastFM;
    // Can refuse chosen entries, which the test of the refused API account uses to make half of a
    // write fail.
    std::shared_ptr<SelectiveKeychainStore> store = std::make_shared<SelectiveKeychainStore>();
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    ChannelConfigurationState configuration;
    QList<QUrl> opened;
    // Declared last and so destroyed first: the dependencies, which point to the members above,
    // are gone before those members are.
    DependencyScope scope;
};

ChannelInstance lastFMInstance(bool enabled = true, TextMap config = {})
{
    return pageInstance(ChannelType::lastfm, kLastFM.rawValue, enabled, std::move(config), u"Last.fm"_qs);
}

// Runs the button's coroutine to its end. A QVERIFY that fails in a helper returns from the helper
// alone, so the calling test records the failure but goes on.
void press(AsyncButton *button)
{
    button->trigger();
    QVERIFY(QTest::qWaitFor([button] { return !button->isRunning(); }, 5000));
}

// Keeps the event loop running until the store holds the given status or 5 s of real time pass. It
// returns a bool so that the caller's own QVERIFY can stop the test.
template<typename Status> bool reaches(const LastFMPageModel &model)
{
    return QTest::qWaitFor([&] { return std::holds_alternative<Status>(model.store().state().status); }, 5000);
}

} // namespace

class LastFMSettingsPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function, so work still posted by a test clock does not spill into the
    // next one.
    void cleanup() { TestClock::drainPostedWork(); }

    void theBrowserAuthorizationStoresTheAccountOfThisInstance()
    {
        LastFMHarness h;
        // Scripts one refusal for the first getSession call; the later call gets the fake's normal
        // answer with session sk-1 and user rj.
        h.lastFM.script(u"auth.getSession"_qs, FakeLastFM::error(14, "Unauthorized Token"));
        SentActions sent;
        auto *page = new LastFMSettingsPage(lastFMInstance(), sent.sender(), { .settings = h.settings.get() });
        PageHost host(page, lastFMInstance());
        QVERIFY(page->signInSection()->isVisible());
        QCOMPARE(page->consent()->text(),
            u"You need to grant "_qs + AppDetails::name() + u" permission to access your Last.fm account."_qs);
        host.saveScreenshot(u"lastfm_page_not_connected"_qs);

        page->connectButton()->click();
        // The token may already have arrived by the time this line runs, so either the progress
        // row or the following state is accepted.
        QVERIFY(page->progressRow()->isVisible() || reaches<LastFMAuth::WaitingForBrowser>(*page->model()));
        QVERIFY(reaches<LastFMAuth::WaitingForBrowser>(*page->model()));
        // The address carries the API key from the harness settings and the token the fake handed
        // out.
        QCOMPARE(h.opened,
            (QList<QUrl> { QUrl(u"https://www.last.fm/api/auth/?api_key=test-api-key&token=tok-1"_qs) }));
        QVERIFY(page->waitingSection()->isVisible());
        QVERIFY(!page->progressRow()->isVisible());
        QVERIFY(!page->signInSection()->isVisible());
        host.saveScreenshot(u"lastfm_page_waiting"_qs);

        // Polling starts 5 s after the page opened; the first poll finds no approval yet.
        h.authClock->advance(5s);
        // Brings the clock to 8 s in total, at which point a single getSession call is expected.
        h.authClock->advance(3s);
        QVERIFY(QTest::qWaitFor([&] { return h.lastFM.callsOf(u"auth.getSession"_qs).size() == 1; }, 5000));
        // The clock stands still from here on, so the authorization comes from the click and not
        // from another poll. The scripted refusal is used up, and this request succeeds.
        page->completeButton()->click();
        QVERIFY(reaches<LastFMAuth::Authorized>(*page->model()));

        QCOMPARE(h.stored(u"sessionKey"_qs), std::optional<QString>(u"sk-1"_qs));
        QCOMPARE(h.stored(u"username"_qs), std::optional<QString>(u"rj"_qs));
        // Storing the key and the user name counts as one change of the configuration, not two.
        QCOMPARE(h.configuration.configurationVersion(), 1);
        QVERIFY(page->accountSection()->isVisible());
        QVERIFY(page->automaticSection()->isVisible());
        QVERIFY(page->importantSection()->isVisible());
        QVERIFY(page->accountName()->text().contains(u"href=\"https://www.last.fm/user/rj\""_qs));
        QVERIFY(page->importantNote()->markdown().contains(u"[your Last.fm profile](https://www.last.fm/user/rj)"_qs));
        // The page leaves the instance and the tab alone: the feature raised the version itself.
        QCOMPARE(sent.actions.size(), 0);
        // The polling must have stopped once the account is authorized; an effect left running
        // would show up in this count.
        QVERIFY(QTest::qWaitFor([&] { return page->model()->store().runningEffectCount() == 0; }, 5000));
    }

    void aStoredAccountShowsOnAppear()
    {
        LastFMHarness h;
        // The spaces in the name check the link's encoding: they must come out as %20.
        h.storeSession(u"sk-9"_qs, u"name with space"_qs);
        SentActions sent;
        auto *page = new LastFMSettingsPage(lastFMInstance(), sent.sender(), { .settings = h.settings.get() });
        PageHost host(page, lastFMInstance());
        QVERIFY(reaches<LastFMAuth::Authorized>(*page->model()));
        QVERIFY(page->accountSection()->isVisible());
        QVERIFY(page->accountName()->text().contains(u"https://www.last.fm/user/name%20with%20space"_qs));
        // The account is shown from the keychain alone, without a request to Last.fm.
        QCOMPARE(h.lastFM.calls().size(), 0);
        host.saveScreenshot(u"lastfm_page_connected"_qs);
    }

    // The rows pair an answer with the moment the test must end: 0 ms without a key, 1500 ms with
    // one, whatever the answer is.
    void theConnectionTest_data()
    {
        QTest::addColumn<bool>("storedKey");
        QTest::addColumn<LastFMSessionValidity>("validity");
        QTest::addColumn<int>("endsAtMs");
        QTest::addColumn<TestConnectionState>("outcome");
        // The validity in this row plays no part, because the client is not asked when there is no
        // key.
        QTest::newRow("no session key, at once") << false << LastFMSessionValidity::valid << 0
                                                 << TestConnectionState::failed(u"No session key found"_qs);
        QTest::newRow("valid session, after the minimum")
            << true << LastFMSessionValidity::valid << 1500 << TestConnectionState::succeeded();
        QTest::newRow("refused session, after the minimum") << true << LastFMSessionValidity::invalid << 1500
                                                            << TestConnectionState::failed(u"Could not validate session"_qs);
        // An unknown answer has to read the same as a refusal, since only a confirmed session
        // counts as success.
        QTest::newRow("no answer, after the minimum") << true << LastFMSessionValidity::unknown << 1500
                                                      << TestConnectionState::failed(u"Could not validate session"_qs);
    }
    void theConnectionTest()
    {
        QFETCH(bool, storedKey);
        QFETCH(LastFMSessionValidity, validity);
        QFETCH(int, endsAtMs);
        QFETCH(TestConnectionState, outcome);
        LastFMHarness h;
        if (storedKey)
            h.storeSession(u"sk-1"_qs, u"rj"_qs);
        QStringList checked;
        // Last.fm answers in 0.2 s on the test clock.
        LastFMClient client = LastFMClient::testValue();
        const std::shared_ptr<TestClock> clock = h.testClock;
        // Stands in for the real client: it notes the key, waits on the test clock and returns the
        // row's validity. Key and token are taken by value because the coroutine is suspended
        // after the call has returned.
        client.validateSession = [clock, validity, &checked](QString key, CancellationToken token)
            -> QCoro::Task<LastFMSessionValidity> {
            checked << key;
            QCoro::Task<bool> waiting = clock->sleep(200ms, token);
            co_await std::move(waiting);
            co_return validity;
        };
        // Replaces the harness's client before testConnection() is called, which looks the client
        // up at its start.
        h.scope.set<LastFMClient>(client);
        // The model is used without a page, so the timing is measured without widgets.
        LastFMPageModel model(kLastFM, *h.settings);
        std::optional<Duration> endedAt;
        // Notes the clock when a result is set. The reset to idle at the start of a test is no
        // result and is skipped.
        QObject::connect(&model, &LastFMPageModel::changed, [&] {
            if (model.testState() != TestConnectionState::idle())
                endedAt = h.testClock->now();
        });

        // Runs up to its first wait inside this call; without a stored key it is already finished,
        // at 0 ms.
        auto testing = model.testConnection();
        // One millisecond short of the minimum: the stub answered at 200 ms, yet a row with a key
        // must not have ended.
        h.testClock->advance(1499ms);
        QVERIFY(!endedAt || !storedKey);
        h.testClock->run();
        waitForTask(std::move(testing));
        // With a key the end falls at 1500 ms exactly, the longer of the 200 ms answer and the
        // minimum.
        QCOMPARE(endedAt, std::optional<Duration>(std::chrono::milliseconds(endsAtMs)));
        QCOMPARE(model.testState(), outcome);
        // The stored key is passed on unchanged and once; without a key the list stays empty.
        QCOMPARE(checked, storedKey ? QStringList { u"sk-1"_qs } : QStringList {});
    }

    void disconnectClearsTheAccountAndTheTest()
    {
        LastFMHarness h;
        h.storeSession(u"sk-1"_qs, u"rj"_qs);
        // Makes the fake refuse the session each time it is asked. The client turns this into an
        // invalid session, so the page shows the general message and not the service's own text.
        h.lastFM.setDefault(u"user.getInfo"_qs, FakeAnswer::json(R"({"error":9,"message":"Invalid session key"})", 403));
        SentActions sent;
        auto *page = new LastFMSettingsPage(lastFMInstance(), sent.sender(), { .settings = h.settings.get() });
        PageHost host(page, lastFMInstance());
        QVERIFY(reaches<LastFMAuth::Authorized>(*page->model()));

        // The real client asks Last.fm, which refuses the session; the test still takes 1.5 s.
        page->testButton()->trigger();
        // Waits until the request has reached the fake while the test clock still stands at zero;
        // the button must therefore be running on the next line.
        QVERIFY(QTest::qWaitFor([&] { return h.lastFM.callsOf(u"user.getInfo"_qs).size() == 1; }, 5000));
        QVERIFY(page->testButton()->isRunning());
        h.testClock->advance(1500ms);
        QVERIFY(QTest::qWaitFor([&] { return !page->testButton()->isRunning(); }, 5000));
        QVERIFY(page->testFailure()->isVisible());
        QCOMPARE(page->testFailure()->text(), u"Could not validate session"_qs);
        host.saveScreenshot(u"lastfm_page_test_failed"_qs);

        page->disconnectButton()->click();
        QVERIFY(reaches<LastFMAuth::Idle>(*page->model()));
        // The keychain entry is removed asynchronously, so it may still be there when the status
        // is already Idle and gets a wait of its own.
        QVERIFY(QTest::qWaitFor([&] { return !h.stored(u"sessionKey"_qs); }, 5000));
        // The failed result from above must not outlive the account it belonged to.
        QCOMPARE(page->model()->testState(), TestConnectionState::idle());
        QVERIFY(page->signInSection()->isVisible());
        QCOMPARE(page->testButton()->text(), u"Test Connection"_qs);
    }

    void aBuildWithoutAnAPIAccountAsksForTheUsersOwn()
    {
        LastFMHarness h;
        // Both settings are blanked before the page is built, as the model looks for a built-in
        // account just once, in its constructor.
        h.settings->setValue(BuildConfiguration::lastFMAPIKey(), QString());
        h.settings->setValue(BuildConfiguration::lastFMSharedSecret(), QString());
        SentActions sent;
        auto *page = new LastFMSettingsPage(lastFMInstance(), sent.sender(), { .settings = h.settings.get() });
        PageHost host(page, lastFMInstance());
        QVERIFY(page->apiAccountEntry()->isVisible());
        QVERIFY(!page->apiAccountStored()->isVisible());
        // Nothing can be signed yet, so there is nothing to connect.
        QVERIFY(!page->signInSection()->isVisible());
        auto *prompt = page->apiAccountEntry()->findChild<MarkdownView *>(u"apiAccountPrompt"_qs);
        QVERIFY(prompt);
        QVERIFY(prompt->markdown().contains(u"(https://www.last.fm/api/account/create)"_qs));
        QVERIFY(!page->saveAPIAccountButton()->button()->isEnabled());
        host.saveScreenshot(u"lastfm_page_no_api_key"_qs);

        // The spaces around the key check the trimming: " my-key " must be stored as "my-key".
        QTest::keyClicks(page->apiKeyField(), u" my-key "_qs);
        // One filled field is not enough to enable Save.
        QVERIFY(!page->saveAPIAccountButton()->button()->isEnabled());
        QTest::keyClicks(page->sharedSecretField(), u"my-secret"_qs);
        press(page->saveAPIAccountButton());
        QCOMPARE(LastFMAPIAccount::stored(LastFMAPIAccount::keychain()),
            std::optional(LastFMAPIAccount { u"my-key"_qs, u"my-secret"_qs }));
        // In the keychain only: the settings hold no trace of them.
        // Neither in the page's settings nor in the program's own.
        for (Settings *settings : { h.settings.get(), &Settings::standard(), &Settings::inMemory() }) {
            // Both typed values start with "my-", so searching for that prefix covers the key and
            // the secret at once.
            for (const QString &name : settings->names())
                QVERIFY2(!settings->value(SettingKey<QString> { name, QString() }).contains(u"my-"_qs), qPrintable(name));
        }
        // Saving the pair raises the version by one, although two entries were written.
        QCOMPARE(h.configuration.configurationVersion(), 1);
        QVERIFY(page->apiAccountStored()->isVisible());
        QVERIFY(!page->apiAccountEntry()->isVisible());
        QVERIFY(page->signInSection()->isVisible());
        // The fields are cleared after a successful save, so the secrets do not linger in the
        // hidden widgets.
        QVERIFY(page->apiKeyField()->text().isEmpty() && page->sharedSecretField()->text().isEmpty());
        host.saveScreenshot(u"lastfm_page_api_key_stored"_qs);

        // Removing the account must lead back to the starting view: the entry fields shown and the
        // sign-in hidden.
        press(page->removeAPIAccountButton());
        QCOMPARE(LastFMAPIAccount::stored(LastFMAPIAccount::keychain()), std::nullopt);
        QVERIFY(page->apiAccountEntry()->isVisible());
        QVERIFY(!page->signInSection()->isVisible());
    }

    void aRefusedAPIAccountLeavesNothingHalfStored()
    {
        LastFMHarness h;
        h.settings->setValue(BuildConfiguration::lastFMAPIKey(), QString());
        h.settings->setValue(BuildConfiguration::lastFMSharedSecret(), QString());
        // Refuses the secret but accepts the key. As the key comes first in the list, the test
        // covers the case where an entry already accepted has to go again.
        h.store->refusedEntries = { LastFMAPIAccount::sharedSecretEntry() };
        SentActions sent;
        auto *page = new LastFMSettingsPage(lastFMInstance(), sent.sender(), { .settings = h.settings.get() });
        PageHost host(page, lastFMInstance());
        QTest::keyClicks(page->apiKeyField(), u"my-key"_qs);
        QTest::keyClicks(page->sharedSecretField(), u"my-secret"_qs);
        press(page->saveAPIAccountButton());
        QCOMPARE(LastFMAPIAccount::keychain().string(LastFMAPIAccount::apiKeyEntry()), std::nullopt);
        QVERIFY(page->apiAccountEntry()->isVisible());
        // The message sits beside the entry fields, which remain visible because no account is
        // stored.
        QVERIFY(page->apiAccountFailure()->isVisible());
        QVERIFY(!page->apiAccountFailure()->text().isEmpty());
        // What the user typed is still there for another try.
        QCOMPARE(page->apiKeyField()->text(), u"my-key"_qs);
    }

    void anInstanceThatIsOffShowsOnlyTheEnableSection()
    {
        LastFMHarness h;
        h.storeSession(u"sk-1"_qs, u"rj"_qs);
        SentActions sent;
        // The value "yes" is neither "true" nor "false"; further down it must show as a checked
        // box.
        const ChannelInstance off = lastFMInstance(false, { { u"autoPublish"_qs, u"yes"_qs } });
        auto *page = new LastFMSettingsPage(off, sent.sender(), { .settings = h.settings.get() });
        PageHost host(page, off);
        QCOMPARE(page->header()->title(), u"Last.fm"_qs);
        QCOMPARE(page->enableToggle()->text(), u"Enable Last.fm scrobbling"_qs);
        QVERIFY(page->hint()->mdString().endsWith(
            u"\n\nTrack details from Last.fm are only fetched and stored while this channel is active."_qs));
        // The stored session makes no difference here: while the instance is off, the whole
        // container of sections is hidden.
        QVERIFY(!page->sections()->isVisible());
        host.saveScreenshot(u"lastfm_page_off"_qs);

        // Switches the same page on by passing it a changed instance; the stored account must then
        // come up without a new page.
        page->update(lastFMInstance(true, { { u"autoPublish"_qs, u"yes"_qs } }), {});
        QVERIFY(reaches<LastFMAuth::Authorized>(*page->model()));
        auto *toggle = page->automaticSection()->findChild<QCheckBox *>(u"autoPublishToggle"_qs);
        QVERIFY(toggle && toggle->isChecked());
        // The page does not change the instance itself but sends an action with the new value,
        // which is why the sent actions are checked next.
        toggle->click();
        QVERIFY(sent.actions.last()
            == ChannelsTabFeature::Action(ChannelsTabFeature::UpdateConfig { u"autoPublish"_qs, u"false"_qs }));
    }
};

TUNESTEAD_TEST(LastFMSettingsPageTest)
#include "lastfm_settings_page_test.moc"
