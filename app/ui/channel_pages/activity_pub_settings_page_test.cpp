/*
 * Drives the Mastodon settings page in a shown window against a fake server, with the keychain,
 * clock, browser and notification centre replaced by doubles in memory. The fixture installs these
 * before it makes the page, so that the page finds them when it is built. Input goes in through
 * key presses, clicks and delivered callback URLs. Results are read from the store's status, the
 * server's request log, the keychain and the recorded actions. The work is asynchronous, so a step
 * is followed by settle() or by a wait with a time limit before the checks. A sign-in can outlive
 * its page, so the fixture's destructor and cleanup() clear what is left.
 */
#include "app/channels/activitypub/activity_pub_sign_in_session.h"
#include "app/channels/activitypub/fake_mastodon.h"
#include "app/channels/channel_configuration_state.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "app/dependencies/open_url_client.h"
#include "app/ui/channel_pages/activity_pub_settings_page.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/auto_post_template_editor.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/connection_test_model.h"
#include "app/ui/channel_pages/signed_in_account_view.h"
#include "app/ui/dialogs/template_editor.h"
#include "app/ui/dialogs/template_text_view.h"
#include "app/url_scheme_handling/oauth_callback_handlers.h"
#include "app/url_scheme_handling/oauth_router.h"
#include "basics/view_extensions/window_roles.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/events/notification_center.h"
#include "kit/settings/settings.h"
#include "basics/view_extensions/text_links.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

using ActivityPubAuth = ActivityPubAuthFeature;

// Events are processed on both sides of the wait: the first pass lets queued slots start their
// tasks, the second delivers what the finished tasks posted. Not for use while a task waits on the
// test clock, since such a task ends only once the clock is advanced.
void settle()
{
    QCoreApplication::processEvents();
    waitForTask(waitUntilIdle());
    QCoreApplication::processEvents();
}

/// A callback through the scheme's router, as the application delivers it.
void deliver(const QUrl &url)
{
    const std::shared_ptr<OAuthRouter> router = OAuthRouter::create();
    // The URL is current only for the length of handle(). It is reset before settle(), so work
    // that resumes later finds no current URL on this router.
    router->currentURL = url;
    router->router().handle(url);
    router->currentURL.reset();
    settle();
}

/// The Mastodon page over a fake Mastodon server (live client), the instance keychain in memory,
/// a browser that records what it opens, the router's notification centre and the test clock.
struct ActivityPubPageFixture
{
    explicit ActivityPubPageFixture(TextMap config = {}, bool connected = false)
    {
        // The dependencies come before the page, which is made at the end of this constructor; set
        // later, they would miss whatever the page looks up while it is built.
        NotificationCenter::setDefaultCenter(center);
        scope.set<ActivityPubClient>(mastodon.client(clock));
        scope.set<ChannelKeychainStore>(store);
        scope.set<ConnectionTestClock>(clock);
        // The scope gets a bare pointer to a member here. It stays valid because `configuration`
        // is declared before `scope` and so is destroyed after it.
        scope.set<ChannelConfigurationStateKey>(&configuration);
        scope.set<OpenURLClient>({ .open = [this](QUrl url) {
            opened << url;
            return true;
        } });
        // A connected fixture is one whose keychain already holds a token, a server and a user
        // name. They are stored before the page exists, so the page comes up as Connected without
        // a sign-in.
        if (connected) {
            storeEntries(*store, ChannelKeychain::serviceName(ChannelInstanceID(u"activitypub"_qs)),
                { { u"accessToken"_qs, u"tok-0"_qs }, { u"serverURL"_qs, mastodon.base().toString() },
                    { u"username"_qs, u"listener"_qs } });
        }
        instance = pageInstance(ChannelType::activitypub, u"activitypub"_qs, true, std::move(config));
        page = new ActivityPubSettingsPage(instance, sent.sender(), { .settings = settings.get() });
        host = std::make_unique<PageHost>(page, instance);
        QVERIFY(QTest::qWaitForWindowExposed(&host->window));
        settle();
    }
    ~ActivityPubPageFixture()
    {
        // The page goes first, then the sign-ins it may have left waiting; the members they use
        // are destroyed only after this body has ended.
        host.reset();
        // A sign-in left waiting would outlive the fake server it talks to.
        ActivityPubSignInSession::releaseAll();
        // Lets the released work run out while the fake server, the keychain and the clock still
        // exist.
        settle();
        NotificationCenter::setDefaultCenter(nullptr);
    }

