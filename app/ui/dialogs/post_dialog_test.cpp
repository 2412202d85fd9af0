/*
 * Exercises the Mastodon and Bluesky post dialogs from stored credentials to the request a fake
 * server receives, and the model and the preview's time on their own. A fixture puts fakes behind
 * the clients the dialogs ask for; a press on Post then runs through the model to the fake server,
 * and afterwards to the template store and the publication recorder, which the tests read back.
 * Credentials, templates and instances have to be stored before a window is made, because the
 * window takes its title and text from them as it opens. `makeWindow` hands a window to the test,
 * while `show` puts one in the process-wide slot, which `cleanup` has to empty again.
 */
#include "app/channels/activitypub/activity_pub_channel.h"
#include "app/channels/activitypub/activity_pub_keychain_client.h"
#include "app/channels/activitypub/fake_mastodon.h"
#include "app/channels/bluesky/bluesky_channel.h"
#include "app/channels/bluesky/fake_bluesky.h"
#include "app/channels/fake_channels.h"
#include "app/channels/post_dialog_client.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "app/persistence/services/user_defaults_format_migration.h"
#include "app/ui/dialogs/activity_pub_post_dialog.h"
#include "app/ui/dialogs/bluesky_post_dialog.h"
#include "app/ui/dialogs/post_dialog_model.h"
#include "app/ui/dialogs/post_dialog_window.h"
#include "app/ui/dialogs/template_editor.h"
#include "app/ui/dialogs/template_text_view.h"
#include "app/ui/hint.h"
#include "app/ui/local_time_test_support.h"
#include "app/ui/local_time_text.h"
#include "app/ui/window_visibility.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/view_extensions/window_roles.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>


using namespace tunestead;
using namespace tunestead::testing;

