/*
 * Exercises the page inside a host window with key strokes and clicks, while a scripted token
 * check and a test keychain store take the place of the real services. The fixture registers
 * these, builds the instance and the page, and records the actions the page sends. Nothing answers
 * those actions by itself: a test that needs the tab's reaction hands it over with tabHolds.
 * Saving, testing and disconnecting run as tasks, so tests call settle after the click and before
 * they look at the outcome.
 */
#include "app/channels/lb_compatible/lb_compatible1_client.h"
#include "app/channels/web_service/protocols/listen_brainz_error.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_config_header.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/field_text.h"
#include "app/ui/channel_pages/lb_compatible_settings_page.h"
#include "app/ui/channel_pages/token_authorization_view.h"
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
#include <QAccessible>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

const QString kInstance = QStringLiteral("lbCompatible:1A2B");

using Actions = QList<ChannelsTabFeature::Action>;

// Members are destroyed in reverse order, so the host goes first, while the settings, the recorded
// actions and the dependency scope still exist. Keep host last when adding members.
struct LBCompatiblePageFixture
{
    std::shared_ptr<SelectiveKeychainStore> store = std::make_shared<SelectiveKeychainStore>();
    std::shared_ptr<ScriptedTokenCheck> check = std::make_shared<ScriptedTokenCheck>();
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    DependencyScope scope;
    SentActions sent;
    ChannelInstance instance;
    LBCompatibleSettingsPage *page = nullptr;
    std::unique_ptr<PageHost> host;

    // The defaults describe an enabled, named instance with an address and no stored account. A
    // null baseURL leaves the key out of the config altogether, whereas an empty string that is
    // not null would be stored.
    explicit LBCompatiblePageFixture(const QString &baseURL = u"https://koito.example"_qs,
        std::optional<QString> storedUsername = std::nullopt, bool enabled = true, const QString &name = u"Koito"_qs)
    {
        LBCompatible1Client client = LBCompatible1Client::testValue();
        // The lambda holds its own shared pointer to the check, so copies of the client keep it
        // alive.
        client.validateToken = [check = check](QString base, QString token, CancellationToken cancellation) {
            return ScriptedTokenCheck::run(check, std::move(base), std::move(token), std::move(cancellation));
        };
        // Registered before the page is built, so lookups made during its construction already
        // find the test versions.
        scope.set<LBCompatible1Client>(client);
        scope.set<ChannelKeychainStore>(store);
        scope.set<ConnectionTestClock>(check->clock);
        TextMap config;
        if (!baseURL.isNull())
            config.insert(u"baseURL"_qs, baseURL);
        instance = pageInstance(ChannelType::lbCompatible, kInstance, enabled, config, name);
        // Must come after instance is assigned, because keychain() uses its ID, and before the
        // page is created, because the page loads the username when it appears. In these set calls
        // the value comes first and the key second.
        if (storedUsername) {
            waitForTask(keychain().set(u"stored-token"_qs, u"userToken"_qs));
            waitForTask(keychain().set(*storedUsername, u"username"_qs));
        }
        page = new LBCompatibleSettingsPage(instance, sent.sender(), { .settings = settings.get() });
        host = std::make_unique<PageHost>(page, instance);
    }

    // Opens the same store under the same instance ID as the setup above, so tests can read back
    // what the page saved.
    ChannelKeychain keychain() const { return ChannelKeychain(instance.instanceID, store); }
    TokenAuthorizationView *view() const { return page->authorization(); }
    /// The tab took the change: the page gets the instance as the tab now holds it.
    void tabHolds(const ChannelInstance &changed, const ChannelPageInputs &inputs = {})
    {
        // The default inputs carry no errors, so passing the same instance again clears an earlier
        // refusal.
        instance = changed;
        page->update(instance, inputs);
    }
    // clear() does not emit editingFinished, so replacing the old text commits nothing by itself;
    // Return does. With an empty text no key is typed, and the emptied field is committed.
    static void commit(QLineEdit *field, const QString &text)
    {
        field->clear();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Finished tasks can leave events in the queue, so these are processed once the tasks are
    // idle.
    static void settle()
    {
        waitForTask(waitUntilIdle());
        QCoreApplication::processEvents();
    }
};

} // namespace