    /// A new page for the instance, as the detail pane makes one when the user comes back.
    void reopenPage()
    {
        page = new ActivityPubSettingsPage(instance, sent.sender(), { .settings = settings.get() });
        // The assignment would destroy an old host only after the new one is built. A test that
        // needs the old page gone before the new one appears resets `host` itself first.
        host = std::make_unique<PageHost>(page, instance);
        QVERIFY(QTest::qWaitForWindowExposed(&host->window));
        settle();
    }

    // Reads through `page`, which points to nothing usable between host.reset() and reopenPage();
    // tests without a page look at the keychain instead.
    const ActivityPubAuth::AuthStatus &status() const { return page->store()->state().status; }
    // Keeps the order in which the updates were sent and skips the page's other actions, so a
    // count of updates is not disturbed by them.
    QList<ChannelsTabFeature::UpdateConfig> configUpdates() const
    {
        QList<ChannelsTabFeature::UpdateConfig> updates;
        for (const auto &action : sent.actions) {
            if (const auto *update = std::get_if<ChannelsTabFeature::UpdateConfig>(&action))
                updates << *update;
        }
        return updates;
    }
    // Signs in up to the point where the browser has to answer. Real key presses are used because
    // QLineEdit emits textEdited for typing but not for setText().
    void startSignIn()
    {
        page->serverField()->setFocus();
        QTest::keyClicks(page->serverField(), mastodon.base().toString());
        QTest::mouseClick(page->connectButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor(
            [&] { return std::holds_alternative<ActivityPubAuth::AwaitingBrowserAuth>(status()); }, 5000));
        // Lets the work around the status change finish, so that a test can look at `opened`
        // straight away.
        settle();
    }
    // Makes a new view over the shared store on each call, so it reads what the page or its
    // session has written by then.
    ChannelKeychain keychain() const { return ChannelKeychain(ChannelInstanceID(u"activitypub"_qs), store); }

    // Members are destroyed in reverse order, so `scope` goes before the fakes it refers to and
    // before `opened`, which the browser double appends to. Keep new doubles above `scope`.
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    FakeMastodon mastodon;
    std::shared_ptr<SelectiveKeychainStore> store = std::make_shared<SelectiveKeychainStore>();
    ChannelConfigurationState configuration;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    QList<QUrl> opened;
    DependencyScope scope;
    SentActions sent;
    ChannelInstance instance;
    ActivityPubSettingsPage *page = nullptr;
    std::unique_ptr<PageHost> host;
};

} // namespace