namespace {

// Both the song's link and part of the expected post texts, so the two cannot drift apart. It is
// 31 characters long, which matters for the weighted limit in `canPost_data`.
const QString kAppleMusicURL = u"https://music.apple.com/track/1"_qs;

// Starts from the shared sample listen and fixes the fields the default template names. Tests
// compare `songByBand().listen.id` with an id from an earlier call, so `heardListen` has to give
// the same id each time.
TrackWithContext songByBand(bool withAppleMusic = true)
{
    TrackWithContext track = heardListen();
    track.track.title = u"Song"_qs;
    track.track.artist = u"Band"_qs;
    // Without the link `{{appleMusicURL}}` stays unresolved, which is how tests get a dialog whose
    // default template cannot be posted.
    if (withAppleMusic)
        track.track.appleMusicURL = QUrl(kAppleMusicURL);
    return track;
}

// A body that is no JSON object gives an empty object here, so a malformed request shows up as a
// failed comparison of its fields and not as a crash.
QJsonObject jsonOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

/// A post dialog without a pointer: its field reads as "Post Content" with each placeholder by
/// name, Tab runs through every control and back, and a screen reader finds every control named.
void checkForKeyboardAndReader(PostDialogWindow *window)
{
    // The hint is a view of its own, checked with it.
    window->editor()->hint()->hide();
    window->show();
    window->activateWindow();
    // Key presses go to the active window, so the walk below would test nothing before this holds.
    // A failed check returns from this helper alone, not from the test that called it; callers
    // therefore make it their last step.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(window->editor()->textView());
    QCOMPARE(field->text(QAccessible::Name), u"Post Content"_qs);
    // Qt's text documents hold an inline object as the object replacement character. A reader
    // given that character would hear nothing useful, so the accessible text must carry the
    // placeholder's name, here "Title" for `{{title}}`.
    const QString read = field->textInterface()->text(0, field->textInterface()->characterCount());
    QVERIFY2(!read.contains(QChar::ObjectReplacementCharacter) && read.contains(u"Title"_qs), qPrintable(read));
    TUNESTEAD_VERIFY_KEYBOARD_WALK(window);
    TUNESTEAD_VERIFY_ACCESSIBLE(window);
    // A dialog, not a frame of its own; the preview's stop says its text, the field its count.
    QCOMPARE(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Dialog);
    auto *preview = window->findChild<QWidget *>(u"previewScrollArea"_qs);
    QVERIFY(preview);
    QCOMPARE(preview->accessibleDescription(), window->model()->renderedText());
    QVERIFY(!preview->accessibleDescription().isEmpty());
    // The count is optional: an editor without a counter has none, and the comparison below needs
    // one. With 42 characters the description has to begin with "42 of ".
    const std::optional<int> count = window->editor()->characterCount();
    QVERIFY(count);
    QVERIFY2(window->editor()->textView()->accessibleDescription().startsWith(QString::number(*count) + u" of "_qs),
        qPrintable(window->editor()->textView()->accessibleDescription()));
    // The walk above shows that Tab gets round; this shows that the placeholder buttons are among
    // its stops. Stops are compared as text, so both sides have to come from the same `describe`.
    const QStringList stops = testing::tabStops(window);
    for (QPushButton *button : window->editor()->placeholderButtons())
        QVERIFY2(stops.contains(testing::describe(button)), qPrintable(button->text()));
}

void saveScreenshot(QWidget &widget, const QString &name)
{
    // `mkpath` also succeeds when the directory is already there, so repeated runs simply write
    // over the earlier pictures. The macro must be a string literal, as it is joined to "/" at
    // compile time.
    QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
    QVERIFY(widget.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/") + name));
}

/// Presses Post and waits until the post is over (the window asked to close, or an error).
bool pressPostAndWait(PostDialogWindow &window)
{
    // The flag is connected before the click, because a post that is over within the click would
    // otherwise emit `posted` unheard.
    bool posted = false;
    QObject::connect(window.model(), &PostDialogModel::posted, &window, [&posted] { posted = true; });
    window.postButton()->click();
    // Two ends are possible: `posted` on success, or `isPosting` falling back to false after a
    // failure. A post stopped by its precheck has already ended when the click returns, so the
    // first look at the condition is enough. The limit of 5000 ms turns a post that hangs into a
    // false result.
    const bool ended = QTest::qWaitFor([&] { return posted || !window.model()->isPosting(); }, 5000);
    if (!posted && window.model()->error())
        qWarning().noquote() << "post failed:" << *window.model()->error();
    return ended && posted;
}

/// A registry that holds the given instances and records updates.
struct RegistryRecorder
{
    // Shared pointers, because the functions made by `client` hold copies of them.
    // `BlueskyFixture` hands out the client in its constructor, and instances added or failures
    // switched on later by the test still reach it.
    std::shared_ptr<QList<ChannelInstance>> instances = std::make_shared<QList<ChannelInstance>>();
    std::shared_ptr<QList<ChannelInstance>> updates = std::make_shared<QList<ChannelInstance>>();
    std::shared_ptr<bool> updateFails = std::make_shared<bool>(false);
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();

    // Appends without looking for an instance of the same id, so a second call in one test would
    // leave two entries with the Bluesky id.
    void addBluesky(TextMap config)
    {
        ChannelInstance instance;
        instance.instanceID = blueskyInstanceID();
        instance.channelType = ChannelType::bluesky;
        instance.displayName = u"Bluesky"_qs;
        instance.config = std::move(config);
        instances->append(instance);
    }

    ChannelRegistry client() const
    {
        ChannelRegistry registry = ChannelRegistry::testValue();
        registry.allChannelInstances = [instances = instances] { return *instances; };
        // Channels are built anew at each call from the list as it stands then. A dialog opened
        // after `updateInstance` therefore sees the changed config, which is how an edited
        // template reaches the next dialog.
        registry.instancesOfType = [instances = instances, store = store](ChannelType type) {
            QList<ChannelPointer> channels;
            for (const ChannelInstance &instance : *instances) {
                if (instance.channelType == type)
                    channels.append(std::make_shared<FakeChannel>(instance, std::make_shared<FakeChannelBehaviour>(),
                        ChannelBuildContext { ChannelKeychain(instance.instanceID, store), {}, nullptr }));
            }
            return channels;
        };
        registry.updateInstance = [instances = instances, updates = updates, fails = updateFails](
                                      ChannelInstance instance) -> QCoro::Task<void> {
            // Thrown before either list is touched, so a failed update leaves no trace in
            // `updates` or `instances`. Inside a coroutine the exception reaches whoever awaits
            // the task, as a real database error would.
            if (*fails)
                throw std::runtime_error("database is locked");
            updates->append(instance);
            // Replaces the entry with the same id. An instance the list does not hold is recorded
            // in `updates` but not added here.
            for (ChannelInstance &kept : *instances) {
                if (kept.instanceID == instance.instanceID)
                    kept = instance;
            }
            co_return;
        };
        return registry;
    }
};

/// The Mastodon side: a fake server, the live client over it, the instance keychain.
struct MastodonFixture
{
    // The credentials of `signIn` point at this server by default, so what the dialog posts can be
    // read back from its recorded requests.
    FakeMastodon fake;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
    // Built over `store`, and so declared after it. What a test writes to `store` under
    // `keychain.service()` is what the dialog's keychain client reads.
    ChannelKeychain keychain { ChannelInstanceID(u"activitypub"_qs), store };
    PublicationRecorder publications;
    std::unique_ptr<Settings> defaults = Settings::createInMemory();
    // Declared last and so destroyed first: the replaced clients are gone before the fakes, the
    // store and the recorder they work on.
    DependencyScope scope;

    MastodonFixture()
    {
        scope.set<ActivityPubClient>(fake.client(clock))
            .set<ActivityPubKeychainClient>(ActivityPubKeychainClient::over(keychain))
            .set<ChannelPublicationPersistence>(publications.client());
    }

    void signIn(const QString &server = {})
    {
        storeEntries(*store, keychain.service(),
            { { u"accessToken"_qs, u"tok-1"_qs },
                { u"serverURL"_qs, server.isEmpty() ? fake.base().toString() : server },
                { u"username"_qs, u"listener"_qs } });
    }

    // The window belongs to the caller and does not enter the slot behind
    // `ActivityPubPostDialog::window()`. It is not shown either, so tests that use it ask
    // `isVisibleTo` and not `isVisible`.
    std::unique_ptr<PostDialogWindow> window(const TrackWithContext &track = songByBand())
    {
        return std::unique_ptr<PostDialogWindow>(ActivityPubPostDialog::makeWindow(track, *defaults));
    }
};

/// The Bluesky side: the fake servers, the live client over them, a registry with the instance.
struct BlueskyFixture
{
    // Must stay ahead of `api`, which points into it. That shared pointer is built with an empty
    // owner: copies of it keep nothing alive and delete nothing, so the fake has to outlive each
    // client made over `api`.
    FakeBluesky fake;
    // The fake's own protocol client, which holds the session of `signIn`.
    std::shared_ptr<BlueskyAPI> api { std::shared_ptr<BlueskyAPI>(), &fake.api };
    PublicationRecorder publications;
    RegistryRecorder registry;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    DependencyScope scope;

    BlueskyFixture()
    {
        // The registry is still empty at this point. That is fine because its functions share the
        // recorder's lists, so `addBluesky` may follow at any time before the window is made.
        scope.set<BlueskyClient>(BlueskyClient::over(api))
            .set<BlueskyKeychainClient>(BlueskyKeychainClient::over(fake.keychain))
            .set<ChannelPublicationPersistence>(publications.client())
            .set<ChannelRegistry>(registry.client());
    }

    /// A session on the fake's own server.
    void signIn()
    {
        // The session comes first, then the address of the fake's own server, so that records are
        // created there. `waitForTask` finishes the keychain write before the test goes on to open
        // a dialog.
        fake.signIn();
        waitForTask(fake.keychain.set(fake.pds(), u"serviceURL"_qs));
    }

    std::unique_ptr<PostDialogWindow> window(const TrackWithContext &track = songByBand())
    {
        return std::unique_ptr<PostDialogWindow>(BlueskyPostDialog::makeWindow(track, *settings));
    }
};

} // namespace

// The Mastodon dialog as a whole: what may be posted, what is sent, what is kept, and how its one
// slot behaves. A post made here keeps the edited template in the settings but records no
// publication of the listen.
class ActivityPubPostDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Windows read as windows, as the program makes them read.
    void initTestCase() { installWindowRoles(); }
    void cleanupTestCase() { removeWindowRoles(); }
    // A dialog left in the slot by an earlier test would be closed or counted by the next one, so
    // a leftover is reported before the test begins.
    void init() { QVERIFY(!ActivityPubPostDialog::window()); }
    void cleanup()
    {
        // Tests that open with `show` and return leave their dialog in the slot, and a failed
        // check may do so too. Dismissing it and letting waiting events run gives the next test an
        // empty slot.
        ActivityPubPostDialog::dismiss();
        QCoreApplication::processEvents();
    }