// Each test function builds its own fixture, so recorded actions and keychain entries do not carry
// over from one to the next.
class LBCompatibleSettingsPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theChannelNameFollowsTheInstance_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("on, named") << true << u"Koito"_qs << u"Koito"_qs;
        // A name made only of spaces counts as absent, so the generic name is expected although
        // the instance is on.
        QTest::newRow("on, blank name") << true << u"  "_qs << u"ListenBrainz-compatible"_qs;
        // The name is set but the instance is off, which alone is enough for the generic name.
        QTest::newRow("off") << false << u"Koito"_qs << u"ListenBrainz-compatible"_qs;
    }
    void theChannelNameFollowsTheInstance()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        LBCompatiblePageFixture fixture(u"https://koito.example"_qs, std::nullopt, enabled, name);
        QCOMPARE(fixture.page->header()->title(), shown);
        QCOMPARE(fixture.page->enableToggle()->text(), u"Enable "_qs + shown + u" scrobbling"_qs);
        QCOMPARE(fixture.page->sections()->isVisible(), enabled);
    }

    void loadingFillsTheFieldsAndTheAccount()
    {
        // The username is already in the keychain when the page appears, so the connected view is
        // expected without a click.
        LBCompatiblePageFixture fixture(u"https://koito.example"_qs, u"alice"_qs);
        QCOMPARE(fixture.page->displayNameField()->text(), u"Koito"_qs);
        QCOMPARE(fixture.page->baseURLField()->text(), u"https://koito.example"_qs);
        QVERIFY(fixture.view()->connected()->isVisible());
        QCOMPARE(fixture.view()->account()->text(), u"alice"_qs);
        QVERIFY(fixture.page->automaticSection()->isVisible());
        fixture.host->saveScreenshot(u"lb_compatible_page_connected"_qs);
    }

    void withoutABaseURLThereIsNoAuthorization()
    {
        // The braces matter: with parentheses around QString() this line would declare a function
        // instead of creating a fixture.
        LBCompatiblePageFixture fixture { QString() };
        QVERIFY(fixture.page->serverSection()->isVisible());
        QVERIFY(!fixture.page->authorizationSection()->isVisible());
        QVERIFY(!fixture.page->automaticSection()->isVisible());
        QCOMPARE(fixture.page->baseURLField()->text(), QString());
        // What the page draws under the field is said with it.
        const QString message = u"No server address yet: nothing is scrobbled to this server until it has one."_qs;
        QCOMPARE(fixture.page->baseURLError()->text(), message);
        // Asks the accessibility interface instead of the widget's property, so the test covers
        // what a screen reader would be given.
        QCOMPARE(QAccessible::queryAccessibleInterface(fixture.page->baseURLField())->text(QAccessible::Description),
            message);
    }

    void theEntryNamesTheServerAsPlainText()
    {
        // Asterisks would turn into emphasis if the name were read as Markdown. text() alone
        // cannot settle how the label is drawn, so the format is compared as well.
        LBCompatiblePageFixture fixture(u"https://koito.example"_qs, std::nullopt, true, u"*Koito*"_qs);
        QVERIFY(fixture.view()->entry()->isVisible());
        QCOMPARE(fixture.view()->introduction()->text(), u"Enter your user token to connect to *Koito*."_qs);
        QCOMPARE(fixture.view()->introduction()->textFormat(), Qt::PlainText);
        fixture.host->saveScreenshot(u"lb_compatible_page"_qs);
    }

    void longNamesAreCutToThirtyCharacters()
    {
        LBCompatiblePageFixture fixture;
        fixture.page->displayNameField()->setText(QString(40, u'x'));
        QCOMPARE(fixture.page->displayNameField()->text(), QString(30, u'x'));
        // A character made of several code points counts once.
        const QString thumb = u"\U0001F44D\U0001F3FD"_qs;
        // The thumb is two code points in four UTF-16 units, so this text has 35 units but 32
        // characters. Cutting to 30 characters keeps the 29 letters and the whole thumb, 33 units
        // in all, and drops "bc". A cut at 30 units would have split the emoji.
        fixture.page->displayNameField()->setText(QString(29, u'a') + thumb + u"bc"_qs);
        QCOMPARE(fixture.page->displayNameField()->text(), QString(29, u'a') + thumb);
        QCOMPARE(firstCharacters(u"short"_qs, 30), u"short"_qs);
    }

    void committingTheDisplayName()
    {
        LBCompatiblePageFixture fixture;
        QLineEdit *field = fixture.page->displayNameField();
        // A blank draft is replaced by the stored name.
        LBCompatiblePageFixture::commit(field, u"   "_qs);
        QCOMPARE(field->text(), u"Koito"_qs);
        LBCompatiblePageFixture::commit(field, u" Koito\t"_qs);
        // Covers both commits above: neither the blank name nor the stored name with whitespace
        // around it is a change.
        QVERIFY(fixture.sent.actions.isEmpty());

        LBCompatiblePageFixture::commit(field, u"  Navidrome "_qs);
        QCOMPARE(fixture.sent.actions, (Actions { ChannelsTabFeature::UpdateDisplayName { u"Navidrome"_qs } }));
        // The action carried the trimmed name, while the spaces stay in the field.
        QCOMPARE(field->text(), u"  Navidrome "_qs);

        // The tab's refusal shows under the field, the draft stays.
        fixture.tabHolds(fixture.instance,
            { .displayNameError = u"Another instance already uses this name"_qs, .baseURLError = {}, .saveError = {} });
        QVERIFY(fixture.page->displayNameError()->isVisible());
        QCOMPARE(fixture.page->displayNameError()->text(), u"Another instance already uses this name"_qs);
        // The instance handed back still has the name "Koito", so this fails if rendering ever
        // starts to refill the field.
        QCOMPARE(field->text(), u"  Navidrome "_qs);
        fixture.host->saveScreenshot(u"lb_compatible_page_name_refused"_qs);
    }

    void committingTheBaseURL_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<Actions>("sent");
        QTest::newRow("new server") << u" https://music.example/apis/listenbrainz "_qs
                                    << u"https://music.example/apis/listenbrainz"_qs
                                    << Actions { ChannelsTabFeature::UpdateBaseURL {
                                           u"https://music.example/apis/listenbrainz"_qs } };
        QTest::newRow("trailing slashes") << u"https://music.example//"_qs << u"https://music.example"_qs
                                          << Actions { ChannelsTabFeature::UpdateBaseURL { u"https://music.example"_qs } };
        // Without its slash the typed address equals the stored one: the field is rewritten, but
        // no action follows.
        QTest::newRow("the stored one with a slash") << u"https://koito.example/"_qs << u"https://koito.example"_qs
                                                     << Actions {};
        // In contrast to a blank name, an empty address is not replaced by the stored one; it is
        // sent.
        QTest::newRow("cleared") << QString() << QString() << Actions { ChannelsTabFeature::UpdateBaseURL { QString() } };
    }
    void committingTheBaseURL()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(Actions, sent);
        LBCompatiblePageFixture fixture;
        LBCompatiblePageFixture::commit(fixture.page->baseURLField(), typed);
        QCOMPARE(fixture.page->baseURLField()->text(), shown);
        // Compares the complete list, so sending the same address twice would fail too.
        QCOMPARE(fixture.sent.actions, sent);
    }

    // An address typed into the field, however long, leaves the field beside its caption: the
    // field scrolls its text instead of jumping below the caption under the user's keys.
    void theAddressStaysBesideItsCaptionWhileTyped()
    {
        LBCompatiblePageFixture fixture { QString() };
        QLineEdit *field = fixture.page->baseURLField();
        const QLabel *caption = nullptr;
        // The page has no accessor for the caption, so it is found as the label whose buddy is the
        // field.
        for (const QLabel *label : fixture.page->findChildren<QLabel *>()) {
            if (label->buddy() == field)
                caption = label;
        }
        QVERIFY(caption);
        // Both positions are mapped to the window, since the two widgets need not share a parent.
        // Beside means the same top edge, with the caption further left.
        const auto beside = [&] {
            return caption->mapTo(&fixture.host->window, QPoint()).y()
                == field->mapTo(&fixture.host->window, QPoint()).y()
                && caption->mapTo(&fixture.host->window, QPoint()).x() < field->mapTo(&fixture.host->window, QPoint()).x();
        };
        // Checked before typing as well, so a failure further down can be put down to the typed
        // text.
        QVERIFY(beside());
        fixture.host->window.activateWindow();
        field->setFocus();
        // Window activation and focus may arrive later through the event loop, so this retries
        // instead of checking once.
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, u"https://music.example.com/apis/listenbrainz/a-rather-long-path/for-the-api"_qs);
        // Gives the layout a chance to react to the long text before positions are compared again.
        fixture.host->settle();
        QVERIFY(beside());
        fixture.host->saveScreenshot(u"lb-compatible-typing-a-long-address"_qs);
    }

    void theTabsRefusalOfTheAddressIsShown()
    {
        LBCompatiblePageFixture fixture;
        fixture.tabHolds(fixture.instance,
            { .displayNameError = {}, .baseURLError = u"Enter a valid http:// or https:// URL"_qs, .saveError = {} });
        QVERIFY(fixture.page->baseURLError()->isVisible());
        QCOMPARE(fixture.page->baseURLError()->text(), u"Enter a valid http:// or https:// URL"_qs);
        QCOMPARE(fixture.page->baseURLField()->accessibleDescription(), u"Enter a valid http:// or https:// URL"_qs);
        // An update without errors must remove both the visible message and the spoken
        // description. The instance has an address, so the notice about a missing one does not
        // take their place.
        fixture.tabHolds(fixture.instance);
        QVERIFY(!fixture.page->baseURLError()->isVisible());
        QCOMPARE(fixture.page->baseURLField()->accessibleDescription(), QString());
    }

    void tokensAreCheckedAgainstTheShownInstancesServer()
    {
        // The stored address ends in a slash on purpose: the check below must receive it without
        // one.
        LBCompatiblePageFixture fixture(u"https://koito.example/"_qs);
        QTest::keyClicks(fixture.view()->tokenField(), u" token "_qs);
        fixture.view()->saveButton()->button()->click();
        fixture.settle();
        QCOMPARE(fixture.check->baseURLs, QStringList { u"https://koito.example"_qs });
        QCOMPARE(fixture.check->tokens, QStringList { u"token"_qs });
        QCOMPARE(fixture.keychain().string(u"userToken"_qs), std::optional<QString>(u"token"_qs));
        // The username comes from the scripted check's answer; this fixture stored none
        // beforehand.
        QCOMPARE(fixture.keychain().string(u"username"_qs), std::optional<QString>(u"alice"_qs));
        QCOMPARE(fixture.sent.actions, (Actions { ChannelsTabFeature::AuthCompleted {} }));

        // After the tab stored another address, the test goes there.
        ChannelInstance moved = fixture.instance;
        // Only the address changes. The token saved above stays in the keychain, so the connection
        // test can run without a new entry.
        moved.config.insert(u"baseURL"_qs, u"https://other.example"_qs);
        fixture.tabHolds(moved);
        fixture.view()->testButton()->button()->click();
        // The connection test uses the fixture's clock, so its minimum duration is passed by
        // advancing that clock instead of waiting in real time.
        fixture.check->clock->advance(connectionTestMinimum);
        fixture.settle();
        // The list also holds the address from the save above, so only the last entry belongs to
        // the connection test.
        QCOMPARE(fixture.check->baseURLs.last(), u"https://other.example"_qs);
        QCOMPARE(fixture.page->model()->validationState(), ChannelValidationState::testSucceeded());
    }

    void aFailingCheckIsShownBesideTheButton()
    {
        LBCompatiblePageFixture fixture;
        // The return type is spelled out because a body that only throws would otherwise be
        // deduced as void.
        fixture.check->answer = [](const QString &) -> QString { throw ListenBrainzError::rateLimitExceeded(); };
        QTest::keyClicks(fixture.view()->tokenField(), u"token"_qs);
        fixture.view()->saveButton()->button()->click();
        fixture.settle();
        QCOMPARE(fixture.view()->saveError()->text(), u"ListenBrainz rate limit exceeded"_qs);
        // A token that failed its check must not reach the keychain, and the tab must not hear of
        // a completed authorization.
        QCOMPARE(fixture.keychain().string(u"userToken"_qs), std::optional<QString>());
        QVERIFY(fixture.sent.actions.isEmpty());
    }

    void aRefusedDisconnectStaysConnected()
    {
        LBCompatiblePageFixture fixture(u"https://koito.example"_qs, u"alice"_qs);
        // Makes the keychain refuse to delete entries. Showing the page as disconnected would then
        // be wrong, because the token is still stored.
        fixture.store->failsRemovals = true;
        fixture.view()->disconnectButton()->button()->click();
        fixture.settle();
        QVERIFY(fixture.view()->connected()->isVisible());
        QVERIFY(fixture.view()->connectedError()->isVisible());
        QVERIFY(fixture.sent.actions.isEmpty());
        // The second attempt on the same page shows that the failure left the button usable.
        fixture.store->failsRemovals = false;
        fixture.view()->disconnectButton()->button()->click();
        fixture.settle();
        QVERIFY(fixture.view()->entry()->isVisible());
        // The toggle section disappears without a call to tabHolds: the model's change signal is
        // enough.
        QVERIFY(!fixture.page->automaticSection()->isVisible());
        // AuthCompleted is sent for a disconnect as well as for a saved token. A single entry
        // means the refused attempt added none.
        QCOMPARE(fixture.sent.actions, (Actions { ChannelsTabFeature::AuthCompleted {} }));
    }

    void theAutoScrobbleToggleReadsTheFirstRule()
    {
        LBCompatiblePageFixture fixture(u"https://koito.example"_qs, u"alice"_qs);
        // The config has no autoPublish key yet, and a missing value reads as on.
        QVERIFY(fixture.page->autoPublishToggle()->isChecked());
        ChannelInstance changed = fixture.instance;
        // Any value other than "false" leaves the toggle on, even one that is not a boolean word.
        changed.config.insert(u"autoPublish"_qs, u"other"_qs);
        fixture.tabHolds(changed);
        QVERIFY(fixture.page->autoPublishToggle()->isChecked());
        fixture.page->autoPublishToggle()->click();
        // The outer parentheses are needed: the preprocessor would otherwise split the macro
        // argument at the comma inside the braces.
        QCOMPARE(fixture.sent.actions, (Actions { ChannelsTabFeature::UpdateConfig { u"autoPublish"_qs, u"false"_qs } }));
    }
};

TUNESTEAD_TEST(LBCompatibleSettingsPageTest)
#include "lb_compatible_settings_page_test.moc"
