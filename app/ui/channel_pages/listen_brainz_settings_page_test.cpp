/*
 * Drives the ListenBrainz settings page by typing and clicking, then checks what it shows, what
 * reaches the keychain and which actions it sends. Apart from the profile link test, each test
 * builds a fixture that puts a scripted token check, a keychain store and a test clock in force
 * before it creates the page. Button actions run as spawned coroutines, so a test clicks, advances
 * the clock if the check was given a delay, and settles before it reads the results. The store is
 * shared between page and test, which lets a test change entries without going through the page.
 */
#include "app/channels/listenbrainz/listen_brainz_client.h"
#include "app/channels/listenbrainz/listen_brainz_hosts.h"
#include "app/channels/web_service/protocols/listen_brainz_error.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_config_header.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/listen_brainz_settings_page.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "app/ui/hint.h"
#include "basics/view_extensions/announcement.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

// These are the names of the two keychain entries, not a token and an account name themselves.
const QString kToken = QStringLiteral("userToken");
const QString kUsername = QStringLiteral("username");

/// The ListenBrainz page over a fake client, a keychain that can refuse, and the test clock.
struct ListenBrainzPageFixture
{
    std::shared_ptr<SelectiveKeychainStore> store = std::make_shared<SelectiveKeychainStore>();
    std::shared_ptr<ScriptedTokenCheck> check = std::make_shared<ScriptedTokenCheck>();
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    DependencyScope scope;
    SentActions sent;
    ChannelInstance instance = pageInstance(ChannelType::listenbrainz, QStringLiteral("listenbrainz"));
    ListenBrainzSettingsPage *page = nullptr;
    // Declared last so that it is destroyed first, while the settings, the dependency scope and
    // the action recorder that the page was given still exist.
    std::unique_ptr<PageHost> host;

    // The order of the steps matters: the dependencies are put in force, any stored entries are
    // written and the enabled flag is set before the page is built, so the page finds them all
    // when it first loads. Without a username the keychain stays empty.
    explicit ListenBrainzPageFixture(std::optional<QString> storedUsername = std::nullopt, bool enabled = true)
    {
        ListenBrainzClient client = ListenBrainzClient::testValue();
        // The lambda shares the check by pointer, so a test can change its delay or its answer
        // after the page exists and the next validation follows the change.
        client.validateToken = [check = check](QString token, CancellationToken cancellation) {
            return ScriptedTokenCheck::run(check, QString(), std::move(token), std::move(cancellation));
        };
        scope.set<ListenBrainzClient>(client);
        scope.set<ChannelKeychainStore>(store);
        scope.set<ConnectionTestClock>(check->clock);
        if (storedUsername) {
            waitForTask(keychain().set(QStringLiteral("stored-token"), kToken));
            waitForTask(keychain().set(*storedUsername, kUsername));
        }
        instance.isEnabled = enabled;
        page = new ListenBrainzSettingsPage(instance, sent.sender(), { .settings = settings.get() });
        host = std::make_unique<PageHost>(page, instance);
    }

    ChannelKeychain keychain() const { return ChannelKeychain(instance.instanceID, store); }
    TokenAuthorizationView *view() const { return page->authorization(); }
    void type(const QString &text) const
    {
        // Selecting the old text first makes the typed text replace it instead of adding to it.
        view()->tokenField()->setFocus();
        view()->tokenField()->selectAll();
        QTest::keyClicks(view()->tokenField(), text);
    }
    /// Lets the spawned button actions end (nothing may wait on the test clock then).
    static void settle()
    {
        // The coroutines have to end first; the event loop then delivers what they posted, so that
        // the widgets are up to date for the checks that follow.
        waitForTask(waitUntilIdle());
        QCoreApplication::processEvents();
    }
};

} // namespace