    void postsByHandWithoutRecordingAPublication()
    {
        MastodonFixture f;
        f.signIn();
        // Stored before the window is made, because the editor takes its text when the dialog
        // opens.
        f.defaults->setValue(
            ActivityPubPostDialog::manualTemplateKey(), u"{{title}} by {{artist}} {{appleMusicURL}}"_qs);
        auto window = f.window();
        QCOMPARE(window->editor()->templateString(), u"{{title}} by {{artist}} {{appleMusicURL}}"_qs);
        // The typed text goes where the cursor is. At the end, " #np" follows the link, and the
        // expected status is "Song by Band", the link and " #np".
        window->editor()->textView()->moveCursor(QTextCursor::End);
        QTest::keyClicks(window->editor()->textView(), u" #np"_qs);
        QVERIFY(window->postButton()->isEnabled());

        bool posted = false;
        connect(window->model(), &PostDialogModel::posted, this, [&posted] { posted = true; });
        window->postButton()->click();
        // A second press while the first runs does nothing.
        QVERIFY(window->model()->isPosting());
        QVERIFY(!window->postButton()->isEnabled());
        // The window is not on screen in this test, so `isVisible` would be false for its
        // children. `isVisibleTo` answers whether the indicator would show if the window did.
        QVERIFY(window->progressIndicator()->isVisibleTo(window.get()));
        window->postButton()->click();
        // The disabled button swallows the click above, so the model's own guard is tried by
        // calling `post` directly. Without that guard the fake would receive two statuses and the
        // size check below would fail.
        QCoro::Task<void> again = window->model()->post();
        QTRY_VERIFY_WITH_TIMEOUT(posted, 5000);

        const QList<RecordedRequest> statuses = f.fake.statusRequests();
        QCOMPARE(statuses.size(), 1);
        const QJsonObject body = jsonOf(statuses.first().body);
        QCOMPARE(body.value(u"status"_qs).toString(), QString(u"Song by Band "_qs + kAppleMusicURL + u" #np"_qs));
        QCOMPARE(body.value(u"visibility"_qs).toString(), u"public"_qs);
        QCOMPARE(statuses.first().header("Authorization"), QByteArray("Bearer tok-1"));
        QVERIFY(!statuses.first().header("Idempotency-Key").isEmpty());

        QCOMPARE(f.defaults->value(ActivityPubPostDialog::manualTemplateKey()),
            u"{{title}} by {{artist}} {{appleMusicURL}} #np"_qs);
        // The Mastodon service posts by hand without marking the listen as published, so the
        // recorder has to stay empty even after a successful post.
        QVERIFY(f.publications.stored->isEmpty());
    }

    void withoutCredentialsNothingIsSent_data()
    {
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<QString>("serverURL");
        QTest::newRow("no access token") << QString() << u"https://mastodon.test"_qs;
        QTest::newRow("no server") << u"tok-1"_qs << QString();
        QTest::newRow("a server that is no address") << u"tok-1"_qs << u"not a url"_qs;
    }

    void withoutCredentialsNothingIsSent()
    {
        QFETCH(QString, accessToken);
        QFETCH(QString, serverURL);
        MastodonFixture f;
        QList<std::pair<QString, QString>> entries;
        // An empty value is left out and not stored as an empty string, so the first two rows test
        // a missing entry. The third row stores both entries and fails on the address.
        if (!accessToken.isEmpty())
            entries.append({ u"accessToken"_qs, accessToken });
        if (!serverURL.isEmpty())
            entries.append({ u"serverURL"_qs, serverURL });
        storeEntries(*f.store, f.keychain.service(), entries);
        auto window = f.window();
        window->postButton()->click();
        // No waiting is needed: the check before sending runs within the click, so the message is
        // there and `isPosting` is false again as soon as the click returns.
        QCOMPARE(window->errorLabel()->text(), u"Not connected to any server"_qs);
        QVERIFY(window->errorLabel()->isVisibleTo(window.get()));
        QVERIFY(!window->model()->isPosting());
        QVERIFY(window->postButton()->isEnabled());
        QCOMPARE(f.fake.statusRequests().size(), 0);
        QCOMPARE(window->editor()->templateString(), PostDialogModel::defaultManualTemplate());
    }