// Qt Test calls initTestCase() and cleanupTestCase() once around all tests, and cleanup() after
// each test function or data row. A slot ending in _data supplies the rows for the slot of the
// same name without the ending.
class ActivityPubSettingsPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The program's accessible interfaces, as its main installs them.
    void initTestCase() { installWindowRoles(); }
    void cleanupTestCase() { removeWindowRoles(); }

    // Runs when the test's fixture is already gone. The clock's posted work and the callback
    // handler belong to the process, not to a fixture, so without this one test's leftovers could
    // be called in the next.
    void cleanup()
    {
        TestClock::drainPostedWork();
        activityPubOAuthCallbackHandler() = {};
    }

    void aBrowserSignInCompletesOnceFromTheTwoCallbacks()
    {
        ActivityPubPageFixture f;
        // The form's caption reads as working, not in the disabled grey.
        const QLabel *instruction = f.page->findChild<QLabel *>(u"serverInstruction"_qs);
        QVERIFY(instruction && instruction->isVisible() && instruction->isEnabled());
        f.host->saveScreenshot(u"activitypub-settings-sign-in"_qs);
        f.startSignIn();
        QCOMPARE(f.opened.size(), 1);
        // The state in the opened address ties a callback to this sign-in: a callback must bring
        // state-1 back to be taken.
        QVERIFY(f.opened[0].toString().contains(u"state=state-1"));
        QVERIFY(f.page->authorizationSection()->isVisible());
        QCOMPARE(f.page->authorizationText()->text(),
            u"Finish authorization in your browser. The page will close automatically when done."_qs);
        f.host->saveScreenshot(u"activitypub-settings-awaiting-browser"_qs);

        deliver(FakeMastodon::callback());
        QVERIFY(QTest::qWaitFor([&] { return std::holds_alternative<ActivityPubAuth::Connected>(f.status()); }, 5000));
        settle();
        // An OAuth code is good for one exchange, so a second request here would mean that the
        // callback was handled twice.
        QCOMPARE(f.mastodon.server.requestsTo("POST", "/oauth/token").size(), 1);
        QCOMPARE(f.keychain().string(u"accessToken"_qs), std::optional(u"tok-1"_qs));
        QVERIFY(f.page->account()->isVisible());
        QVERIFY(f.page->automaticSection()->isVisible());
        // The sign-in stores several entries but raises the version only to 1.
        QCOMPARE(f.configuration.configurationVersion(), 1);
    }

    void aCallbackOfAnotherSignInNeverReachesTheStore()
    {
        ActivityPubPageFixture f;
        f.startSignIn();
        // The code is the usual one and only the state differs, state-2 against the state-1 that
        // was opened, so it is the state alone that turns the callback away. The sign-in must stay
        // waiting rather than fail.
        deliver(FakeMastodon::callback(u"code-1"_qs, u"state-2"_qs));
        QVERIFY(std::holds_alternative<ActivityPubAuth::AwaitingBrowserAuth>(f.status()));
        QCOMPARE(f.mastodon.server.requestsTo("POST", "/oauth/token").size(), 0);
    }

    void aPageWithoutASignInTakesNoCallbackOnceGone()
    {
        ActivityPubPageFixture f;
        f.host.reset();
        settle();
        // No sign-in was started, so nothing may stay registered after the page. The callback is
        // delivered all the same, to show that it causes neither a request nor a stored token.
        QVERIFY(!activityPubOAuthCallbackHandler());
        deliver(FakeMastodon::callback());
        QCOMPARE(f.mastodon.server.requestsTo("POST", "/oauth/token").size(), 0);
        QCOMPARE(f.keychain().string(u"accessToken"_qs), std::optional<QString>());
    }

    void aSignInCompletesAfterThePageWentAway()
    {
        ActivityPubPageFixture f;
        f.startSignIn();
        // The user picks another channel, or closes the main window, before the browser returns.
        f.host.reset();
        settle();
        // A callback with the wrong state comes first, with no page open. It must leave the
        // sign-in waiting, or the right one below would find nothing to complete.
        deliver(FakeMastodon::callback(u"code-1"_qs, u"state-2"_qs));
        QCOMPARE(f.mastodon.server.requestsTo("POST", "/oauth/token").size(), 0);

        deliver(FakeMastodon::callback());
        // With the page gone there is no status to read, so the stored token is the sign that the
        // exchange is over.
        QVERIFY(QTest::qWaitFor([&] { return f.keychain().string(u"accessToken"_qs).has_value(); }, 5000));
        settle();
        QCOMPARE(f.mastodon.server.requestsTo("POST", "/oauth/token").size(), 1);
        QCOMPARE(f.keychain().string(u"accessToken"_qs), std::optional(u"tok-1"_qs));
        QCOMPARE(f.keychain().string(u"serverURL"_qs), std::optional(f.mastodon.base().toString()));
        QCOMPARE(f.configuration.configurationVersion(), 1);
        // Done: nothing waits for a callback any more.
        QVERIFY(!activityPubOAuthCallbackHandler());

        f.reopenPage();
        // The sign-in ended while no page was open, so the new page can only have learned of the
        // account after the fact.
        QVERIFY(std::holds_alternative<ActivityPubAuth::Connected>(f.status()));
    }

    void aPageMadeMeanwhileShowsTheSignInInProgress()
    {
        ActivityPubPageFixture f;
        f.startSignIn();
        f.host.reset();
        f.reopenPage();
        // No second sign-in was started on this page: it shows the waiting one, which outlived the
        // first page.
        QVERIFY(std::holds_alternative<ActivityPubAuth::AwaitingBrowserAuth>(f.status()));
        QVERIFY(f.page->authorizationSection()->isVisible());

        deliver(FakeMastodon::callback());
        // The callback must reach the store the new page shows, not only the keychain.
        QVERIFY(QTest::qWaitFor([&] { return std::holds_alternative<ActivityPubAuth::Connected>(f.status()); }, 5000));
        QCOMPARE(f.keychain().string(u"accessToken"_qs), std::optional(u"tok-1"_qs));
    }

    void testingWithoutCredentialsFailsAtOnce()
    {
        ActivityPubPageFixture f({}, true);
        QVERIFY(std::holds_alternative<ActivityPubAuth::Connected>(f.status()));
        // The entries are removed behind the page's back, after it has come up as Connected. That
        // leaves the test button in place with no token behind it.
        waitForTask(f.store->removeAll(ChannelKeychain::serviceName(ChannelInstanceID(u"activitypub"_qs))));
        f.page->account()->testButton()->trigger();
        // The clock is never advanced in this test. If the failure were held back for the minimum
        // time, the button would still be running when these 5 seconds are over.
        QVERIFY(QTest::qWaitFor([&] { return !f.page->account()->testButton()->isRunning(); }, 5000));
        QCOMPARE(f.page->connectionTest()->state(), TestConnectionState::failed(u"No credentials found"_qs));
    }

    void aPassingTestWaitsForTheMinimum()
    {
        ActivityPubPageFixture f({ { u"autoPostEnabled"_qs, u"true"_qs } }, true);
        AsyncButton *test = f.page->account()->testButton();
        test->trigger();
        // Waits for the request itself instead of calling settle(), which would not return while
        // the test's pause is pending.
        QVERIFY(QTest::qWaitFor([&] {
            return f.mastodon.server.requestsTo("GET", "/api/v1/accounts/verify_credentials").size() == 1;
        }, 5000));
        // The test's pause waits on the clock: nothing may wait for all work to end here.
        QCoreApplication::processEvents();
        QCOMPARE(f.page->connectionTest()->state(), TestConnectionState::idle());
        // Moves the clock far enough to end the pause. Only then may the button stop and the
        // result change from idle to succeeded.
        f.clock->advance(1500ms);
        QVERIFY(QTest::qWaitFor([&] { return !test->isRunning(); }, 5000));
        QCOMPARE(f.page->connectionTest()->state(), TestConnectionState::succeeded());
        f.host->saveScreenshot(u"activitypub-settings-connected"_qs);
    }

    void theVisibilityMenuReadsAndWritesTheRawValue_data()
    {
        QTest::addColumn<QString>("stored"); // "-": absent
        QTest::addColumn<QString>("shown"); // empty: no item
        QTest::newRow("absent") << u"-"_qs << u"Public"_qs;
        // A value the page does not know is shown as the default, just like an absent one.
        QTest::newRow("unknown") << u"followers"_qs << u"Public"_qs;
        QTest::newRow("private") << u"private"_qs << u"Followers only"_qs;
        // A known value without an item leaves the menu with no choice (index -1); showing Public
        // would misstate what is stored.
        QTest::newRow("direct is read but not offered") << u"direct"_qs << QString();
    }

    void theVisibilityMenuReadsAndWritesTheRawValue()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        TextMap config;
        if (stored != u"-")
            config.insert(u"visibility"_qs, stored);
        ActivityPubPageFixture f(config, true);
        QComboBox *menu = f.page->visibilityMenu();
        QCOMPARE(menu->count(), 3);
        QCOMPARE(menu->currentIndex() < 0 ? QString() : menu->currentText(), shown);
        // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so
        // emitting it stands for picking the second item. Exactly one update must follow, which
        // also shows that drawing the stored value sent none.
        Q_EMIT menu->activated(1);
        QCOMPARE(f.configUpdates().size(), 1);
        QCOMPARE(f.configUpdates()[0].key, u"visibility"_qs);
        QCOMPARE(f.configUpdates()[0].value, u"unlisted"_qs);
    }

    // The expected length is 28 + 2 + 23 + 2 + 22 = 77. The link counts as 23 however long its
    // address is, so a plain count of the text's characters would not give this sum.
    void theTemplateEditorCountsLinksAs23()
    {
        ActivityPubPageFixture f({ { u"autoPostEnabled"_qs, u"true"_qs } }, true);
        const TemplateEditor *editor = f.page->templateEditor()->editor();
        QVERIFY(editor->isVisible());
        QStringList names;
        for (const QPushButton *button : editor->placeholderButtons())
            names << button->text();
        QCOMPARE(names, (QStringList { u"Title"_qs, u"Artist"_qs, u"Apple Music URL"_qs }));
        // "🎵 Harvest Moon by Neil Young" (28), two line breaks, a link (23), two line breaks and
        // the hashtags (22).
        QCOMPARE(editor->characterCount(), std::optional(28 + 2 + 23 + 2 + 22));
    }

    // A connected page with automatic posting on, as a reader meets it: every control named (the
    // visibility menu by its label, not its choice), and Tab goes from the template on through its
    // placeholder buttons to the menu below them.
    void theConnectedPageReadsInItsOwnOrder()
    {
        ActivityPubPageFixture f({ { u"autoPostEnabled"_qs, u"true"_qs } }, true);
        TUNESTEAD_VERIFY_ACCESSIBLE(&f.host->window);
        // Starts at the template's text view, so whatever comes before it in the window has no
        // effect on the five names compared below.
        const QStringList stops = tabStops(&f.host->window, f.page->templateEditor()->editor()->textView());
        QStringList names;
        // Takes the text between the last pair of quotes. A stop ending in "Title" splits there
        // into the part before, Title and an empty rest, and -2 picks Title.
        for (const QString &stop : stops)
            names << stop.section(u'"', -2, -2);
        QCOMPARE(names.mid(0, 5),
            (QStringList { u"Post template:"_qs, u"Title"_qs, u"Artist"_qs, u"Apple Music URL"_qs, u"Public"_qs }));
        // The Tab stop above gives the menu's choice, Public. The name a reader needs comes from
        // the label related to the menu, checked here.
        QCOMPARE(QAccessible::queryAccessibleInterface(f.page->visibilityMenu())
                     ->relations(QAccessible::Label)
                     .value(0)
                     .first->text(QAccessible::Name),
            u"Default visibility"_qs);
        // Tab reaches the account's link alone: it says "Connected as", drawn before it.
        const QList<TextLink *> links = text_links::links(f.page->account()->account());
        QCOMPARE(links.size(), 1);
        QAccessibleInterface *link = QAccessible::queryAccessibleInterface(links.first());
        QCOMPARE(link->text(QAccessible::Description), u"Connected as"_qs);
        // "Disconnect", drawn flat, shows the focus Tab brings it.
        auto *disconnect = f.page->account()->findChild<QPushButton *>(u"disconnectButton"_qs);
        QVERIFY(disconnect);
        // The button is drawn once without and once with the focus; if the two images are equal, a
        // keyboard user cannot see where they are.
        const QImage unfocused = disconnect->grab().toImage();
        disconnect->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(disconnect->hasFocus());
        QVERIFY2(disconnect->grab().toImage() != unfocused, "the focus is not drawn");
    }

    void profileAddresses_data()
    {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("address");
        QTest::newRow("user and host") << u"@listener@mastodon.example"_qs << u"https://mastodon.example/@listener"_qs;
        // The space becomes %20 and the question mark %3F. Left as it is, the question mark would
        // start the query and cut the name to "a b".
        QTest::newRow("a name with reserved characters")
            << u"@a b?c@mastodon.example"_qs << u"https://mastodon.example/@a%20b%3Fc"_qs;
        // A handle needs exactly a user and a host: this one has no host, and the next has a part
        // too many.
        QTest::newRow("one part") << u"@listener"_qs << QString();
        QTest::newRow("three parts") << u"@a@b@c"_qs << QString();
    }

    void profileAddresses()
    {
        QFETCH(QString, handle);
        QFETCH(QString, address);
        const QUrl url = ActivityPubSettingsPage::profileURL(handle);
        // An empty expected address stands for an invalid URL. The fully encoded form is compared
        // because the default one would turn %20 back into a space.
        QCOMPARE(url.isValid() ? url.toString(QUrl::FullyEncoded) : QString(), address);
    }
};

TUNESTEAD_TEST(ActivityPubSettingsPageTest)
#include "activity_pub_settings_page_test.moc"