// Qt Test runs each private slot as a test, and one with a `_data` partner once per row. As the
// class with Q_OBJECT is defined in a source file, the generated .moc file has to be included at
// the end, or its meta-object would be undefined.
class ListenBrainzSettingsPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutAStoredTokenItOffersTheEntry()
    {
        ListenBrainzPageFixture fixture;
        QCOMPARE(fixture.page->header()->title(), u"ListenBrainz"_qs);
        QCOMPARE(fixture.page->enableToggle()->text(), u"Enable ListenBrainz scrobbling"_qs);
        QVERIFY(fixture.page->hint()->isVisible());
        QVERIFY(fixture.view()->entry()->isVisible());
        QVERIFY(!fixture.view()->connected()->isVisible());
        QVERIFY(!fixture.page->automaticSection()->isVisible());
        QCOMPARE(fixture.view()->tokenField()->echoMode(), QLineEdit::Password);
        QCOMPARE(fixture.view()->saveButton()->text(), u"Save Token"_qs);
        QVERIFY(!fixture.view()->saveButton()->button()->isEnabled());
        // The target is the default site address with "/settings/" appended, inside a Markdown
        // link.
        QVERIFY(fixture.view()->introduction()->text().contains(
            u"[ListenBrainz settings page](https://listenbrainz.org/settings/)."_qs));
        fixture.host->saveScreenshot(u"listenbrainz_page"_qs);
    }

    void aStoredAccountShowsTheConnectedView()
    {
        ListenBrainzPageFixture fixture(u"alice"_qs);
        QVERIFY(!fixture.view()->entry()->isVisible());
        QVERIFY(fixture.view()->connected()->isVisible());
        QVERIFY(fixture.page->automaticSection()->isVisible());
        // Nothing in the fixture sets "autoPublish", and the option is on unless its text is
        // "false", so the switch starts out checked.
        QVERIFY(fixture.page->autoPublishToggle()->isChecked());
        QCOMPARE(fixture.view()->account()->text(), u"<a href=\"https://listenbrainz.org/user/alice\">alice</a>"_qs);
        QCOMPARE(fixture.view()->testButton()->text(), u"Test Connection"_qs);
        fixture.host->saveScreenshot(u"listenbrainz_page_connected"_qs);
    }

    // The keyring read again (an unlock from this page's own notice, an Allow, another page's
    // save): the page shows what it holds now, without being shown anew.
    void thePageFollowsTheKeyring()
    {
        ListenBrainzPageFixture fixture;
        QVERIFY(fixture.view()->entry()->isVisible());
        // Left unsaved, so that the trip to the connected view and back can be shown not to clear
        // it.
        fixture.type(u"half-typed"_qs);
        // A second handle on the same store and instance plays the other writer. Both entries are
        // written before announce(), so the page does not read a token that still lacks its
        // username.
        const ChannelKeychain elsewhere(fixture.instance.instanceID, fixture.store);
        waitForTask(elsewhere.set(u"t1"_qs, kToken));
        waitForTask(elsewhere.set(u"alice"_qs, kUsername));
        fixture.store->announce();
        // The page need not have finished reading the keychain when announce() returns, so the
        // test polls for up to a second.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.view()->connected()->isVisible(), 1000);
        QVERIFY(!fixture.view()->entry()->isVisible());
        QVERIFY(fixture.page->automaticSection()->isVisible());
        QCOMPARE(fixture.view()->account()->text(), u"<a href=\"https://listenbrainz.org/user/alice\">alice</a>"_qs);

        waitForTask(elsewhere.removeAllEntries());
        fixture.store->announce();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.view()->entry()->isVisible(), 1000);
        QVERIFY(!fixture.page->automaticSection()->isVisible());
        // What the user was typing stays.
        QCOMPARE(fixture.view()->tokenField()->text(), u"half-typed"_qs);
    }

    // The channel was deleted while the keyring was locked (its removal pending), then added again:
    // the old account is not shown, before or after the removal is carried out.
    void aChannelAddedAgainDoesNotShowTheRemovedOnesAccount()
    {
        // The pending removal is recorded in the standard settings, so a fresh in-memory set takes
        // their place. The guard undoes this even when a failed check returns early, and as it is
        // declared before the fixture, the page is gone by the time it runs.
        const std::shared_ptr<Settings> standard = Settings::createInMemory();
        Settings::setStandard(standard);
        const auto restore = qScopeGuard([] { Settings::setStandard(nullptr); });
        ListenBrainzPageFixture fixture(u"olduser"_qs);
        QVERIFY(fixture.view()->connected()->isVisible());
        // The page goes with the deleted channel.
        fixture.host.reset();
        // The old entries are still in the store at this point. Just the recorded removal can tell
        // the new page to disregard them.
        PendingKeychainRemovals::add(*standard, fixture.keychain().service(), std::nullopt);

        fixture.page = new ListenBrainzSettingsPage(
            fixture.instance, fixture.sent.sender(), { .settings = fixture.settings.get() });
        fixture.host = std::make_unique<PageHost>(fixture.page, fixture.instance);
        QVERIFY(fixture.view()->entry()->isVisible());
        QVERIFY(!fixture.view()->connected()->isVisible());

        // Once the removal is carried out, its record is gone and no longer hides anything, so the
        // entry view now rests on the entries themselves having been deleted.
        waitForTask(PendingKeychainRemovals::carryOut(fixture.store, standard.get()));
        QVERIFY(!PendingKeychainRemovals::holds(*standard, fixture.keychain().service()));
        fixture.store->announce();
        QCoreApplication::processEvents();
        QVERIFY(fixture.view()->entry()->isVisible());
        QVERIFY(!fixture.view()->connected()->isVisible());
    }

    void aSwitchedOffInstanceShowsOnlyTheEnableSection()
    {
        // An account is stored as well, to show that being switched off outweighs being connected.
        ListenBrainzPageFixture fixture(u"alice"_qs, false);
        QVERIFY(fixture.page->enableToggle()->isVisible());
        QVERIFY(!fixture.page->sections()->isVisible());
        QVERIFY(!fixture.view()->isVisible());
    }

    void theProfileLinkKeepsTheNameOneSegment()
    {
        // Left as they are, the slash would begin another path segment and the question mark a
        // query. The space, slash and question mark come out as %20, %2F and %3F.
        QCOMPARE(ListenBrainzSettingsPage::profileURL(u"a b/c?d"_qs).toString(QUrl::FullyEncoded),
            u"https://listenbrainz.org/user/a%20b%2Fc%3Fd"_qs);
        // The override ends in a slash on purpose: the result must still have a single one before
        // "user".
        Settings::standard().setValue(ListenBrainzHosts::siteURL(), u"http://127.0.0.1:9/"_qs);
        QCOMPARE(ListenBrainzSettingsPage::profileURL(u"bob"_qs).toString(), u"http://127.0.0.1:9/user/bob"_qs);
        // The standard settings outlive this test, and others expect the default address.
        Settings::standard().remove(ListenBrainzHosts::siteURL());
    }

    void blankTokensCannotBeSaved_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("spaces") << u"   "_qs;
        QTest::newRow("tab") << u"\t"_qs;
    }
    void blankTokensCannotBeSaved()
    {
        QFETCH(QString, typed);
        ListenBrainzPageFixture fixture;
        fixture.type(typed);
        QVERIFY(!fixture.view()->saveButton()->button()->isEnabled());
        // Besides the push button being disabled, triggering the AsyncButton itself must not start
        // a check or send an action.
        fixture.view()->saveButton()->trigger();
        fixture.settle();
        QVERIFY(fixture.check->tokens.isEmpty());
        QVERIFY(fixture.sent.actions.isEmpty());
    }

    void anAcceptedTokenIsStoredTrimmedAndConnects()
    {
        ListenBrainzPageFixture fixture;
        // The delay holds the check on the test clock, so the "Validating" state can be seen
        // between the click and the answer.
        fixture.check->delay = 200ms;
        fixture.type(u"  secret-token \t"_qs);
        QVERIFY(fixture.view()->saveButton()->button()->isEnabled());
        fixture.view()->saveButton()->button()->click();
        QCOMPARE(fixture.view()->saveButton()->text(), u"Validating\u2026"_qs);
        QVERIFY(!fixture.view()->saveButton()->button()->isEnabled());
        // The blanks around the token are already gone when the check receives it, so the text
        // that was validated is the same text that is stored.
        QCOMPARE(fixture.check->tokens, QStringList { u"secret-token"_qs });

        // Time moves only when the test says so. The clock has to pass the 200 ms before settle(),
        // which would otherwise wait for a check that is still asleep.
        fixture.check->clock->advance(200ms);
        fixture.settle();
        QCOMPARE(fixture.keychain().string(kToken), std::optional<QString>(u"secret-token"_qs));
        QCOMPARE(fixture.keychain().string(kUsername), std::optional<QString>(u"alice"_qs));
        QCOMPARE(fixture.page->model()->tokenInput(), QString());
        QCOMPARE(fixture.view()->tokenField()->text(), QString());
        QCOMPARE(fixture.page->model()->validationState(), ChannelValidationState::idle());
        QVERIFY(fixture.view()->connected()->isVisible());
        QVERIFY(fixture.page->automaticSection()->isVisible());
        QCOMPARE(fixture.sent.actions, (QList<ChannelsTabFeature::Action> { ChannelsTabFeature::AuthCompleted {} }));
        // The field cleared and the focus moved on: a screen reader is told what happened.
        QCOMPARE(lastAnnouncement(fixture.page), u"Connected as alice"_qs);
    }

    void aRejectedTokenIsShownAndKept()
    {
        ListenBrainzPageFixture fixture;
        // The return type has to be spelled out: a lambda that only throws is deduced to return
        // void and would not fit a function that returns a QString.
        fixture.check->answer = [](const QString &) -> QString { throw ListenBrainzError::invalidToken(); };
        fixture.type(u"wrong"_qs);
        fixture.view()->saveButton()->button()->click();
        fixture.settle();
        QCOMPARE(fixture.view()->saveError()->text(), u"ListenBrainz token is invalid"_qs);
        QVERIFY(fixture.view()->saveError()->isVisible());
        QCOMPARE(lastAnnouncement(fixture.page), u"ListenBrainz token is invalid"_qs);
        // Unlike after a success, the field is not cleared, so the user can correct the token
        // instead of entering it again.
        QCOMPARE(fixture.view()->tokenField()->text(), u"wrong"_qs);
        QCOMPARE(fixture.view()->saveButton()->text(), u"Save Token"_qs);
        QCOMPARE(fixture.keychain().string(kToken), std::optional<QString>());
        QVERIFY(fixture.sent.actions.isEmpty());
        fixture.host->saveScreenshot(u"listenbrainz_page_rejected"_qs);
    }

    void aFailedSecondWriteTakesTheTokenBack()
    {
        ListenBrainzPageFixture fixture;
        // Just the username entry is refused, so one of the two writes fails. A token left behind
        // on its own would go unseen, because the page judges by the username whether an account
        // is connected.
        fixture.store->refusedEntries = { kUsername };
        fixture.type(u"secret-token"_qs);
        fixture.view()->saveButton()->button()->click();
        fixture.settle();
        QCOMPARE(fixture.keychain().string(kToken), std::optional<QString>());
        QCOMPARE(fixture.page->model()->storedUsername(), std::optional<QString>());
        QVERIFY(fixture.view()->saveError()->isVisible());
        QCOMPARE(fixture.view()->saveError()->text(), KeychainError::interactionNotAllowed().message());
        QCOMPARE(fixture.view()->tokenField()->text(), u"secret-token"_qs);
        QVERIFY(fixture.sent.actions.isEmpty());
    }

    // The check answers at 200 ms, but the button still reads "Test Connection" then. After
    // another 1300 ms, 1500 ms in all, the success is shown, so a quick answer does not flash by.
    void aPassingTestTakesAtLeastTheMinimum()
    {
        ListenBrainzPageFixture fixture(u"alice"_qs);
        fixture.check->delay = 200ms;
        fixture.view()->testButton()->button()->click();
        QVERIFY(!fixture.view()->testButton()->button()->isEnabled());
        // The test sends the token from the keychain, not the text of the entry field.
        QCOMPARE(fixture.check->tokens, QStringList { u"stored-token"_qs });
        fixture.check->clock->advance(200ms);
        QCOMPARE(fixture.view()->testButton()->text(), u"Test Connection"_qs);
        fixture.check->clock->advance(1300ms);
        fixture.settle();
        QCOMPARE(fixture.page->model()->validationState(), ChannelValidationState::testSucceeded());
        QCOMPARE(fixture.view()->testButton()->text(), TokenAuthorizationView::checkmarked(u"Connection OK"_qs));
        fixture.host->saveScreenshot(u"listenbrainz_page_connection_ok"_qs);

        // A second test starts from "Test Connection" at once.
        fixture.view()->testButton()->button()->click();
        QCOMPARE(fixture.view()->testButton()->text(), u"Test Connection"_qs);
        // settle() needs a clock that nothing waits on, so the waits of the second test are run
        // out first.
        fixture.check->clock->run();
        fixture.settle();
        // The account name the check answers is not used.
        QCOMPARE(fixture.keychain().string(kUsername), std::optional<QString>(u"alice"_qs));
    }

    void aFailingTestIsShownAsSoonAsItFails()
    {
        ListenBrainzPageFixture fixture(u"alice"_qs);
        fixture.check->delay = 200ms;
        fixture.check->answer = [](const QString &) -> QString { throw ListenBrainzError::serviceOffline(); };
        fixture.view()->testButton()->button()->click();
        fixture.check->clock->advance(200ms);
        fixture.settle();
        // The clock stands at exactly the delay of the check, which shows that a failure is not
        // held back for the minimum time that a passing test takes.
        QCOMPARE(fixture.check->clock->now(), Duration(200ms));
        QCOMPARE(fixture.page->model()->validationState(),
            ChannelValidationState::failed(u"ListenBrainz service is temporarily offline"_qs));
        QCOMPARE(fixture.view()->testButton()->text(), u"Test Connection"_qs);
        QVERIFY(fixture.view()->connectedError()->isVisible());
        QCOMPARE(fixture.view()->connectedError()->text(), u"ListenBrainz service is temporarily offline"_qs);
        // A failed check says nothing against the stored account, so the page stays connected and
        // shows the error there.
        QVERIFY(fixture.view()->connected()->isVisible());
    }

    void testingWithoutAStoredTokenReturnsToTheEntry()
    {
        ListenBrainzPageFixture fixture(u"alice"_qs);
        // Just the token goes, and nothing is announced. The username is still stored, so the page
        // goes on showing the connected view until the test finds no token to send.
        waitForTask(fixture.keychain().removeEntry(kToken));
        fixture.view()->testButton()->button()->click();
        fixture.settle();
        QVERIFY(fixture.check->tokens.isEmpty());
        QVERIFY(fixture.view()->entry()->isVisible());
        QVERIFY(!fixture.view()->saveError()->isVisible());
        QVERIFY(fixture.sent.actions.isEmpty());
    }

    void disconnectRemovesTheCredentials()
    {
        ListenBrainzPageFixture fixture(u"alice"_qs);
        fixture.view()->disconnectButton()->button()->click();
        fixture.settle();
        QCOMPARE(fixture.keychain().string(kToken), std::optional<QString>());
        QCOMPARE(fixture.keychain().string(kUsername), std::optional<QString>());
        QVERIFY(fixture.view()->entry()->isVisible());
        QVERIFY(!fixture.page->automaticSection()->isVisible());
        // Disconnecting sends the same action as connecting does, and sends it once.
        QCOMPARE(fixture.sent.actions, (QList<ChannelsTabFeature::Action> { ChannelsTabFeature::AuthCompleted {} }));
    }

    void aRefusedDisconnectStaysConnectedAndSaysWhy()
    {
        ListenBrainzPageFixture fixture(u"alice"_qs);
        // Set after the fixture has written its entries, so the account is there and only its
        // removal fails.
        fixture.store->failsRemovals = true;
        fixture.view()->disconnectButton()->button()->click();
        fixture.settle();
        QCOMPARE(fixture.keychain().string(kToken), std::optional<QString>(u"stored-token"_qs));
        QVERIFY(fixture.view()->connected()->isVisible());
        QVERIFY(fixture.page->automaticSection()->isVisible());
        QCOMPARE(fixture.view()->connectedError()->text(), KeychainError::interactionNotAllowed().message());
        QVERIFY(fixture.sent.actions.isEmpty());
    }

    void theAutoScrobbleToggleWritesTrueOrFalse()
    {
        ListenBrainzPageFixture fixture(u"alice"_qs);
        fixture.page->autoPublishToggle()->click();
        // A click just sends an action. The changed config comes back through update(), done by
        // hand here, so that the second click starts from off and sends "true".
        ChannelInstance changed = fixture.instance;
        changed.config.insert(u"autoPublish"_qs, u"false"_qs);
        fixture.page->update(changed, {});
        QVERIFY(!fixture.page->autoPublishToggle()->isChecked());
        fixture.page->autoPublishToggle()->click();
        QCOMPARE(fixture.sent.actions,
            (QList<ChannelsTabFeature::Action> { ChannelsTabFeature::UpdateConfig { u"autoPublish"_qs, u"false"_qs },
                ChannelsTabFeature::UpdateConfig { u"autoPublish"_qs, u"true"_qs } }));
    }
};

TUNESTEAD_TEST(ListenBrainzSettingsPageTest)
#include "listen_brainz_settings_page_test.moc"