    void aFailedPostKeepsTheDialogOpenWithTheError()
    {
        MastodonFixture f;
        f.signIn();
        // Replaces the fake's usual answer for new statuses, so the request does go out and fails
        // at the server, unlike the missing credentials above, which stop the post before it is
        // sent.
        f.fake.server.route("POST", "/api/v1/statuses")
            .answer(FakeAnswer::json(R"({"error":"Validation failed: Text character limit of 500 exceeded"})", 422));
        // Opened through `show`, since the point is that the slot still holds the same window,
        // visible, after the failure. A successful post would have emptied it.
        ActivityPubPostDialog::show(songByBand());
        PostDialogWindow *window = ActivityPubPostDialog::window();
        QVERIFY(window);
        QVERIFY(!pressPostAndWait(*window));
        QCOMPARE(ActivityPubPostDialog::window(), window);
        QVERIFY(window->isVisible());
        QVERIFY(window->errorLabel()->isVisible());
        QVERIFY2(window->errorLabel()->text().contains(u"422"_qs), qPrintable(window->errorLabel()->text()));
        QVERIFY(window->postButton()->isEnabled());
        QVERIFY(f.publications.stored->isEmpty());
        QVERIFY(!f.defaults->contains(ActivityPubPostDialog::manualTemplateKey().name));
    }

    void canPost_data()
    {
        QTest::addColumn<QString>("postTemplate");
        QTest::addColumn<bool>("withAppleMusic");
        QTest::addColumn<bool>("canPost");

        QTest::newRow("default template") << PostDialogModel::defaultManualTemplate() << true << true;
        QTest::newRow("no Apple Music link: the token is unresolved")
            << PostDialogModel::defaultManualTemplate() << false << false;
        // The sample track has no Spotify link, so one filled token beside one unfilled is still
        // not enough to post.
        QTest::newRow("a placeholder the track lacks") << u"{{title}} {{spotifyURL}}"_qs << true << false;
        // Mastodon counts a link as 23 characters whatever its length: 23 for the link, 1 for the
        // space and 476 letters make 500. Counted plainly, the 31-character link would give 508
        // and this row would fail; one more letter makes 501 and is refused.
        QTest::newRow("500 weighted characters") << (u"{{appleMusicURL}} "_qs + QString(476, u'x')) << true << true;
        QTest::newRow("501 weighted characters") << (u"{{appleMusicURL}} "_qs + QString(477, u'x')) << true << false;
        QTest::newRow("renders to nothing") << u"  "_qs << true << false;
    }

    void canPost()
    {
        QFETCH(QString, postTemplate);
        QFETCH(bool, withAppleMusic);
        QFETCH(bool, canPost);
        MastodonFixture f;
        f.defaults->setValue(ActivityPubPostDialog::manualTemplateKey(), postTemplate);
        auto window = f.window(songByBand(withAppleMusic));
        // The model's answer and the button's state are compared separately, so a button that no
        // longer follows the model is noticed as well.
        QCOMPARE(window->model()->canPost(), canPost);
        QCOMPARE(window->postButton()->isEnabled(), canPost);
    }

    void thePreviewColoursLinksOnly()
    {
        QCOMPARE(PostDialogWindow::previewHTML(u"a <b> https://x.test/p?q=1 and ftp://y\nz"_qs),
            u"<div style=\"white-space: pre-wrap\">a &lt;b&gt; <span style=\"color: blue\">https://x.test/p?q=1</span>"
            " and ftp://y<br>z</div>"_qs);
    }

    void visibility_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("pick");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("sent");

