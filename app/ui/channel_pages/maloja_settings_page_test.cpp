/*
 * Drives the page through its widgets and checks what is visible, what the keychain holds and
 * which actions were sent. Each test builds its own fixture with a separate keychain store,
 * in-memory settings and a recorder for the actions. The fixture does not apply recorded actions
 * to the instance, so a test that needs a new config or an error passes it in with tabHolds().
 * Saving and disconnecting run asynchronously, which is why those tests click, call settle() and
 * only then look at the result.
 */
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_config_header.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/maloja_settings_page.h"
#include "app/ui/hint.h"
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

namespace {

using Actions = QList<ChannelsTabFeature::Action>;

// Member order matters: destruction runs backwards, so host goes before the recorder, the scope,
// the settings and the store that the page was built with.
struct MalojaPageFixture
{
    std::shared_ptr<SelectiveKeychainStore> store = std::make_shared<SelectiveKeychainStore>();
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    DependencyScope scope;
    SentActions sent;
    ChannelInstance instance;
    MalojaSettingsPage *page = nullptr;
    std::unique_ptr<PageHost> host;

    explicit MalojaPageFixture(
        const QString &baseURL = u"https://maloja.example"_qs, bool keyStored = false, bool enabled = true)
    {
        // Has to come before the page is built: its model makes a ChannelKeychain from the
        // instance ID alone and must end up at this store.
        scope.set<ChannelKeychainStore>(store);
        TextMap config;
        // A null address leaves the entry out of the config, which is how a test gets an instance
        // without a server.
        if (!baseURL.isNull())
            config.insert(u"baseURL"_qs, baseURL);
        instance = pageInstance(ChannelType::maloja, u"maloja"_qs, enabled, config, u"Maloja"_qs);
        // Stored before the page exists, so its first load() already finds the key.
        if (keyStored)
            waitForTask(keychain().set(u"stored-key"_qs, u"apiKey"_qs));
        page = new MalojaSettingsPage(instance, sent.sender(), { .settings = settings.get() });
        host = std::make_unique<PageHost>(page, instance);
    }

    ChannelKeychain keychain() const { return ChannelKeychain(instance.instanceID, store); }
    // Plays the tab's part. The fixture's copy is replaced too, so it stays equal to what the page
    // was last given.
    void tabHolds(const ChannelInstance &changed, const ChannelPageInputs &inputs = {})
    {
        instance = changed;
        page->update(instance, inputs);
    }
    static void settle()
    {
        // Lets the coroutine started by a click finish before the remaining queued events are
        // delivered.
        waitForTask(waitUntilIdle());
        QCoreApplication::processEvents();
    }
};

} // namespace

class MalojaSettingsPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSwitchedOffInstanceShowsTheFirstSectionOnly()
    {
        // Address and key are both present, so the switched-off state alone accounts for the
        // hidden sections.
        MalojaPageFixture fixture(u"https://maloja.example"_qs, true, false);
        QCOMPARE(fixture.page->header()->title(), u"Maloja"_qs);
        QCOMPARE(fixture.page->enableToggle()->text(), u"Enable Maloja scrobbling"_qs);
        QCOMPARE(fixture.page->hint()->mdString(), u"Scrobble your recognized tracks to a self-hosted Maloja instance."_qs);
        QVERIFY(!fixture.page->sections()->isVisible());
    }

    void withoutAKeyItOffersTheEntry()
    {
        MalojaPageFixture fixture;
        QCOMPARE(fixture.page->baseURLField()->text(), u"https://maloja.example"_qs);
        QVERIFY(fixture.page->keyEntry()->isVisible());
        QVERIFY(!fixture.page->configured()->isVisible());
        QVERIFY(!fixture.page->automaticSection()->isVisible());
        // Nothing has been typed, so canSave() is false and the button is disabled.
        QVERIFY(!fixture.page->saveButton()->button()->isEnabled());
        QCOMPARE(fixture.page->apiKeyField()->echoMode(), QLineEdit::Password);
        fixture.host->saveScreenshot(u"maloja_page"_qs);
    }

    void withoutAnAddressThereIsNoAuthorization()
    {
        // The key is stored, so the missing address alone must hide both sections.
        MalojaPageFixture fixture { QString(), true };
        QVERIFY(!fixture.page->authorizationSection()->isVisible());
        QVERIFY(!fixture.page->automaticSection()->isVisible());
        // The address drawn in the empty field is said as an example, not as what it holds.
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(fixture.page->baseURLField());
        QCOMPARE(field->text(QAccessible::Value), QString());
        QCOMPARE(field->text(QAccessible::Description), u"for example https://maloja.example.com"_qs);
        // A typed address that was not committed does not count.
        fixture.page->baseURLField()->setText(u"https://maloja.example"_qs);
        // setText() raises no editingFinished, so commitBaseURL() has not run and the config still
        // lacks the address.
        QVERIFY(!fixture.page->authorizationSection()->isVisible());
    }

    void aStoredKeyShowsItIsConfigured()
    {
        MalojaPageFixture fixture(u"https://maloja.example"_qs, true);
        QVERIFY(fixture.page->configured()->isVisible());
        QVERIFY(!fixture.page->keyEntry()->isVisible());
        QVERIFY(fixture.page->automaticSection()->isVisible());
        // The config has no "autoPublish" entry here, so this checks the default.
        QVERIFY(fixture.page->autoPublishToggle()->isChecked());
        fixture.host->saveScreenshot(u"maloja_page_configured"_qs);
    }

    void committingTheBaseURL_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<Actions>("sent");
        QTest::newRow("several slashes") << u" https://new.example/// "_qs << u"https://new.example"_qs
                                         << Actions { ChannelsTabFeature::UpdateBaseURL { u"https://new.example"_qs } };
        // Comes out equal to the stored address, so the field is corrected but no action is sent.
        QTest::newRow("the stored one with a slash") << u"https://maloja.example/"_qs << u"https://maloja.example"_qs
                                                     << Actions {};
        // Nothing is left of the text, which differs from the stored address, so the empty address
        // is sent.
        QTest::newRow("only slashes") << u"///"_qs << QString() << Actions { ChannelsTabFeature::UpdateBaseURL { QString() } };
    }
    void committingTheBaseURL()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(Actions, sent);
        MalojaPageFixture fixture;
        QLineEdit *field = fixture.page->baseURLField();
        // The field already shows the stored address, and typing would add to it.
        field->clear();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->text(), shown);
        // Compares the whole list, so an action sent twice for one commit fails as well.
        QCOMPARE(fixture.sent.actions, sent);
    }

    void theTabsRefusalOfTheAddressIsShown()
    {
        MalojaPageFixture fixture;
        // The instance goes back unchanged; the refusal travels in the inputs, and renderPage()
        // puts it under the field.
        fixture.tabHolds(fixture.instance,
            { .displayNameError = {}, .baseURLError = u"Enter a valid http:// or https:// URL"_qs, .saveError = {} });
        QVERIFY(fixture.page->baseURLError()->isVisible());
        QCOMPARE(fixture.page->baseURLError()->text(), u"Enter a valid http:// or https:// URL"_qs);
        fixture.host->saveScreenshot(u"maloja_page_address_refused"_qs);
    }

    void aKeyIsStoredTrimmed()
    {
        MalojaPageFixture fixture;
        QTest::keyClicks(fixture.page->apiKeyField(), u"  \t "_qs);
        QVERIFY(!fixture.page->saveButton()->button()->isEnabled());
        // clear() raises no textEdited, so the model keeps the blanks until the next typed
        // character replaces them.
        fixture.page->apiKeyField()->clear();
        QTest::keyClicks(fixture.page->apiKeyField(), u" the-key\t"_qs);
        fixture.page->saveButton()->button()->click();
        fixture.settle();
        QCOMPARE(fixture.keychain().string(u"apiKey"_qs), std::optional<QString>(u"the-key"_qs));
        // The field empties because finish() clears the model's input after a successful save and
        // the redraw copies that over.
        QCOMPARE(fixture.page->apiKeyField()->text(), QString());
        QVERIFY(fixture.page->configured()->isVisible());
        QVERIFY(fixture.page->automaticSection()->isVisible());
        QCOMPARE(fixture.sent.actions, (Actions { ChannelsTabFeature::AuthCompleted {} }));
    }

    void aRefusedWriteIsShownAndKeepsTheKey()
    {
        MalojaPageFixture fixture;
        // Refuses this entry's write, so finish() gets a failure and must leave the typed key and
        // the stored flag alone.
        fixture.store->refusedEntries = { u"apiKey"_qs };
        QTest::keyClicks(fixture.page->apiKeyField(), u"the-key"_qs);
        fixture.page->saveButton()->button()->click();
        fixture.settle();
        QVERIFY(fixture.page->keyEntry()->isVisible());
        QCOMPARE(fixture.page->apiKeyField()->text(), u"the-key"_qs);
        QVERIFY(fixture.page->failureLabel()->isVisible());
        QCOMPARE(fixture.page->failureLabel()->text(), KeychainError::interactionNotAllowed().message());
        // AuthCompleted is sent on success only, so a refused write must send nothing.
        QVERIFY(fixture.sent.actions.isEmpty());
        fixture.host->saveScreenshot(u"maloja_page_write_refused"_qs);
    }

    void disconnectRemovesTheKey()
    {
        MalojaPageFixture fixture(u"https://maloja.example"_qs, true);
        fixture.page->disconnectButton()->button()->click();
        fixture.settle();
        // An empty optional means the entry is gone, not that it holds blank text.
        QCOMPARE(fixture.keychain().string(u"apiKey"_qs), std::optional<QString>());
        QVERIFY(fixture.page->keyEntry()->isVisible());
        QVERIFY(!fixture.page->automaticSection()->isVisible());
        // Save and disconnect share finish(), so a removal reports the same action as a save.
        QCOMPARE(fixture.sent.actions, (Actions { ChannelsTabFeature::AuthCompleted {} }));
    }

    void aRefusedDisconnectKeepsTheKeyShown()
    {
        MalojaPageFixture fixture(u"https://maloja.example"_qs, true);
        // Set after the fixture has stored the key, so the page starts out configured and only the
        // removal fails.
        fixture.store->failsRemovals = true;
        fixture.page->disconnectButton()->button()->click();
        fixture.settle();
        QCOMPARE(fixture.keychain().string(u"apiKey"_qs), std::optional<QString>(u"stored-key"_qs));
        // A refusal leaves the model's flag at true, so the configured part stays in view with the
        // message below it.
        QVERIFY(fixture.page->configured()->isVisible());
        QVERIFY(fixture.page->automaticSection()->isVisible());
        QCOMPARE(fixture.page->failureLabel()->text(), KeychainError::interactionNotAllowed().message());
        QVERIFY(fixture.sent.actions.isEmpty());
    }

    void anUnreadableKeyOffersTheEntry()
    {
        MalojaPageFixture fixture(u"https://maloja.example"_qs, true);
        // The first load() ran while reads still worked, so the model has to load again to meet
        // the failure. load() does not suspend, so no settle() is needed.
        fixture.store->setFailsReads(true);
        fixture.page->model()->load();
        QVERIFY(fixture.page->keyEntry()->isVisible());
    }

    void theAutoScrobbleToggleWritesTrueOrFalse()
    {
        MalojaPageFixture fixture(u"https://maloja.example"_qs, true);
        ChannelInstance changed = fixture.instance;
        // Starts from "false" so that the click turns the option on; without the entry the box
        // would be checked and the click would turn it off.
        changed.config.insert(u"autoPublish"_qs, u"false"_qs);
        fixture.tabHolds(changed);
        QVERIFY(!fixture.page->autoPublishToggle()->isChecked());
        fixture.page->autoPublishToggle()->click();
        // The list holds the click's action alone, so redrawing the toggle in tabHolds() must not
        // send one itself.
        QCOMPARE(fixture.sent.actions, (Actions { ChannelsTabFeature::UpdateConfig { u"autoPublish"_qs, u"true"_qs } }));
    }
};

// The test class uses Q_OBJECT inside a .cpp file, so its moc output has to be included after the
// class.
TUNESTEAD_TEST(MalojaSettingsPageTest)
#include "maloja_settings_page_test.moc"
