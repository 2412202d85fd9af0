/*
 * Runs the Permissions, About and Settings tabs as real, shown widgets and checks their words,
 * buttons, focus and stored choices. The permission tests build a `PermissionsHarness`, which puts
 * its own statuses in a dependency scope before it creates the tab, then press buttons through it
 * and read the two in-memory settings back. The About tests pass coroutines in place of the
 * contact action and replace the opening of links. Much of the work behind a click is
 * asynchronous, so the tests wait for its outcome before they compare. The last test saves a
 * picture of each tab.
 */
#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "app/music_recognition/recognition_settings.h"
#include "app/ui/settings_window/about_tab.h"
#include "app/ui/settings_window/permissions_tab.h"
#include "app/ui/settings_window/settings_tab.h"
#include "app/ui/settings_window/settings_tab_id.h"
#include "app/ui/settings_window/sound_settings_client.h"
#include "app/ui/settings_window/workflow_names_client.h"
#include "basics/opening/opening_test_support.h"
#include "basics/opening/unopened_alert.h"
#include "kit/async/cancellation.h"
#include "kit/async/ready_latch.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

using Mic = MicrophoneAuthorizationStatus;
using Catalog = MusicKitAuthorizationStatus;

// Lists what a section says: its labels first, then its buttons in square brackets, whatever their
// places on screen. A label "A" and a button "B" give "A", "[B]". A section that does not exist
// gives an empty list, which the table of cases uses to say that it is absent.
QStringList texts(const QWidget *root, const QString &section)
{
    QStringList found;
    const QWidget *box = root->findChild<QWidget *>(section);
    if (!box)
        return found;
    for (const QLabel *label : box->findChildren<QLabel *>()) {
        // Labels without text, such as one that shows just a picture, would add empty entries to
        // the lists compared.
        if (!label->text().isEmpty())
            found << label->text();
    }
    for (const QPushButton *button : box->findChildren<QPushButton *>())
        found << u"["_s + button->text() + u"]"_s;
    return found;
}

void saveScreenshot(QWidget *widget, const QString &name)
{
    QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
    // A failed check here leaves this helper, not the test that called it: the failure is recorded
    // and the caller goes on.
    QVERIFY(widget->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/") + name));
}

/// A Permissions tab whose statuses the test sets.
struct PermissionsHarness
{
    // The dependencies are set before the tab is built, so that it finds the test's statuses from
    // the start. The lambdas hold `this`, so a harness has to stay where it was created. The
    // microphone status is read from the member at each call and can be changed later; the catalog
    // status is copied and stays as given.
    PermissionsHarness(Mic mic, Catalog catalog, bool soundSettings = true)
        : microphone(mic)
    {
        scope.set<MicrophonePermissionCheckerKey>({ .authorizationStatus = [this] { return microphone; } });
        scope.set<MusicKitAuthorizationCheckerKey>({ .currentStatus = [catalog] { return catalog; } });
        scope.set<SoundSettingsClient>({ .isAvailable = [soundSettings] { return soundSettings; },
            .open =
                [this] {
                    ++soundSettingsOpened;
                    return true;
                } });
        // Starts the selection at "permissions", so that a later "settings" can be told apart as
        // the tab's own doing.
        settings_tab_id::select(*sharedKeys, SettingsTabID::permissions);
        tab = std::make_unique<PermissionsTab>(*defaults, *sharedKeys);
        tab->resize(550, 470);
        tab->show();
    }

    QPushButton *button(const QString &objectName) const { return tab->findChild<QPushButton *>(objectName); }
    void press(const QString &objectName)
    {
        // Looked up at each press, because a section can replace its buttons after an earlier one.
        QPushButton *pushed = button(objectName);
        QVERIFY2(pushed, qPrintable(objectName));
        pushed->click();
        // The click may start effects that outlast it. Waiting until none runs lets the caller
        // check the result straight away.
        QTRY_VERIFY(tab->store().runningEffectCount() == 0);
    }
    QString selected() const { return sharedKeys->value(RecognitionSettings::selectedSettingsTab()); }

    Mic microphone;
    int soundSettingsOpened = 0;
    DependencyScope scope;
    std::unique_ptr<Settings> defaults = Settings::createInMemory();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    // Declared last and so destroyed first: the tab goes while the settings it was given by
    // reference, and the scope, still exist.
    std::unique_ptr<PermissionsTab> tab;
};

} // namespace

class SettingsTabsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a microphone and a catalog status with the exact texts expected of both
    // sections, in the order `texts` gives them. `none` stands for a section that is not there.
    void permissionSections_data()
    {
        QTest::addColumn<Mic>("mic");
        QTest::addColumn<Catalog>("catalog");
        QTest::addColumn<QStringList>("microphone");
        QTest::addColumn<QStringList>("catalogTexts");
        const QStringList none;
        QTest::newRow("both authorized") << Mic::authorized << Catalog::authorized << none << none;
        // A restricted microphone is the case without an input device: its steps end in a new
        // check. The denied one further down ends in a relaunch and offers no such button.
        QTest::newRow("no input device")
            << Mic::restricted << Catalog::authorized
            << QStringList { u"Microphone Access Required"_s,
                   u"Tunestead needs a microphone to recognize music playing around you, and no audio input device "
                   "was found. To add one, please:"_s,
                   u"1. Connect a microphone or another audio input device"_s,
                   u"2. Open <b>Sound Settings → Input</b> and make sure the device is enabled"_s,
                   u"3. Click <b>Check Again</b>"_s, u"[Check Again]"_s, u"[Open Sound Settings]"_s }
            << none;
        QTest::newRow("microphone not determined, catalog not asked")
            << Mic::notDetermined << Catalog::notDetermined
            << QStringList { u"Microphone Access Required"_s,
                   u"Tunestead needs microphone access to recognize music playing around you."_s, u"[Grant Access]"_s }
            << QStringList { u"Online Catalog Access Required"_s,
                   u"Tunestead needs access to online music catalogs to look up album titles, release dates, and "
                   "artist information for recognized songs. No subscription is required. Only the recognized "
                   "track's title, artist and identifiers are sent, to the iTunes Search API and MusicBrainz."_s,
                   u"[Don't Allow]"_s, u"[Grant Access]"_s };
        QTest::newRow("microphone denied, catalog refused")
            << Mic::denied << Catalog::denied
            << QStringList { u"Microphone Access Required"_s,
                   u"Tunestead needs microphone access to recognize music playing around you. Permission was "
                   "previously denied. To enable it, please:"_s,
                   u"1. Open <b>Sound Settings → Input</b>"_s, u"2. Enable an input device for <b>Tunestead</b>"_s,
                   u"3. Relaunch the app"_s, u"[Open Sound Settings]"_s }
            << QStringList { u"Online Catalog Access Required"_s,
                   u"Tunestead needs access to online music catalogs to look up album titles, release dates, and "
                   "artist information. Permission was previously denied. To enable it, click <b>Grant "
                   "Access</b>."_s,
                   u"[Grant Access]"_s };
        // No bracketed entry here: with the catalog restricted, the section explains itself but
        // offers nothing to press.
        QTest::newRow("catalog restricted")
            << Mic::authorized << Catalog::restricted << none
            << QStringList { u"Online Catalog Access Required"_s,
                   u"Online catalog access is restricted on this device. Tunestead cannot look up song details "
                   "without this permission. Contact your administrator if you believe this is an error."_s };
    }
    void permissionSections()
    {
        QFETCH(Mic, mic);
        QFETCH(Catalog, catalog);
        QFETCH(QStringList, microphone);
        QFETCH(QStringList, catalogTexts);
        PermissionsHarness h(mic, catalog);
        // Compares whole lists, so a missing, extra or moved text fails as well as a changed one.
        // The markup in the labels counts too.
        QCOMPARE(texts(h.tab.get(), u"microphoneSection"_s), microphone);
        QCOMPARE(texts(h.tab.get(), u"catalogSection"_s), catalogTexts);
    }

    // Settings opens on the tab with the focus on a button: the button says why it is asked.
    void eachButtonIsDescribedByItsSectionsWords()
    {
        {
            // The inner block ends this harness, its scope included, before the next one sets
            // other statuses.
            PermissionsHarness missing(Mic::restricted, Catalog::authorized);
            const QString description = missing.button(u"checkMicrophone"_s)->accessibleDescription();
            QVERIFY2(description.startsWith(u"Microphone Access Required. "_s), qPrintable(description));
            // The label shows this step as "3. Click <b>Check Again</b>"; the description has to
            // carry it without the markup, since it is read out as plain text.
            QVERIFY2(description.endsWith(u"3. Click Check Again"_s), qPrintable(description));
        }
        PermissionsHarness h(Mic::notDetermined, Catalog::notDetermined);
        // The heading, a full stop and a space, then the section's words. Both catalog buttons
        // carry the same description, so the reason is heard whichever has the focus.
        const QString catalog = u"Online Catalog Access Required. Tunestead needs access to online music catalogs to "
                                "look up album titles, release dates, and artist information for recognized songs. No "
                                "subscription is required. Only the recognized track's title, artist and identifiers "
                                "are sent, to the iTunes Search API and MusicBrainz."_s;
        QCOMPARE(h.button(u"denyCatalog"_s)->accessibleDescription(), catalog);
        QCOMPARE(h.button(u"grantCatalog"_s)->accessibleDescription(), catalog);
        // No default button: the style would draw it as focused beside the one with the focus.
        QVERIFY(!h.button(u"grantCatalog"_s)->isDefault());
        QCOMPARE(h.button(u"grantMicrophone"_s)->accessibleDescription(),
            u"Microphone Access Required. Tunestead needs microphone access to recognize music playing around you."_s);
    }

    void withoutKnownSoundSettingsTheStepsSayWhere()
    {
        // The third argument makes `isAvailable` return false. The step then describes the place
        // in general words, and the button that would open it is left out, while the check for a
        // device stays.
        PermissionsHarness h(Mic::restricted, Catalog::authorized, false);
        const QStringList shown = texts(h.tab.get(), u"microphoneSection"_s);
        QVERIFY(shown.contains(u"2. Open your desktop's sound settings and go to its input devices and make sure the "
                               "device is enabled"_s));
        QVERIFY(!h.button(u"openSoundSettings"_s));
        QVERIFY(h.button(u"checkMicrophone"_s));
    }

    void grantingBothFromTheTabSelectsTheSettingsTab()
    {
        // Both permissions are missing at first, so the selection may move to "settings" after the
        // second one is granted and not before.
        PermissionsHarness h(Mic::restricted, Catalog::notDetermined);
        h.press(u"openSoundSettings"_s);
        QCOMPARE(h.soundSettingsOpened, 1);

        h.press(u"grantCatalog"_s);
        // The consent is stored in the user's settings, not just shown: the harness's own catalog
        // status still says that it was not determined.
        QCOMPARE(h.defaults->value(MusicKitAuthorizationChecker::catalogLookupConsent()),
            std::optional(CatalogLookupConsent::authorized));
        QVERIFY(!h.tab->findChild<QWidget *>(u"catalogSection"_s));
        // The microphone is still missing, so granting the catalog alone leaves the selection
        // where it was.
        QCOMPARE(h.selected(), u"permissions"_s);

        // Still no device: the section stays.
        h.press(u"checkMicrophone"_s);
        QVERIFY(h.tab->findChild<QWidget *>(u"microphoneSection"_s));
        QCOMPARE(h.selected(), u"permissions"_s);

        // The status lambda reads this member, so the next press of Check Again finds the
        // microphone authorized. Nothing is missing then, and the tab selects "settings".
        h.microphone = Mic::authorized;
        h.press(u"checkMicrophone"_s);
        QVERIFY(!h.tab->findChild<QWidget *>(u"microphoneSection"_s));
        QCOMPARE(h.selected(), u"settings"_s);
    }

    void refusingLookUpsShowsHowToAllowThemLater()
    {
        PermissionsHarness h(Mic::authorized, Catalog::notDetermined);
        h.press(u"denyCatalog"_s);
        QCOMPARE(h.defaults->value(MusicKitAuthorizationChecker::catalogLookupConsent()),
            std::optional(CatalogLookupConsent::denied));
        // `texts` puts buttons after labels, so the last entry is a button. The section stays
        // after a refusal and offers the way back.
        QVERIFY(texts(h.tab.get(), u"catalogSection"_s).last() == u"[Grant Access]"_s);
        QVERIFY(!h.button(u"denyCatalog"_s));
        QCOMPARE(h.selected(), u"permissions"_s);
    }

    void theFocusMovesToWhatReplacesThePressedButton_data()
    {
        QTest::addColumn<bool>("microphoneFound");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QString>("described");
        // The section stays with new words and a new button, which are said with the focus.
        QTest::newRow("don't allow") << true << u"denyCatalog"_s << u"grantCatalog"_s
                                     << u"Permission was previously denied. To enable it, click Grant Access."_s;
        // The section goes: the focus stays in the tab.
        QTest::newRow("granted") << false << u"grantCatalog"_s << u"checkMicrophone"_s
                                 << u"no audio input device was found"_s;
    }

    void theFocusMovesToWhatReplacesThePressedButton()
    {
        QFETCH(bool, microphoneFound);
        QFETCH(QString, pressed);
        QFETCH(QString, focused);
        QFETCH(QString, described);
        // With the microphone authorized, the catalog section is the one left to take the focus;
        // with it restricted, the microphone section is there to receive it once the catalog
        // section goes.
        PermissionsHarness h(microphoneFound ? Mic::authorized : Mic::restricted, Catalog::notDetermined);
        h.button(pressed)->setFocus(Qt::TabFocusReason);
        // Pressed with the keyboard while it has the focus, since the test is about where a
        // keyboard user ends up.
        QTest::keyClick(h.button(pressed), Qt::Key_Space);
        // Waits for the pressed button to go. The second condition would end the wait at once for
        // a row whose button keeps the focus; both rows now name two different buttons.
        QTRY_VERIFY(!h.button(pressed) || pressed == focused);
        QPushButton *now = h.button(focused);
        QVERIFY(now);
        // Asks the tab for its own focus widget, which is known even while the window is not
        // active. The application's focus widget would be null then.
        QCOMPARE(h.tab->focusWidget(), now);
        QVERIFY2(now->accessibleDescription().contains(described), qPrintable(now->accessibleDescription()));
    }

    void aboutTabLinksCarryTheReference()
    {
        QList<QUrl> opened;
        DependencyScope scope;
        // Links pressed below end up in `opened` instead of a browser. The list is declared before
        // the scope and so outlives it.
        recordOpenedURLs(scope, opened);
        int contacts = 0;
        AboutTab tab({ .contactAuthor = [&contacts]() -> QCoro::Task<void> {
                          ++contacts;
                          co_return;
                      },
            .showAcknowledgements = [](QWidget *) {} });
        tab.show();
        QCOMPARE(tab.findChild<QLabel *>(u"appName"_s)->text(), u"Tunestead"_s);
        QCOMPARE(tab.findChild<QLabel *>(u"appVersion"_s)->text(), u"0.1.0 (1)"_s);
        QVERIFY(tab.findChild<QLabel *>(u"appIcon"_s)->accessibleName().startsWith(u"The app icon of Tunestead: "_s));
        // The order of these names is the order of the addresses expected below.
        for (const QString &name :
            { u"versionHistory"_s, u"privacyPolicy"_s, u"website"_s, u"bluesky"_s, u"mastodon"_s, u"madeForYou"_s })
            tab.findChild<QPushButton *>(name)->click();
        const QStringList expected { u"https://tunestead.org/changelog/?ref=org.tunestead.Tunestead"_s,
            u"https://tunestead.org/privacy/?ref=org.tunestead.Tunestead"_s,
            u"https://tunestead.org/?ref=org.tunestead.Tunestead"_s,
            u"https://bsky.app/profile/tunestead.org?ref=org.tunestead.Tunestead"_s,
            u"https://mastodon.social/@tunestead?ref=org.tunestead.Tunestead"_s,
            u"https://tunestead.org/about/?ref=org.tunestead.Tunestead"_s };
        QStringList addresses;
        for (const QUrl &url : opened)
            addresses << url.toString();
        // One comparison for all six: a link that opens nothing, opens twice or opens another page
        // changes the list.
        QCOMPARE(addresses, expected);
        tab.findChild<QPushButton *>(u"contactAuthor"_s)->click();
        // The contact action is a coroutine, so its count and the button's return to the enabled
        // state are both waited for.
        QTRY_COMPARE(contacts, 1);
        QTRY_VERIFY(tab.findChild<QPushButton *>(u"contactAuthor"_s)->isEnabled());
    }

    // "Contact the author" pressed from the keyboard: its alert comes and goes, and the focus is
    // back on the button, not on the link after it; a press while it is busy starts nothing.
    void contactTheAuthorKeepsTheFocusThroughItsAlert()
    {
        int contacts = 0;
        // Holds the contact action in its busy state until the test opens the latch, which gives
        // time to check the button meanwhile.
        ReadyLatch mailTried;
        AboutTab tab({ .contactAuthor = [&]() -> QCoro::Task<void> {
                          ++contacts;
                          // A token that nobody cancels: just the latch can end the wait.
                          const CancellationToken never;
                          QCoro::Task<bool> tried = mailTried.wait(never);
                          co_await std::move(tried);
                          showUnopenedAlert(QUrl(u"mailto:feedback@tunestead.org?body=Tunestead"_s));
                      },
            .showAcknowledgements = [](QWidget *) {} });
        tab.show();
        tab.activateWindow();
        // The application has a focus widget only while one of its windows is active, so the focus
        // checks below depend on this.
        QVERIFY(QTest::qWaitForWindowActive(&tab));
        auto *contact = tab.findChild<QPushButton *>(u"contactAuthor"_s);
        contact->setFocus(Qt::TabFocusReason);
        QTest::keyClick(contact, Qt::Key_Space);
        QTRY_COMPARE(contacts, 1);
        // The ellipsis marks the button as busy. It keeps the focus meanwhile, which a disabled
        // button would lose.
        QCOMPARE(contact->text(), u"Contact the author\u2026"_s);
        QCOMPARE(QApplication::focusWidget(), contact);
        // The latch is still closed, so this press falls in the busy time and the count has to
        // stay at 1.
        QTest::keyClick(contact, Qt::Key_Space);
        QCOMPARE(contacts, 1);
        mailTried.open();
        // Becomes null by itself when the alert is deleted, which is how its end is noticed below.
        QPointer<UnopenedAlert> alert;
        // The assignment is part of the condition, so each try searches again until the alert
        // exists and is visible.
        QTRY_VERIFY((alert = tab.findChild<UnopenedAlert *>()) && alert->isVisible());
        // The action has ended once the alert is up: the button has its plain text back before the
        // alert is closed.
        QTRY_COMPARE(contact->text(), u"Contact the author"_s);
        QVERIFY(QTest::qWaitForWindowActive(alert));
        QTest::keyClick(alert, Qt::Key_Escape);
        QTRY_VERIFY(!alert);
        // The window manager activates the window under the alert again.
        tab.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&tab));
        QTRY_COMPARE(QApplication::focusWidget(), contact);
    }

    // A desktop without a browser: the window says so and shows the address to copy.
    void anAboutLinkTheDesktopCannotOpenIsShown()
    {
        DependencyScope scope;
        // Starts from the test client and replaces two of its calls: opening a link reports
        // failure, and the report of it shows the real alert.
        OpeningClient desktop = OpeningClient::testValue();
        desktop.openURL = [](const QUrl &) -> QCoro::Task<bool> { co_return false; };
        desktop.showUnopened = showUnopenedAlert;
        scope.set<OpeningClient>(desktop);
        AboutTab tab({ .contactAuthor = []() -> QCoro::Task<void> { co_return; },
            .showAcknowledgements = [](QWidget *) {} });
        tab.show();
        tab.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&tab));
        tab.findChild<QPushButton *>(u"versionHistory"_s)->click();
        // Searched for without waiting: the alert has to exist by the time `click` returns. Just
        // its appearance on screen is waited for.
        auto *alert = tab.findChild<UnopenedAlert *>();
        QVERIFY(alert);
        QTRY_VERIFY(alert->isVisible());
        QCOMPARE(alert->addressField()->text(), u"https://tunestead.org/changelog/?ref=org.tunestead.Tunestead"_s);
        alert->accept();
    }

    void screenshotsOfEachTab()
    {
        DependencyScope scope;
        scope.set<WorkflowNamesClient>({ .fetchWorkflowNames
            = []() -> QCoro::Task<QStringList> { co_return QStringList { u"Scrobble to Notes"_s }; } });
        const auto defaults = Settings::createInMemory();
        // `waitUntilReady` is left out and stays empty, which counts as already loaded. Two
        // channels are enabled, so the picture shows both kinds, and the login item is off and
        // ignores writes.
        SettingsTab settings({ .userDefaults = defaults.get(),
            .isEnabled
            = [](ChannelType type) { return type == ChannelType::lastfm || type == ChannelType::appleMusic; },
            .loginItem = { .isEnabled = [] { return false; }, .setEnabled = [](bool) {} },
            .recognitionKeychain = std::make_shared<MemoryKeychainStore>() });
        settings.resize(550, 470);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        // The whole form, beyond what one screen of the tab shows.
        saveScreenshot(settings.widget(), u"settings_tab.png"_s);

        PermissionsHarness permissions(Mic::restricted, Catalog::notDetermined);
        QVERIFY(QTest::qWaitForWindowExposed(permissions.tab.get()));
        saveScreenshot(permissions.tab.get(), u"permissions_tab.png"_s);

        // An empty environment is enough here, as no button of this tab is pressed.
        AboutTab about({});
        about.resize(550, 470);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        saveScreenshot(&about, u"about_tab.png"_s);
    }
};

TUNESTEAD_TEST(SettingsTabsTest)
#include "settings_tabs_test.moc"