        // A pick of -1 leaves the menu alone, and 1 chooses its second item, "Unlisted". An empty
        // stored value is not written at all, so the first row tests the default of the setting,
        // "public".
        QTest::newRow("stored default") << QString() << -1 << u"Public"_qs << u"public"_qs;
        QTest::newRow("direct has no item but is kept") << u"direct"_qs << -1 << u"Direct"_qs << u"direct"_qs;
        QTest::newRow("picked for this post") << u"direct"_qs << 1 << u"Unlisted"_qs << u"unlisted"_qs;
        QTest::newRow("followers only") << u"private"_qs << -1 << u"Followers only"_qs << u"private"_qs;
    }

    void visibility()
    {
        QFETCH(QString, stored);
        QFETCH(int, pick);
        QFETCH(QString, shown);
        QFETCH(QString, sent);
        MastodonFixture f;
        f.signIn();
        if (!stored.isEmpty())
            f.defaults->setValue(UserDefaultsFormatMigration::activityPubVisibilityKey(), stored);
        auto window = f.window();
        auto *menu = window->findChild<QComboBox *>(u"visibilityMenu"_qs);
        QVERIFY(menu);
        QCOMPARE(menu->count(), 3);
        if (pick >= 0)
            menu->setCurrentIndex(pick);
        // The menu has three items and none for "direct". With that value stored its index is -1
        // and the name shows as placeholder text, so the shown text is read from there.
        QCOMPARE(menu->currentIndex() < 0 ? menu->placeholderText() : menu->currentText(), shown);
        QVERIFY(pressPostAndWait(*window));
        QCOMPARE(jsonOf(f.fake.statusRequests().first().body).value(u"visibility"_qs).toString(), sent);
        // The visibility is not remembered.
        QCOMPARE(f.defaults->value(UserDefaultsFormatMigration::activityPubVisibilityKey()),
            stored.isEmpty() ? u"public"_qs : stored);
    }

    void titleNamesTheServer_data()
    {
        QTest::addColumn<QString>("serverURL");
        QTest::addColumn<QString>("title");
        QTest::newRow("none") << QString() << u"Post to Mastodon"_qs;
        QTest::newRow("host only") << u"https://mastodon.social:8443/some/path"_qs << u"Post to mastodon.social"_qs;
    }

    void titleNamesTheServer()
    {
        QFETCH(QString, serverURL);
        QFETCH(QString, title);
        MastodonFixture f;
        if (!serverURL.isEmpty())
            storeEntries(*f.store, f.keychain.service(), { { u"serverURL"_qs, serverURL } });
        QCOMPARE(f.window()->windowTitle(), title);
    }

    void oneWindowAtATimeAndTheDockIconFollows()
    {
        MastodonFixture f;
        // Hidden first, so that finding the icon visible below proves that opening the dialog
        // brought it up.
        DockIcon::hide();
        ActivityPubPostDialog::show(songByBand());
        QPointer<PostDialogWindow> first = ActivityPubPostDialog::window();
        QVERIFY(first && first->isVisible());
        QVERIFY(DockIcon::isVisible());
        QCOMPARE(first->width(), PostDialogWindow::dialogWidth);

        ActivityPubPostDialog::show(songByBand());
        PostDialogWindow *second = ActivityPubPostDialog::window();
        // The first window is closed but deleted later, so it still exists when the second is made
        // and the two addresses have to differ. The guarded pointer turns null once the event loop
        // has deleted it, hence the wait that follows.
        QVERIFY(second != first.data());
        QTRY_VERIFY(!first);
        int open = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            open += qobject_cast<PostDialogWindow *>(widget) && widget->isVisible() ? 1 : 0;
        QCOMPARE(open, 1);

        // The close button takes it off screen, slot and Dock icon included.
        second->close();
        // The close button takes a detour: the window reports its own closing, and the slot is
        // emptied by a call queued until the close event is over. The check therefore has to let
        // events run, whereas Cancel empties the slot within its click.
        QTRY_VERIFY(!ActivityPubPostDialog::window());
        QVERIFY(!isAnyAppWindowVisible(Settings::inMemory()));
        QVERIFY(!DockIcon::isVisible());
    }

    void cancelClosesWithoutKeepingTheEdit()
    {
        MastodonFixture f;
        ActivityPubPostDialog::show(songByBand());
        PostDialogWindow *window = ActivityPubPostDialog::window();
        // Something has to be edited first, or the test could not tell a discarded edit from none.
        QTest::keyClicks(window->editor()->textView(), u"draft "_qs);
        window->cancelButton()->click();
        QVERIFY(!ActivityPubPostDialog::window());
        QVERIFY(!f.defaults->contains(ActivityPubPostDialog::manualTemplateKey().name));
    }

    void thePostActionNeedsAnAccount()
    {
        MastodonFixture f;
        QVERIFY(ActivityPubChannelKind().trackActions().isEmpty());
        f.signIn(u"https://mastodon.test"_qs);
        QList<TrackWithContext> shown;
        DependencyScope opener;
        // A second scope over the fixture's replaces what opens the dialogs. The first function is
        // Mastodon's, the second Bluesky's; here the first merely notes the track, so performing
        // the action opens no window.
        opener.set<PostDialogClient>({ [&shown](TrackWithContext track) { shown.append(track); }, {} });
        const QList<ChannelTrackAction> actions = ActivityPubChannelKind().trackActions();
        QCOMPARE(actions.size(), 1);
        const ChannelTrackAction &post = actions.first();
        QCOMPARE(post.id, u"post"_qs);
        QCOMPARE(waitForTask(post.label(songByBand())), u"Post to @listener@mastodon.test"_qs);
        QCOMPARE(post.systemImage, std::optional(u"paperplane"_qs));
        QVERIFY(post.isAvailable(songByBand()) && post.isEnabled(songByBand()));
        waitForTask(post.perform(songByBand()));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().listen.id, songByBand().listen.id);
    }

    void theKeyboardAndAScreenReaderWorkTheDialog()
    {
        MastodonFixture f;
        ActivityPubPostDialog::show(songByBand());
        checkForKeyboardAndReader(ActivityPubPostDialog::window());
    }

    void screenshot()
    {
        MastodonFixture f;
        f.signIn(u"https://mastodon.social"_qs);
        auto window = f.window();
        window->adjustSize();
        window->show();
        QCoreApplication::processEvents();
        saveScreenshot(*window, u"activity_pub_post_dialog.png"_qs);
    }
};

