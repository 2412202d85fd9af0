/*
 * Drives the Bluesky settings page through real key and mouse events and checks what it shows,
 * what it stores in the in-memory keychain and which actions it sends. A local fixture puts fakes
 * into a dependency scope, then builds the page and shows it in a host window. Config changes
 * travel in a loop: the page only sends an update, and the test hands the changed instance back as
 * the tab would. Waits for the fake server poll with a limit, while pauses measured by the page
 * move only when a test advances the clock.
 */
#include "app/channels/bluesky/bluesky_hosts.h"
#include "app/channels/bluesky/fake_bluesky.h"
#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_registry.h"
#include "app/dependencies/open_url_client.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/auto_post_template_editor.h"
#include "app/ui/channel_pages/bluesky_settings_page.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/connection_test_model.h"
#include "app/ui/channel_pages/signed_in_account_view.h"
#include "app/ui/dialogs/template_editor.h"
#include "app/ui/dialogs/template_text_view.h"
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
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

using BlueskyAuth = BlueskyAuthFeature;

/// The Bluesky page over the fake Bluesky (live client, instance keychain in memory), a browser
/// that records what it opens, and the pages' test clock.
struct BlueskyPageFixture
{
    // By default the instance is enabled but signed out, so the page starts with its form. The
    // fakes are set in the scope before the page is built, because the page must find them from
    // its first use on.
    explicit BlueskyPageFixture(TextMap config = {}, bool enabled = true, bool connected = false)
    {
        // An empty owner with a pointer beside it: the shared pointer reaches `fake.api` but never
        // deletes it. The API belongs to `fake`, so nothing may use this pointer once the fixture
        // has gone.
        const std::shared_ptr<BlueskyAPI> api(std::shared_ptr<BlueskyAPI>(), &fake.api);
        scope.set<BlueskyClient>(BlueskyClient::over(api));
        scope.set<ChannelKeychainStore>(fake.store);
        scope.set<ConnectionTestClock>(clock);
        scope.set<ChannelConfigurationStateKey>(&configuration);
        // The closure keeps `this`, so the fixture has to stay where it was built; a copy or move
        // would leave it writing to the old object.
        scope.set<OpenURLClient>({ .open = [this](QUrl url) {
            opened << url;
            return true;
        } });
        // The stored session must be there before the page is built, so that the page comes up
        // already connected. The log is cleared afterwards to let request counts start at zero.
        if (connected) {
            fake.signIn();
            storeEntries(*fake.store, fake.keychain.service(),
                { { u"handle"_qs, u"me.example.com"_qs }, { u"did"_qs, kDid }, { u"serviceURL"_qs, fake.pds() },
                    { u"appPassword"_qs, u"app-pass"_qs } });
            fake.server.clearLog();
        }
        instance = pageInstance(ChannelType::bluesky, u"bluesky"_qs, enabled, std::move(config), u"Bluesky"_qs);
        page = new BlueskySettingsPage(instance, sent.sender(), { .settings = settings.get() });
        host = std::make_unique<PageHost>(page, instance);
        // Visibility checks and key events need a window that is really shown; a widget inside a
        // hidden window reports itself as not visible.
        QVERIFY(QTest::qWaitForWindowExposed(&host->window));
        settle();
    }

    // Uses key events instead of `setText`, so the field emits `textEdited` as it does for a user.
    // An empty text sends no keys and only moves the focus.
    void type(QLineEdit *field, const QString &text) const
    {
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    bool isConnected() const { return std::holds_alternative<BlueskyAuth::Connected>(page->store()->state().status); }
    // Picks the config updates out of all sent actions, in the order they were sent. The list
    // counts from the start of the fixture and is never reset, so a second save makes it two long.
    QList<ChannelsTabFeature::UpdateConfig> configUpdates() const
    {
        QList<ChannelsTabFeature::UpdateConfig> updates;
        for (const auto &action : sent.actions) {
            if (const auto *update = std::get_if<ChannelsTabFeature::UpdateConfig>(&action))
                updates << *update;
        }
        return updates;
    }
    /// Hands the page the instance as the tab stores it after the page's changes.
    void applySentConfig()
    {
        // Replays all updates so far, oldest first. `insert` replaces an existing key, so the
        // newest value wins and calling this again after a later edit does no harm.
        for (const auto &update : configUpdates())
            instance.config.insert(update.key, update.value);
        page->update(instance, {});
    }
    // Events are processed once to let queued work start and once more for what the finished tasks
    // posted. Don't call it while a task sleeps on the test clock: the clock stands still, so that
    // work would not end.
    static void settle()
    {
        QCoreApplication::processEvents();
        waitForTask(waitUntilIdle());
        QCoreApplication::processEvents();
    }

    // Members are destroyed from the bottom up: the host goes first, then the scope, and only then
    // the settings, the configuration, the clock and the fake that they point to. Keep this order
    // when adding a member.
    FakeBluesky fake;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    ChannelConfigurationState configuration;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    QList<QUrl> opened;
    DependencyScope scope;
    SentActions sent;
    ChannelInstance instance;
    BlueskySettingsPage *page = nullptr;
    std::unique_ptr<PageHost> host;
};

// Keeps the order of the editor's buttons, so a comparison also catches buttons that changed
// places.
QStringList buttonNames(const TemplateEditor *editor)
{
    QStringList names;
    for (const QPushButton *button : editor->placeholderButtons())
        names << button->text();
    return names;
}

} // namespace

class BlueskySettingsPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row. The fixture is a local of the
    // test, so it is already destroyed when the leftover clock work is drained.
    void cleanup() { TestClock::drainPostedWork(); }

    void signingInThroughTheFormConnectsTheAccount()
    {
        BlueskyPageFixture f;
        QVERIFY(f.page->signInForm()->isVisible());
        QVERIFY(!f.page->automaticSection()->isVisible());
        QVERIFY(!f.page->connectButton()->isEnabled());
        // The form's caption reads as working, not in the disabled grey.
        const QLabel *instruction = f.page->findChild<QLabel *>(u"signInInstruction"_qs);
        QVERIFY(instruction && instruction->isVisible() && instruction->isEnabled());
        f.host->saveScreenshot(u"bluesky-settings-sign-in"_qs);

        // The spaces around the handle are deliberate: the keychain check further down expects
        // `me.example.com` without them.
        f.type(f.page->handleField(), u"  me.example.com "_qs);
        QVERIFY(!f.page->connectButton()->isEnabled());
        f.type(f.page->appPasswordField(), u"app-pass"_qs);
        QVERIFY(f.page->connectButton()->isEnabled());
        QTest::mouseClick(f.page->connectButton(), Qt::LeftButton);
        // The fake may answer before this line runs, so either the running sign-in or the finished
        // one is accepted. Asking for the connecting row alone would make the test depend on
        // timing.
        QVERIFY(f.page->connectingRow()->isVisible() || f.isConnected());
        QVERIFY(QTest::qWaitFor([&] { return f.isConnected(); }, 5000));
        f.settle();

        QVERIFY(f.page->account()->isVisible());
        QVERIFY(!f.page->signInForm()->isVisible());
        QCOMPARE(f.page->account()->account()->text(),
            u"<a href=\"https://bsky.app/profile/me.example.com\" title=\"Connected as\">@me.example.com</a>"_qs);
        QCOMPARE(f.fake.keychain.string(u"appPassword"_qs), std::optional(u"app-pass"_qs));
        QCOMPARE(f.fake.keychain.string(u"handle"_qs), std::optional(u"me.example.com"_qs));
        // Both fields are emptied after a sign-in, so the password does not linger in the hidden
        // form.
        QVERIFY(f.page->handleField()->text().isEmpty());
        QVERIFY(f.page->appPasswordField()->text().isEmpty());
        // The whole sign-in counts as one configuration change, although it stores several
        // keychain entries.
        QCOMPARE(f.configuration.configurationVersion(), 1);
        QVERIFY(f.page->automaticSection()->isVisible());
        // The config has no `autoPostEnabled` entry, which reads as off: the section appears, but
        // its template editor stays hidden.
        QVERIFY(!f.page->templateEditor()->isVisible());
    }

    void aRefusedPasswordShowsWhyAndKeepsTheForm()
    {
        BlueskyPageFixture f;
        // The refusal has to be set up before Return is pressed, since that key starts the
        // request.
        f.fake.server.route("POST", "/pds/xrpc/com.atproto.server.createSession")
            .answer(xrpcError(401, u"AuthenticationRequired"_qs, u"Invalid identifier or password"_qs));
        f.type(f.page->handleField(), u"me.example.com"_qs);
        f.type(f.page->appPasswordField(), u"wrong"_qs);
        QTest::keyClick(f.page->appPasswordField(), Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return f.page->signInError()->isVisible(); }, 5000));
        // The page shows its own wording, not the server's "Invalid identifier or password", and
        // points at the usual mistake of typing the account password.
        QCOMPARE(f.page->signInError()->text(),
            u"Invalid handle or app password. Make sure you're using an App Password, not your account password."_qs);
        // The handle survives a refusal, so the user can correct the password without typing both
        // again.
        QCOMPARE(f.page->handleField()->text(), u"me.example.com"_qs);
        QVERIFY(f.page->signInForm()->isVisible());
        f.host->saveScreenshot(u"bluesky-settings-refused"_qs);
    }

    // In these rows at least one field is blank, which is enough to block the sign-in; the first
    // two have a good value in the other field.
    void blankFieldsKeepConnectOff_data()
    {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("password");
        QTest::newRow("handle of spaces") << u"   "_qs << u"app-pass"_qs;
        QTest::newRow("password of spaces") << u"me.example.com"_qs << u"   "_qs;
        QTest::newRow("nothing typed") << QString() << QString();
    }

    void blankFieldsKeepConnectOff()
    {
        QFETCH(QString, handle);
        QFETCH(QString, password);
        BlueskyPageFixture f;
        f.type(f.page->handleField(), handle);
        f.type(f.page->appPasswordField(), password);
        QVERIFY(!f.page->connectButton()->isEnabled());
        // Return does not pass through the disabled button, so submitting has to check the fields
        // by itself.
        QTest::keyClick(f.page->appPasswordField(), Qt::Key_Return);
        // Without this wait the request count could be read before a wrongly started sign-in had
        // sent anything, and the test would pass for no reason.
        f.settle();
        QCOMPARE(f.fake.server.requestCount(), 0);
        QVERIFY(std::holds_alternative<BlueskyAuth::Idle>(f.page->store()->state().status));
    }

    // A success is held back until 1500 ms have passed on the test clock, even when the server
    // answers sooner. The steps of 1499 ms and 1 ms pin both sides of that limit.
    void aPassingTestShowsConnectionOKOnlyAfterTheMinimum()
    {
        BlueskyPageFixture f({}, true, true);
        QVERIFY(f.isConnected());
        AsyncButton *test = f.page->account()->testButton();
        test->trigger();
        // The request has to reach the server before the clock moves; otherwise the time could
        // pass before the test of the connection had begun.
        QVERIFY(QTest::qWaitFor([&] { return f.fake.server.requestsTo("GET", "/pds/xrpc/com.atproto.server.getSession").size() == 1; }, 5000));
        f.clock->advance(1499ms);
        QCOMPARE(f.page->connectionTest()->state(), TestConnectionState::idle());
        f.clock->advance(1ms);
        QVERIFY(QTest::qWaitFor([&] { return !test->isRunning(); }, 5000));
        QCOMPARE(f.page->connectionTest()->state(), TestConnectionState::succeeded());
        QVERIFY(test->text().endsWith(u"Connection OK"));
    }

    // The clock is never advanced here, so the button can only stop running if a failure skips the
    // minimum time that a success waits for.
    void aFailingTestShowsTheErrorAtOnce()
    {
        BlueskyPageFixture f({}, true, true);
        f.fake.server.route("GET", "/pds/xrpc/com.atproto.server.getSession").answerByDefault(xrpcError(401, u"ExpiredToken"_qs));
        AsyncButton *test = f.page->account()->testButton();
        test->trigger();
        QVERIFY(QTest::qWaitFor([&] { return !test->isRunning(); }, 5000));
        QCOMPARE(f.page->account()->testError()->text(), u"Session expired. Please reconnect."_qs);
        QVERIFY(f.page->account()->testError()->isVisible());
        // A failed test only reports: the expired session stays connected until the user
        // disconnects or signs in again.
        QVERIFY(f.isConnected());
    }

    void disconnectingShowsTheEmptyForm()
    {
        BlueskyPageFixture f({}, true, true);
        // Plants an old result, so that the idle state checked below proves the disconnection
        // cleared it and not that there was nothing to clear.
        f.page->connectionTest()->fail(u"an old failure"_qs);
        QTest::mouseClick(f.page->account()->disconnectButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return f.page->signInForm()->isVisible(); }, 5000));
        QCOMPARE(f.fake.keychain.string(u"accessToken"_qs), std::optional<QString>());
        QCOMPARE(f.page->connectionTest()->state(), TestConnectionState::idle());
        QVERIFY(f.page->handleField()->text().isEmpty());
    }

    void aDisconnectionTheKeyringRefusesStaysConnected()
    {
        BlueskyPageFixture f({}, true, true);
        // Removing the credentials counts as a write to the store, so this switch makes the
        // disconnection fail.
        f.fake.store->setFailsWrites(true);
        QTest::mouseClick(f.page->account()->disconnectButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return f.page->account()->disconnectError()->isVisible(); }, 5000));
        f.fake.store->setFailsWrites(false);
        QVERIFY(f.page->account()->isVisible());
        QCOMPARE(f.page->account()->disconnectError()->text(),
            u"Could not remove the credentials: Interaction with the keyring is not allowed."_qs);
        // The handle is still stored after the failure, which matches the page still showing the
        // account.
        QCOMPARE(f.fake.keychain.string(u"handle"_qs), std::optional(u"me.example.com"_qs));
    }

    // The buttons follow a fixed order, not that of the enabled channels: `spotify, rocksky,
    // lastfm` gives Last.fm, Rocksky, Spotify. Apple Music is offered in the second row without
    // being enabled, while `files` and `lbCompatible-1` add no button.
    void theTemplateEditorOffersTheEnabledChannels_data()
    {
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("the default channels") << QStringList { u"appleMusic"_qs, u"files"_qs }
                                              << QStringList { u"Title"_qs, u"Artist"_qs, u"Apple Music URL"_qs,
                                                     u"Release Year"_qs, u"Album"_qs };
        QTest::newRow("Spotify after the other links")
            << QStringList { u"spotify"_qs, u"rocksky"_qs, u"lastfm"_qs, u"lbCompatible-1"_qs }
            << QStringList { u"Title"_qs, u"Artist"_qs, u"Apple Music URL"_qs, u"Last.fm URL"_qs, u"Rocksky URL"_qs,
                   u"Spotify URL"_qs, u"Release Year"_qs, u"Album"_qs };
    }

    void theTemplateEditorOffersTheEnabledChannels()
    {
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, buttons);
        BlueskyPageFixture f({ { u"autoPostEnabled"_qs, u"true"_qs } }, true, true);
        // The channel list changes after the page was drawn, so the page has to be updated to pick
        // it up. The first update carries a save error and the second takes it away, which leaves
        // the page without one for the checks and the screenshot.
        f.settings->setValue(ChannelRegistry::enabledChannelsSetting(), enabled);
        f.page->update(f.instance, { .displayNameError = {}, .baseURLError = {}, .saveError = u"x"_qs });
        f.page->update(f.instance, {});
        const TemplateEditor *editor = f.page->templateEditor()->editor();
        QVERIFY(editor->isVisible());
        QCOMPARE(buttonNames(editor), buttons);
        // Nothing is written until the user edits: the default is only shown.
        QCOMPARE(editor->templateString(), u"Now listening to {{title}} by {{artist}} {{appleMusicURL}}"_qs);
        QVERIFY(f.configUpdates().isEmpty());
        // Only the row with two enabled channels is pictured; the other row would save under the
        // same name.
        if (enabled.size() == 2)
            f.host->saveScreenshot(u"bluesky-settings-connected"_qs);
    }

    // The editor shows the template the channel's posts are made from: the instance's own, or
    // the channel's default while it has none (an empty one cannot be posted).
    void theEditorShowsTheTemplateTheChannelPosts_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("shown");
        const QString channelDefault = u"Now listening to {{title}} by {{artist}} {{appleMusicURL}}"_qs;
        // The first two rows differ in the config: no optional means the key is absent, an
        // optional holding an empty string means the key is there with an empty value. Both must
        // show the default.
        QTest::newRow("none stored") << std::optional<QString>() << channelDefault;
        QTest::newRow("an empty one") << std::optional<QString>(QString()) << channelDefault;
        QTest::newRow("its own") << std::optional<QString>(u"\U0001F3B6 {{title}}"_qs) << u"\U0001F3B6 {{title}}"_qs;
    }
    void theEditorShowsTheTemplateTheChannelPosts()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, shown);
        // Automatic posting starts off, so the editor is hidden at first and has to fill itself
        // when it appears.
        TextMap config { { u"autoPostEnabled"_qs, u"false"_qs } };
        if (stored)
            config.insert(u"autoTemplate"_qs, *stored);
        BlueskyPageFixture f(config, true, true);
        const TemplateEditor *editor = f.page->templateEditor()->editor();
        QVERIFY(!editor->isVisible());
        // Switched on while the page is open, the editor comes with the template.
        QTest::mouseClick(f.page->autoPostToggle(), Qt::LeftButton);
        f.applySentConfig();
        f.host->settle();
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->templateString(), shown);
        // Only the toggle was written. A second update would mean that showing the default had
        // stored it as the user's own template.
        QCOMPARE(f.configUpdates().size(), 1);
        QCOMPARE(f.configUpdates().first().key, u"autoPostEnabled"_qs);
        if (!stored)
            f.host->saveScreenshot(u"bluesky-settings-default-template"_qs);
    }

    // The template has three code points in six UTF-16 units, because the flag alone is made of
    // two code points. Counting either of those would give 3 or 6 instead of 2.
    void theTemplateEditorCountsAsTheServer()
    {
        BlueskyPageFixture f({ { u"autoPostEnabled"_qs, u"true"_qs }, { u"autoTemplate"_qs, u"🎵🇯🇵"_qs } }, true, true);
        // A note and a flag are two clusters to the server.
        QCOMPARE(f.page->templateEditor()->editor()->characterCount(), std::optional(2));
    }

    // Typing is saved after a pause, not per key. At the second check 600 ms have passed since the
    // first word but only 300 ms since the last, and nothing is sent; one more second brings a
    // single update holding both words.
    void templateEditsAreSavedOncePerPause()
    {
        BlueskyPageFixture f(
            { { u"autoPostEnabled"_qs, u"true"_qs }, { u"autoTemplate"_qs, u"{{title}}"_qs } }, true, true);
        // The save's pause waits on the clock: nothing here may wait for all work to end.
        TemplateTextView *text = f.page->templateEditor()->editor()->textView();
        QCOMPARE(f.page->templateEditor()->editor()->templateString(), u"{{title}}"_qs);
        text->setFocus();
        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, u" Now"_qs);
        QCoreApplication::processEvents();
        QVERIFY(f.configUpdates().isEmpty());
        f.clock->advance(300ms);
        QTest::keyClicks(text, u" on"_qs);
        QCoreApplication::processEvents();
        f.clock->advance(300ms);
        QCoreApplication::processEvents();
        QVERIFY(f.configUpdates().isEmpty());
        f.clock->advance(1s);
        QCoreApplication::processEvents();
        QCOMPARE(f.configUpdates().size(), 1);
        QCOMPARE(f.configUpdates().last().key, u"autoTemplate"_qs);
        QCOMPARE(f.configUpdates().last().value, u"{{title}} Now on"_qs);

        // The tab's copy comes back: the editor keeps the text, and a later edit is saved after it.
        f.applySentConfig();
        // The new character must land at the end, so taking the config back may not move the
        // cursor or replace the text being edited.
        QTest::keyClicks(text, u"!"_qs);
        QCoreApplication::processEvents();
        f.clock->advance(1s);
        QCoreApplication::processEvents();
        QCOMPARE(f.configUpdates().size(), 2);
        QCOMPARE(f.configUpdates().last().value, u"{{title}} Now on!"_qs);
    }

    // An empty template has two appearances: empty while the user is in the editor, and the
    // channel's default once the focus has left. Filling in the default too early would mix it
    // with what the user types next.
    void anEmptiedTemplateStaysEmptyWhileTheUserTypes()
    {
        BlueskyPageFixture f(
            { { u"autoPostEnabled"_qs, u"true"_qs }, { u"autoTemplate"_qs, u"{{title}}"_qs } }, true, true);
        TemplateEditor *editor = f.page->templateEditor()->editor();
        TemplateTextView *text = editor->textView();
        text->setFocus();
        text->selectAll();
        QTest::keyClick(text, Qt::Key_Delete);
        f.clock->advance(1s);
        QCoreApplication::processEvents();
        QCOMPARE(f.configUpdates().size(), 1);
        // Clearing the text is saved as an empty value under the key, not skipped.
        QCOMPARE(f.configUpdates().last().value, QString());

        // The saved empty text comes back from the tab while the user is still in the editor.
        f.applySentConfig();
        QCOMPARE(editor->templateString(), QString());
        QTest::keyClicks(text, u"On air"_qs);
        QCOMPARE(editor->templateString(), u"On air"_qs);

        // Emptied and left, the editor shows what the channel will post.
        text->selectAll();
        QTest::keyClick(text, Qt::Key_Delete);
        f.clock->advance(1s);
        QCoreApplication::processEvents();
        f.applySentConfig();
        // Moving the focus to the toggle is what leaves the editor; the toggle is not clicked, so
        // no further update is sent.
        f.page->autoPostToggle()->setFocus();
        QCOMPARE(editor->templateString(), u"Now listening to {{title}} by {{artist}} {{appleMusicURL}}"_qs);
    }

    // Only the exact lower-case `true` counts as on. `TRUE` and `yes` read as off, just like a
    // missing entry.
    void theAutoPostToggleWritesTrueOrFalse_data()
    {
        QTest::addColumn<QString>("stored"); // "-": absent
        QTest::addColumn<bool>("on");
        QTest::newRow("absent") << u"-"_qs << false;
        QTest::newRow("true") << u"true"_qs << true;
        QTest::newRow("TRUE") << u"TRUE"_qs << false;
        QTest::newRow("yes") << u"yes"_qs << false;
    }

    void theAutoPostToggleWritesTrueOrFalse()
    {
        QFETCH(QString, stored);
        QFETCH(bool, on);
        TextMap config;
        if (stored != u"-")
            config.insert(u"autoPostEnabled"_qs, stored);
        BlueskyPageFixture f(config, true, true);
        QCOMPARE(f.page->autoPostToggle()->isChecked(), on);
        QCOMPARE(f.page->templateEditor()->isVisible(), on);
        QTest::mouseClick(f.page->autoPostToggle(), Qt::LeftButton);
        QCOMPARE(f.configUpdates().size(), 1);
        QCOMPARE(f.configUpdates()[0].key, u"autoPostEnabled"_qs);
        // The click writes the opposite of what was shown, not of what was stored: `yes` shows as
        // off, so it is replaced by `true`.
        QCOMPARE(f.configUpdates()[0].value, on ? u"false"_qs : u"true"_qs);
    }

    // The account is connected here, so the sections are hidden because the instance is off and
    // not because a sign-in is missing.
    void anInstanceThatIsOffShowsOnlyTheEnableSection()
    {
        BlueskyPageFixture f({}, false, true);
        QVERIFY(!f.page->sections()->isVisible());
        QVERIFY(f.page->enableToggle()->isVisible());
    }

    // Signs are stripped from both ends, then the rest is encoded as one path segment: `/`, `?`
    // and `#` become `%2F`, `%3F` and `%23` and cannot start a new segment, a query or a fragment.
    // A handle of signs alone gives no link.
    void profileLinksEncodeTheHandle_data()
    {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("address");
        QTest::newRow("a plain handle") << u"@me.example.com"_qs << u"https://bsky.app/profile/me.example.com"_qs;
        QTest::newRow("signs at both ends") << u"@@me.example.com@"_qs << u"https://bsky.app/profile/me.example.com"_qs;
        QTest::newRow("reserved characters")
            << u"@a b/c?d#e"_qs << u"https://bsky.app/profile/a%20b%2Fc%3Fd%23e"_qs;
        QTest::newRow("nothing left") << u"@@"_qs << QString();
    }

    void profileLinksEncodeTheHandle()
    {
        QFETCH(QString, handle);
        QFETCH(QString, address);
        const QUrl url = BlueskyHosts::profileURL(u"https://bsky.app/"_qs, handle);
        // An invalid URL is turned into an empty string to match the row without an address. The
        // fully encoded form keeps the escapes visible in the comparison.
        QCOMPARE(url.isValid() ? url.toString(QUrl::FullyEncoded) : QString(), address);
    }

    void linksOpenThroughTheURLOpener()
    {
        BlueskyPageFixture f;
        auto *link = f.page->findChild<QLabel *>(u"appPasswordLink"_qs);
        QVERIFY(link);
        // Emitting the label's signal stands for a click on the link. The web address reaches the
        // opener, while the `file:` address is dropped before it, so just one URL is recorded.
        Q_EMIT link->linkActivated(u"https://bsky.app/settings/app-passwords"_qs);
        Q_EMIT link->linkActivated(u"file:///etc/passwd"_qs);
        QCOMPARE(f.opened, QList<QUrl> { QUrl(u"https://bsky.app/settings/app-passwords"_qs) });
    }
};

// The `.moc` include below is needed because a class with `Q_OBJECT` is defined in this source
// file and not in a header.
TUNESTEAD_TEST(BlueskySettingsPageTest)
#include "bluesky_settings_page_test.moc"