// The Bluesky dialog as a whole. Unlike the Mastodon one it keeps the edited template in the
// config of the channel instance, and it records a post as the listen's publication, so the
// registry and the recorder are checked after posting.
class BlueskyPostDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Windows read as windows, as the program makes them read.
    void initTestCase() { installWindowRoles(); }
    void cleanupTestCase() { removeWindowRoles(); }
    void cleanup()
    {
        BlueskyPostDialog::dismiss();
        QCoreApplication::processEvents();
    }

    void postsByHandAndRecordsThePublication()
    {
        BlueskyFixture f;
        f.signIn();
        f.registry.addBluesky({ { u"manualTemplate"_qs, u"{{title}} by {{artist}}"_qs } });
        auto window = f.window();
        QCOMPARE(window->editor()->templateString(), u"{{title}} by {{artist}}"_qs);
        window->editor()->textView()->moveCursor(QTextCursor::End);
        // Inserted at the cursor with no space added, so the post reads "Song by Band" followed at
        // once by the link, and the kept template has `}}{{` in the middle.
        window->editor()->insertPlaceholder(u"appleMusicURL"_qs);
        QVERIFY(pressPostAndWait(*window));

        const QJsonObject record = f.fake.lastRecordRequest().value(u"record"_qs).toObject();
        QCOMPARE(record.value(u"text"_qs).toString(), QString(u"Song by Band"_qs + kAppleMusicURL));
        QCOMPARE(f.fake.server.requestsTo("POST", "/pds/xrpc/com.atproto.repo.createRecord").size(), 1);

        QCOMPARE(f.registry.updates->size(), 1);
        QCOMPARE(f.registry.updates->first().config.value(u"manualTemplate"_qs),
            u"{{title}} by {{artist}}{{appleMusicURL}}"_qs);
        QCOMPARE(f.publications.stored->size(), 1);
        const PublicationRecorder::Stored &stored = f.publications.stored->first();
        QCOMPARE(stored.listenID, songByBand().listen.id);
        QCOMPARE(stored.instanceID, blueskyInstanceID());
        // The last part of the identifier is the key of the new record, so only the fixed start is
        // compared: the account's identifier and the collection of posts.
        QVERIFY(stored.externalID && stored.externalID->startsWith(u"at://"_qs + kDid + u"/app.bsky.feed.post/"_qs));

        // The next dialog starts from the edited template.
        QCOMPARE(f.window()->editor()->templateString(), u"{{title}} by {{artist}}{{appleMusicURL}}"_qs);
    }

    void withoutInstanceTheDefaultIsUsedAndOnlyThePublicationStored()
    {
        BlueskyFixture f;
        f.signIn();
        auto window = f.window();
        QCOMPARE(window->editor()->templateString(), PostDialogModel::defaultManualTemplate());
        QVERIFY(pressPostAndWait(*window));
        // The template is kept in an instance's config. With no instance there is nowhere to keep
        // it, and the post must go through and be recorded all the same.
        QVERIFY(f.registry.updates->isEmpty());
        QCOMPARE(f.publications.stored->size(), 1);
    }

    void anInstanceWithoutATemplateOpensWithTheDefault_data()
    {
        QTest::addColumn<TextMap>("config");
        QTest::newRow("no template") << TextMap {};
        QTest::newRow("an empty template") << TextMap { { u"manualTemplate"_qs, QString() } };
    }

    void anInstanceWithoutATemplateOpensWithTheDefault()
    {
        QFETCH(TextMap, config);
        BlueskyFixture f;
        f.signIn();
        f.registry.addBluesky(config);
        auto window = f.window();
        // This default is not `defaultManualTemplate`, which serves when there is no instance at
        // all. An instance whose template is missing or empty opens with this shorter one.
        QCOMPARE(window->editor()->templateString(), u"{{title}} by {{artist}} {{appleMusicURL}}"_qs);
        QVERIFY(window->postButton()->isEnabled());
    }

    void failedTemplateAndPublicationStoresLeaveThePostStanding()
    {
        BlueskyFixture f;
        f.signIn();
        f.registry.addBluesky({ { u"manualTemplate"_qs, u"{{title}}"_qs } });
        *f.registry.updateFails = true;
        *f.publications.fails = true;
        auto window = f.window();
        // Both stores fail after the text has been published. The dialog still reports success,
        // because an error would invite a second press and so a second post. The flags are shared
        // with the clients made in the fixture's constructor, so setting them afterwards takes
        // effect.
        QVERIFY(pressPostAndWait(*window));
        QCOMPARE(f.fake.server.requestsTo("POST", "/pds/xrpc/com.atproto.repo.createRecord").size(), 1);
        QVERIFY(!window->model()->error());
    }

    void withoutSessionTheUserIsSentToTheSettings()
    {
        BlueskyFixture f;
        BlueskyPostDialog::show(songByBand());
        PostDialogWindow *window = BlueskyPostDialog::window();
        // The fixture is not signed in, so the post fails for want of a session. The dialog stays
        // open with its button enabled, and the message is the one that sends the user to the
        // settings.
        QVERIFY(!pressPostAndWait(*window));
        QCOMPARE(window->errorLabel()->text(), BlueskyPostDialog::sessionExpiredMessage());
        QVERIFY(window->isVisible());
        QVERIFY(window->postButton()->isEnabled());
        QVERIFY(f.publications.stored->isEmpty());
    }

    void limits_data()
    {
        QTest::addColumn<QString>("postTemplate");
        QTest::addColumn<bool>("canPost");
        // What the counter shows.
        QTest::addColumn<int>("counted");
        const QString cluster = u"e\u0301"_qs; // one grapheme, two code points
        // The limit counts what a reader sees as one character. Each cluster here is two code
        // points and 3 bytes in UTF-8, so 300 of them are 600 code points but 900 bytes, well
        // inside the byte limit.
        QTest::newRow("300 clusters") << QString(cluster.repeated(300)) << true << 300;
        QTest::newRow("301 clusters") << QString(cluster.repeated(301)) << false << 301;
        // The server counts each note and flag pair as two clusters.
        QTest::newRow("300 clusters of notes and flags") << u"🎵🇯🇵"_qs.repeated(150) << true << 300;
        QTest::newRow("301 clusters of notes and flags") << u"🎵🇯🇵"_qs.repeated(150) + u"a"_qs << false << 301;
        // One letter with ten accents: one cluster of 21 bytes.
        const QString heavy = u"e"_qs + QString(10, QChar(0x0301));
        // The letter takes 1 byte and each accent 2, so a cluster has 21 bytes and 150 of them
        // 3150. The text is refused for its bytes, although the counter reads 150 of 300.
        QTest::newRow("over 3000 bytes in fewer clusters") << heavy.repeated(150) << false << 150;
    }

    void limits()
    {
        QFETCH(QString, postTemplate);
        QFETCH(bool, canPost);
        QFETCH(int, counted);
        BlueskyFixture f;
        f.registry.addBluesky({ { u"manualTemplate"_qs, postTemplate } });
        auto window = f.window();
        // No session is needed for this: whether the button is enabled depends on the text, and
        // the account is looked at when Post is pressed.
        QCOMPARE(window->postButton()->isEnabled(), canPost);
        const auto *counter = window->findChild<QLabel *>(u"characterCounter"_qs);
        QVERIFY(counter);
        QCOMPARE(counter->text(), u"%1 / 300"_qs.arg(counted));
    }

    void titleNamesTheHandle_data()
    {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("title");
        QTest::newRow("none") << QString() << u"Post to @Bluesky"_qs;
        QTest::newRow("as stored") << u"me.example.com"_qs << u"Post to @me.example.com"_qs;
    }

    void titleNamesTheHandle()
    {
        QFETCH(QString, handle);
        QFETCH(QString, title);
        BlueskyFixture f;
        if (!handle.isEmpty())
            storeEntries(*f.fake.store, f.fake.keychain.service(), { { u"handle"_qs, handle } });
        QCOMPARE(f.window()->windowTitle(), title);
    }

    void thePostActionNeedsTokenAndHandle()
    {
        BlueskyFixture f;
        storeEntries(*f.fake.store, f.fake.keychain.service(), { { u"handle"_qs, u"me.example.com"_qs } });
        // A handle alone is not an account one can post from, so no action is offered. The token
        // stored next joins the handle in the same store, and the pair is enough.
        QVERIFY(BlueskyChannelKind().trackActions().isEmpty());
        storeEntries(*f.fake.store, f.fake.keychain.service(), { { u"accessToken"_qs, u"access-1"_qs } });
        QList<TrackWithContext> shown;
        DependencyScope opener;
        opener.set<PostDialogClient>({ {}, [&shown](TrackWithContext track) { shown.append(track); } });
        const QList<ChannelTrackAction> actions = BlueskyChannelKind().trackActions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first().id, u"post"_qs);
        QCOMPARE(waitForTask(actions.first().label(songByBand())), u"Post to @me.example.com"_qs);
        QCOMPARE(actions.first().systemImage, std::optional(u"paperplane"_qs));
        waitForTask(actions.first().perform(songByBand()));
        QCOMPARE(shown.size(), 1);
    }

    void bothDialogsMayBeOpenTogether()
    {
        BlueskyFixture f;
        // Made after the Bluesky fixture and so destroyed before it, which keeps the two scopes
        // nested. Both replace the publication store, which does no harm here as nothing is
        // posted.
        MastodonFixture m;
        BlueskyPostDialog::show(songByBand());
        ActivityPubPostDialog::show(songByBand());
        QVERIFY(BlueskyPostDialog::window() && BlueskyPostDialog::window()->isVisible());
        QVERIFY(ActivityPubPostDialog::window() && ActivityPubPostDialog::window()->isVisible());
        // Each service has a slot of its own. Dismissing one dialog must leave the other open, and
        // the Dock icon has to stay while a window is still visible.
        ActivityPubPostDialog::dismiss();
        QVERIFY(BlueskyPostDialog::window());
        QVERIFY(DockIcon::isVisible());
    }

    void theKeyboardAndAScreenReaderWorkTheDialog()
    {
        BlueskyFixture f;
        BlueskyPostDialog::show(songByBand());
        checkForKeyboardAndReader(BlueskyPostDialog::window());
    }

    void screenshot()
    {
        BlueskyFixture f;
        storeEntries(*f.fake.store, f.fake.keychain.service(), { { u"handle"_qs, u"me.example.com"_qs } });
        f.registry.addBluesky({ { u"manualTemplate"_qs, PostDialogModel::defaultManualTemplate() } });
        // Without the link the default template has an unfilled token, so the picture shows the
        // dialog in the state where it cannot post.
        auto window = f.window(songByBand(false));
        window->adjustSize();
        window->show();
        QCoreApplication::processEvents();
        saveScreenshot(*window, u"bluesky_post_dialog.png"_qs);
    }
};

// The model alone, with neither window nor server. Publishing waits on a clock that the test moves
// by hand, so a post can be held halfway while its state is looked at, pressed again or robbed of
// its model.
class PostDialogModelTest : public QObject
{
    Q_OBJECT

    /// A service whose publish takes a second on the test clock and can fail.
    struct SlowService
    {
        // Shared with the functions given to the model, so they stay valid for a post still
        // running and can be read by the test after the model is gone.
        std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
        std::shared_ptr<QStringList> published = std::make_shared<QStringList>();
        std::shared_ptr<QStringList> savedTemplates = std::make_shared<QStringList>();
        std::shared_ptr<bool> fails = std::make_shared<bool>(false);
        PublicationRecorder publications;

        PostDialogModel *model(const QString &postText)
        {
            // `precheck` is left unset, so the model also has to post without one.
            // `recordsPublication` keeps its default of true, which is why these tests find a
            // publication despite the instance id they use.
            PostDialogModel::Service service;
            service.instanceID = ChannelInstanceID(u"activitypub"_qs);
            service.isWithinLimits = [](const QString &) { return true; };
            // The lambda is itself a coroutine, and its captures live in the closure and not in
            // the coroutine's frame. Whoever runs it has to keep the function alive until the task
            // is over, even if the model is deleted meanwhile.
            service.publish
                = [clock = clock, published = published, fails = fails](QString text) -> QCoro::Task<QString> {
                // Noted before the wait, so the list counts publishes that were begun, and a
                // second one would show even if it did not finish. `fails` is read after the wait.
                published->append(text);
                co_await clock->sleep(std::chrono::seconds(1));
                if (*fails)
                    throw std::runtime_error("server went away");
                co_return u"status-1"_qs;
            };
            service.saveTemplate = [saved = savedTemplates](QString text) -> QCoro::Task<void> {
                saved->append(text);
                co_return;
            };
            service.errorMessage = [](const std::exception &error) { return QString::fromUtf8(error.what()); };
            // Made without a parent: the caller owns the model and has to delete it.
            return new PostDialogModel(songByBand(), postText, std::move(service), publications.client());
        }
    };

private Q_SLOTS:
    void onePressPostsOnce()
    {
        SlowService service;
        std::unique_ptr<PostDialogModel> model(service.model(u"{{title}}"_qs));
        // Runs until the publish waits on the clock, so `isPosting` holds as soon as `spawn`
        // returns. The second spawn must end at the model's guard without publishing.
        spawn(model->post());
        QVERIFY(model->isPosting());
        QVERIFY(!model->canPost());
        spawn(model->post());
        // Has to come after the post was started, so that the publish is already waiting when the
        // second passes. `waitUntilIdle` then lets the steps after it, template and publication,
        // finish before anything is compared.
        service.clock->advance(std::chrono::seconds(1));
        waitForTask(waitUntilIdle());
        QCOMPARE(*service.published, QStringList { u"Song"_qs });
        QCOMPARE(*service.savedTemplates, QStringList { u"{{title}}"_qs });
        QCOMPARE(service.publications.stored->size(), 1);
    }

    void aFailureKeepsTheTextAndAllowsAnotherPress()
    {
        SlowService service;
        *service.fails = true;
        std::unique_ptr<PostDialogModel> model(service.model(u"{{title}}"_qs));
        spawn(model->post());
        service.clock->advance(std::chrono::seconds(1));
        waitForTask(waitUntilIdle());
        QCOMPARE(model->error(), std::optional(u"server went away"_qs));
        QVERIFY(!model->isPosting());
        // `canPost` looks at the text and at whether a post runs, not at the last error, so the
        // user can press Post again at once.
        QVERIFY(model->canPost());
        QCOMPARE(model->postText(), u"{{title}}"_qs);
        QVERIFY(service.savedTemplates->isEmpty());
        QVERIFY(service.publications.stored->isEmpty());
    }

    void aPostThatOutlivesItsWindowStillKeepsTemplateAndPublication()
    {
        SlowService service;
        auto *model = service.model(u"{{artist}}"_qs);
        spawn(model->post());
        // Deleted while the publish waits, as when a window closes mid-post. What follows the wait
        // must work from the post's own copies of text, track and service, since the model's
        // members no longer exist.
        delete model;
        service.clock->advance(std::chrono::seconds(1));
        waitForTask(waitUntilIdle());
        QCOMPARE(*service.savedTemplates, QStringList { u"{{artist}}"_qs });
        QCOMPARE(service.publications.stored->size(), 1);
        QCOMPARE(service.publications.stored->first().externalID, std::optional(u"status-1"_qs));
    }
};

/// The time the preview shows: now, in the user's zone and the locale's own form.
class PostDialogTimeTest : public QObject
{
    Q_OBJECT

    struct Opened
    {
        PublicationRecorder publications;
        std::unique_ptr<Settings> settings = Settings::createInMemory();
        // Declared after the settings it was given by reference, and so destroyed before them.
        std::unique_ptr<PostDialogWindow> window;

        Opened(const QDateTime &now, TimeZoneWatcher *timeZone)
        {
            PostDialogModel::Service service;
            service.instanceID = ChannelInstanceID(u"activitypub"_qs);
            service.isWithinLimits = [](const QString &) { return true; };
            auto *model = new PostDialogModel(
                songByBand(), PostDialogModel::defaultManualTemplate(), std::move(service), publications.client());
            PostDialogWindow::Look look;
            look.title = u"Post to mastodon.social"_qs;
            look.showsFavourites = true;
            look.characterCounter = [](const QString &text) { return int(text.size()); };
            look.characterLimit = 500;
            // A fixed moment in place of the running clock, so the expected text does not depend
            // on when the test runs.
            look.date = DateGenerator::constant(now);
            look.timeZone = timeZone;
            window = std::make_unique<PostDialogWindow>(model, std::move(look), *settings);
        }

        QString shownTime() const
        {
            const auto *label = window->findChild<QLabel *>(u"postTime"_qs);
            // A missing label gives a text of its own, so the comparison fails with a readable
            // message and does not follow a null pointer.
            return label ? label->text() : u"<no time>"_qs;
        }
    };

private Q_SLOTS:
    void nowInTheUsersZoneAndForm_data() { local_time_testing::addMomentRows(); }

    void nowInTheUsersZoneAndForm()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, moment);
        QFETCH(QDateTime, wall);
        QFETCH(QString, marker);
        // Set before the window is made, because the time is put into words as the dialog opens,
        // and held for the rest of the test.
        const local_time_testing::ZoneAndLocale in(zone, locale);
        Opened opened(moment, nullptr);
        QCOMPARE(opened.shownTime(), local_time_testing::expectedText(locale, wall, marker));
        // Pictures are saved for three locales in one zone and in winter time alone. The file name
        // carries just the locale, so a row with a different marker would write over the same
        // picture.
        if (zone == "Europe/Berlin" && !marker.isEmpty() && marker == u"CET"_qs
            && (locale == u"de_DE"_qs || locale == u"ja_JP"_qs || locale == u"ar_EG"_qs)) {
            opened.window->resize(PostDialogWindow::dialogWidth, opened.window->sizeHint().height());
            opened.window->show();
            saveScreenshot(*opened.window, u"post_dialog_time_"_qs + locale + u".png"_qs);
        }
    }

    void aZoneChangeShowsTheTimeAnew()
    {
        local_time_testing::WatchedZone zone;
        QVERIFY(zone.linked);
        Opened opened(QDateTime(QDate(2026, 12, 17), QTime(18, 53), Qt::UTC), &zone.watcher);
        QCOMPARE(opened.shownTime(), u"12/17/26 6:53 PM"_qs);

        // Tokyo is nine hours ahead of UTC: 18:53 on 17 December becomes 3:53 on the 18th, so the
        // date has to change along with the hour. The news of the change arrives through the event
        // loop, hence the wait below.
        QVERIFY(zone.changeTo("Asia/Tokyo"));
        QVERIFY2(QTest::qWaitFor([&] { return opened.shownTime() == u"12/18/26 3:53 AM"_qs; }, 10000),
            "waited 10 s for the preview to show Tokyo's time");
    }
};

// A test class has to be listed here to run. The generated file included below defines the
// meta-objects of the classes in this source, so it has to come after their definitions.
TUNESTEAD_TEST(PostDialogModelTest)
TUNESTEAD_TEST(PostDialogTimeTest)
TUNESTEAD_TEST(ActivityPubPostDialogTest)
TUNESTEAD_TEST(BlueskyPostDialogTest)
#include "post_dialog_test.moc"
