#include "app/channels/channel_registry.h"
#include "app/channels/publishing_service.h"
#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "app/music_recognition/recognition_settings.h"
#include "app/services/notification_service.h"
#include "app/ui/hint.h"
#include "app/ui/settings_window/settings_tab.h"
#include "app/ui/settings_window/settings_window_content.h"
#include "app/ui/settings_window/sound_settings_client.h"
#include "app/ui/settings_window/workflow_names_client.h"
#include "app/ui/text_fit_test_support.h"
#include "app/ui/wheel_test_support.h"
#include "app/ui/window_visibility.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/view_extensions/announcement.h"
#include "basics/view_extensions/window_roles.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/keychain_error.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/recognition/managed_recognition_session.h"
#include "platform/recognition/recognition_keychain_store.h"
#include "platform/recognition/recognition_service_settings.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"
#include "testing/x_window_manager.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QDir>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

using Mic = MicrophoneAuthorizationStatus;
using Catalog = MusicKitAuthorizationStatus;

QCoro::Task<QStringList> noWorkflows()
{
    co_return QStringList();
}

/// Lets every level of a form lay out: each one tells its parent in an event of its own.
void settleLayouts()
{
    for (int level = 0; level < 10; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

struct WindowHarness
{
    WindowHarness(Mic mic = Mic::authorized, Catalog catalog = Catalog::authorized)
        : microphone(mic)
        , catalogStatus(catalog)
    {
        scope.set<MicrophonePermissionCheckerKey>({ .authorizationStatus = [this] { return microphone; } });
        scope.set<MusicKitAuthorizationCheckerKey>({ .currentStatus = [this] { return catalogStatus; } });
        scope.set<SoundSettingsClient>({ .isAvailable = [] { return true; }, .open = [] { return true; } });
        scope.set<WorkflowNamesClient>({ .fetchWorkflowNames = [] { return noWorkflows(); } });
        window = std::make_unique<SettingsWindowContent>(SettingsWindowEnvironment {
            .settings = {
                .userDefaults = defaults.get(),
                .isEnabled = [](ChannelType type) { return type == ChannelType::lastfm; },
                .loginItem = { .isEnabled = [] { return false; }, .setEnabled = [](bool) {} },
                .recognitionKeychain = keychain,
            },
            .sharedKeys = sharedKeys.get(),
            .about = {},
            .clock = clock,
        });
    }

    // A deferred Dock-icon refresh still waiting would never end once the clock is gone; the
    // window starts one as it goes.
    ~WindowHarness()
    {
        window.reset();
        clock->advance(std::chrono::milliseconds(100));
    }

    QStringList tabLabels() const
    {
        QStringList labels;
        for (int i = 0; i < window->tabs()->count(); ++i)
            labels << window->tabs()->tabText(i);
        return labels;
    }
    QString selected() const { return sharedKeys->value(RecognitionSettings::selectedSettingsTab()); }
    void select(const QString &tab) { sharedKeys->setValue(RecognitionSettings::selectedSettingsTab(), tab); }

    Mic microphone;
    Catalog catalogStatus;
    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    DependencyScope scope;
    std::unique_ptr<Settings> defaults = Settings::createInMemory();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::unique_ptr<SettingsWindowContent> window;
};

} // namespace

class SettingsWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Windows read as windows, as the program makes them read.
    void initTestCase() { installWindowRoles(); }
    void cleanupTestCase() { removeWindowRoles(); }
    void cleanup() { TestClock::drainPostedWork(); }

    void theWindowKeepsItsFlagAndTheDockIcon()
    {
        WindowHarness h;
        DockIcon::hide();
        h.window->show();
        QVERIFY(h.sharedKeys->value(WindowVisibility::isSettingsWindowVisibleKey()));
        QVERIFY(DockIcon::isVisible());
        // Closed while the main window is open: the Dock icon stays.
        h.sharedKeys->setValue(WindowVisibility::isMainWindowVisibleKey(), true);
        h.window->close();
        QVERIFY(!h.sharedKeys->value(WindowVisibility::isSettingsWindowVisibleKey()));
        h.clock->advance(std::chrono::milliseconds(100));
        QVERIFY(DockIcon::isVisible());
        // Closed as the last window: 0.1 s later the Dock icon goes.
        h.sharedKeys->setValue(WindowVisibility::isMainWindowVisibleKey(), false);
        h.window->show();
        h.window->close();
        h.clock->advance(std::chrono::milliseconds(99));
        QVERIFY(DockIcon::isVisible());
        h.clock->advance(std::chrono::milliseconds(1));
        QVERIFY(!DockIcon::isVisible());
    }

    void thePermissionsTabOnlyWhileAPermissionIsMissing_data()
    {
        QTest::addColumn<Mic>("mic");
        QTest::addColumn<Catalog>("catalog");
        QTest::addColumn<QStringList>("tabs");
        const QStringList two { u"Settings"_s, u"About"_s };
        const QStringList three { u"Settings"_s, u"Permissions"_s, u"About"_s };
        QTest::newRow("both authorized") << Mic::authorized << Catalog::authorized << two;
        QTest::newRow("catalog not asked") << Mic::authorized << Catalog::notDetermined << three;
        QTest::newRow("no input device") << Mic::restricted << Catalog::authorized << three;
        QTest::newRow("catalog refused") << Mic::authorized << Catalog::denied << three;
    }
    void thePermissionsTabOnlyWhileAPermissionIsMissing()
    {
        QFETCH(Mic, mic);
        QFETCH(Catalog, catalog);
        QFETCH(QStringList, tabs);
        WindowHarness h(mic, catalog);
        h.window->show();
        QCOMPARE(h.tabLabels(), tabs);
        QCOMPARE(h.window->size(), QSize(550, 500));
        QCOMPARE(h.window->windowTitle(), u"Settings"_s);
    }

    void theShownTabFollowsTheSharedKey()
    {
        WindowHarness h(Mic::restricted, Catalog::authorized);
        h.window->show();
        QCOMPARE(h.window->shownTab(), SettingsTabID::settings);
        // Another component asks for the Permissions tab while the window is open.
        h.select(u"permissions"_s);
        QCOMPARE(h.window->shownTab(), SettingsTabID::permissions);
        // Choosing a tab writes the key.
        h.window->tabs()->setCurrentIndex(2);
        QCOMPARE(h.selected(), u"about"_s);
        // Closing and opening again shows the tab last shown.
        h.window->close();
        h.window->show();
        QCOMPARE(h.window->shownTab(), SettingsTabID::about);
    }

    // Settings opens with the focus on the shown tab's first control, not on the tab bar: on the
    // Permissions tab a screen reader then says the button with the reason it is asked.
    void theWindowOpensWithTheFocusInTheShownTab()
    {
        WindowHarness h(Mic::authorized, Catalog::notDetermined);
        h.select(u"permissions"_s);
        h.window->show();
        h.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        QCOMPARE(QApplication::focusWidget(), h.window->findChild<QPushButton *>(u"denyCatalog"_s));
        QVERIFY(QApplication::focusWidget()->accessibleDescription().startsWith(u"Online Catalog Access Required."_s));
        // And the style shows it there.
        QVERIFY(h.window->window()->testAttribute(Qt::WA_KeyboardFocusChange));
    }

    void grantingTheLastPermissionRemovesTheTab_data()
    {
        QTest::addColumn<Mic>("mic");
        QTest::addColumn<Catalog>("catalog");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QString>("selected");
        const QStringList two { u"Settings"_s, u"About"_s };
        QTest::newRow("the catalog last") << Mic::authorized << Catalog::notDetermined << u"grantCatalog"_s
                                          << u"catalogSection"_s << two << u"settings"_s;
        QTest::newRow("the microphone last") << Mic::restricted << Catalog::authorized << u"checkMicrophone"_s
                                             << u"microphoneSection"_s << two << u"settings"_s;
        QTest::newRow("one of two") << Mic::restricted << Catalog::notDetermined << u"grantCatalog"_s
                                    << u"catalogSection"_s
                                    << QStringList { u"Settings"_s, u"Permissions"_s, u"About"_s } << u"permissions"_s;
    }
    void grantingTheLastPermissionRemovesTheTab()
    {
        QFETCH(Mic, mic);
        QFETCH(Catalog, catalog);
        QFETCH(QString, button);
        QFETCH(QString, section);
        QFETCH(QStringList, tabs);
        QFETCH(QString, selected);
        WindowHarness h(mic, catalog);
        h.select(u"permissions"_s);
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        QCOMPARE(h.window->shownTab(), SettingsTabID::permissions);
        // The system now answers yes to what the button asks for.
        if (button == u"grantCatalog"_s)
            h.catalogStatus = Catalog::authorized;
        else
            h.microphone = Mic::authorized;
        QPointer<QWidget> permissionsTab = h.window->tabs()->currentWidget();
        h.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        h.window->findChild<QPushButton *>(button)->setFocus(Qt::TabFocusReason);
        h.window->findChild<QPushButton *>(button)->click();
        QTRY_VERIFY(!h.window->findChild<QWidget *>(section));
        QCOMPARE(h.selected(), selected);
        QCOMPARE(h.tabLabels(), tabs);
        QCOMPARE(settings_tab_id::rawValue(h.window->shownTab()), selected);
        if (tabs.size() == 2) {
            QTRY_VERIFY(!permissionsTab);
            // The focus went with the tab: a screen reader is told where it is now.
            QCOMPARE(lastAnnouncement(h.window.get()), SettingsWindowContent::tabAnnouncement(u"Settings"_s));
        }
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(h.window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/settings_window_granted_")
            + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') + u".png"_s));
    }

    // Once granted, the catalog consent is taken back in the Settings tab. It is stored as "Don't
    // Allow" stores it, so the look-ups, which ask the live checker, stop; the section says so and
    // the Permissions tab comes back to grant it again.
    void aGrantedConsentCanBeWithdrawn()
    {
        const std::shared_ptr<Settings> standard = Settings::createInMemory();
        Settings::setStandard(standard);
        const auto restore = qScopeGuard([] { Settings::setStandard(nullptr); });
        standard->setValue(
            MusicKitAuthorizationChecker::catalogLookupConsent(), std::optional(CatalogLookupConsent::authorized));
        DependencyScope scope;
        scope.set<MicrophonePermissionCheckerKey>(
            { .authorizationStatus = [] { return MicrophoneAuthorizationStatus::authorized; } });
        scope.set<MusicKitAuthorizationCheckerKey>(MusicKitAuthorizationCheckerKey::liveValue());
        scope.set<SoundSettingsClient>({ .isAvailable = [] { return true; }, .open = [] { return true; } });
        scope.set<WorkflowNamesClient>({ .fetchWorkflowNames = [] { return noWorkflows(); } });
        const std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
        const auto clock = std::make_shared<TestClock>();
        auto window = std::make_unique<SettingsWindowContent>(SettingsWindowEnvironment {
            .settings = {
                .userDefaults = standard.get(),
                .isEnabled = [](ChannelType) { return false; },
                .loginItem = { .isEnabled = [] { return false; }, .setEnabled = [](bool) {} },
                .recognitionKeychain = std::make_shared<MemoryKeychainStore>(),
            },
            .sharedKeys = sharedKeys.get(),
            .about = {},
            .clock = clock,
        });
        const auto closeWindow = qScopeGuard([&] {
            window.reset();
            clock->advance(std::chrono::milliseconds(100));
        });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->tabs()->count(), 2);
        auto *section = window->findChild<QWidget *>(u"catalogConsentSection"_s);
        QVERIFY(section);
        auto *status = section->findChild<QLabel *>(u"catalogConsent"_s);
        QVERIFY(status->text().startsWith(u"Catalog look-ups are allowed"_s));
        auto *stop = section->findChild<QPushButton *>(u"stopCatalogLookUps"_s);
        QCOMPARE(stop->text(), u"Stop Catalog Look-ups"_s);
        auto *tab = qobject_cast<QScrollArea *>(window->tabs()->currentWidget());
        tab->ensureWidgetVisible(section);
        QVERIFY(stop->isVisible());
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/settings_catalog_consent_granted.png")));

        stop->click();
        QCOMPARE(standard->value(MusicKitAuthorizationChecker::catalogLookupConsent()),
            std::optional(CatalogLookupConsent::denied));
        QCOMPARE(MusicKitAuthorizationCheckerKey::liveValue().currentStatus(), MusicKitAuthorizationStatus::denied);
        QVERIFY(status->text().startsWith(u"Catalog look-ups are off"_s));
        QVERIFY(!stop->isVisible());
        QCOMPARE(window->tabs()->count(), 3);
        QCOMPARE(window->tabs()->tabText(1), u"Permissions"_s);
        QCOMPARE(window->shownTab(), SettingsTabID::settings);
        window->tabs()->setCurrentIndex(1);
        QVERIFY(window->tabs()->currentWidget()->findChild<QPushButton *>(u"grantCatalog"_s));
        QVERIFY(window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/settings_catalog_consent_withdrawn.png")));
    }

    void aRequestForTheMissingPermissionsTabShowsTheSettingsTab()
    {
        WindowHarness h;
        h.window->show();
        h.select(u"about"_s);
        // The key stays as written.
        h.select(u"permissions"_s);
        QCOMPARE(h.window->shownTab(), SettingsTabID::settings);
        QCOMPARE(h.selected(), u"permissions"_s);
        QCOMPARE(h.tabLabels(), (QStringList { u"Settings"_s, u"About"_s }));
    }

    void theLiveWindowWritesWhereTheLiveSessionReads()
    {
        DependencyScope scope;
        const auto keychain = std::make_shared<MemoryKeychainStore>();
        scope.set<RecognitionKeychainStore>(keychain);
        ChannelRegistry registry = ChannelRegistry::testValue();
        scope.set<ChannelRegistry>(registry);
        scope.set<LoginItemClient>(LoginItemClient::testValue());
        const SettingsWindowEnvironment window = SettingsWindowEnvironment::live();
        const ManagedRecognitionEnvironment session = ManagedRecognitionEnvironment::live();
        QCOMPARE(window.settings.recognitionKeychain, session.keychain);
        QCOMPARE(window.settings.userDefaults, session.settings);
        QCOMPARE(window.sharedKeys, &Settings::inMemory());
    }

    // Rows that come or go while the window is open get their natural height at once, and the
    // ones that go leave no band behind.
    void rowsShownOrHiddenWhileOpenGetTheirHeight()
    {
        WindowHarness h;
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        auto *tab = h.window->findChild<SettingsTab *>(u"settingsTab"_s);
        QWidget *content = tab->widget();
        const auto fitsItsRows = [content] {
            const int needed = content->layout()->totalHeightForWidth(content->width());
            return content->height() == needed;
        };
        QVERIFY(fitsItsRows());

        h.defaults->setValue(
            RecognitionServiceSettings::recognitionService(), RecognitionServiceSettings::acrcloudServiceName());
        settleLayouts();
        // Without a new height for the form the new rows share the old room, squashed.
        const QStringList rows { u"acrcloudHost"_s, u"acrAccessKey"_s, u"acrSecret"_s, u"saveACRCloud"_s };
        for (const QString &name : rows) {
            auto *row = h.window->findChild<QWidget *>(name);
            QVERIFY2(row->isVisible(), qPrintable(name));
            QVERIFY2(row->height() >= row->sizeHint().height(),
                qPrintable(u"%1 is %2 high of %3"_s.arg(name).arg(row->height()).arg(row->sizeHint().height())));
        }
        QVERIFY(fitsItsRows());
        tab->ensureWidgetVisible(h.window->findChild<QWidget *>(u"saveACRCloud"_s));
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(h.window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/settings_window_acrcloud.png")));

        // Notifications off: the "When clicked" row goes, and so does its room.
        const int before = content->height();
        h.defaults->setValue(NotificationService::showTrackNotifications(), false);
        QVERIFY(!h.window->findChild<QWidget *>(u"notificationClickAction"_s)->isVisible());
        settleLayouts();
        QVERIFY(fitsItsRows());
        QVERIFY(content->height() < before);
    }

    // Scrolling the form over the publish-delay picker scrolls the form and leaves the delay.
    void theWheelScrollsPastAPickerThatWasNotChosen()
    {
        WindowHarness h;
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        auto *picker = h.window->findChild<QComboBox *>(u"publishDelay"_s);
        QVERIFY(!testing::turnWheel(picker));
        QCOMPARE(h.defaults->value(PublishingService::publishDelay()), 300.0);
        // The form itself scrolls.
        auto *tab = h.window->findChild<SettingsTab *>(u"settingsTab"_s);
        testing::turnWheel(tab->viewport());
        QVERIFY(tab->verticalScrollBar()->value() > 0);
    }

    // The desktop's keys close the window, wherever the focus is in it.
    void theDesktopsKeysCloseTheWindow_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::newRow("Escape") << QKeyCombination(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeyCombination(Qt::ControlModifier, Qt::Key_W);
    }
    void theDesktopsKeysCloseTheWindow()
    {
        QFETCH(QKeyCombination, key);
        WindowHarness h;
        h.window->show();
        h.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        for (const QString &tab : { u"settings"_s, u"about"_s }) {
            h.select(tab);
            if (!h.window->isVisible()) {
                h.window->show();
                h.window->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
            }
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused && h.window->isAncestorOf(focused));
            QTest::keyClick(focused, key.key(), key.keyboardModifiers());
            QVERIFY2(!h.window->isVisible(), qPrintable(tab));
            QVERIFY(!h.sharedKeys->value(WindowVisibility::isSettingsWindowVisibleKey()));
        }
    }

    // Every tab is worked through with Tab alone: from the tab bar to each control and back,
    // no unnamed stop between them, and what a screen reader reads is what is shown.
    void everyTabIsWorkedWithTheKeyboard_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::newRow("settings") << u"settings"_s;
        QTest::newRow("permissions") << u"permissions"_s;
        QTest::newRow("about") << u"about"_s;
    }
    void everyTabIsWorkedWithTheKeyboard()
    {
        QFETCH(QString, tab);
        WindowHarness h(Mic::restricted, Catalog::notDetermined);
        // The hints are views of their own, checked with them.
        h.defaults->setValue(Hint::showHintsKey(), false);
        h.select(tab);
        h.window->show();
        h.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        settleLayouts();
        TUNESTEAD_VERIFY_KEYBOARD_WALK(h.window.get());
        TUNESTEAD_VERIFY_ACCESSIBLE(h.window.get());
        // Right after the tab bar comes the tab's first control, not the page that holds it; the
        // tab bar is a stop of Tab's round.
        QTabBar *bar = h.window->tabs()->tabBar();
        QVERIFY(testing::tabStops(h.window.get()).contains(testing::describe(bar)));
        bar->setFocus(Qt::TabFocusReason);
        QTest::keyClick(bar, Qt::Key_Tab);
        QWidget *first = QApplication::focusWidget();
        QVERIFY(first && h.window->tabs()->currentWidget()->isAncestorOf(first));
        QVERIFY2(!qobject_cast<QScrollArea *>(first), qPrintable(testing::describe(first)));
        QVERIFY2(!QAccessible::queryAccessibleInterface(first)->text(QAccessible::Name).isEmpty(),
            qPrintable(testing::describe(first)));
        // The pages' layered pane is named by the tab shown; Ctrl+Tab from within a page shows the
        // next tab and says which it is.
        auto *pages = h.window->tabs()->findChild<QStackedWidget *>();
        QVERIFY(pages);
        QCOMPARE(pages->accessibleName(), h.window->tabs()->tabText(h.window->tabs()->currentIndex()));
        const int before = h.window->tabs()->currentIndex();
        QTest::keyClick(first, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(h.window->tabs()->currentIndex(), (before + 1) % h.window->tabs()->count());
        const QString shown = h.window->tabs()->tabText(h.window->tabs()->currentIndex());
        QCOMPARE(lastAnnouncement(h.window.get()), SettingsWindowContent::tabAnnouncement(shown));
        QCOMPARE(pages->accessibleName(), shown);
    }

    // From the tab bar to a saved recognition token without a pointer: Tab to the token field,
    // type, Return.
    void aRecognitionTokenIsSavedWithTheKeyboardAlone()
    {
        WindowHarness h;
        h.window->show();
        h.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        h.window->tabs()->tabBar()->setFocus(Qt::TabFocusReason);
        for (int press = 0; press < 80 && QApplication::focusWidget()->objectName() != u"auddToken"_s; ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *field = QApplication::focusWidget();
        QCOMPARE(field->objectName(), u"auddToken"_s);
        QTest::keyClicks(field, u"typed-token-42"_s);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(h.keychain->string(RecognitionServiceSettings::keychainService(),
                         RecognitionServiceSettings::auddTokenAccount()),
            std::optional(u"typed-token-42"_s));
        QVERIFY(h.window->isVisible());
    }

    // The About tab's links are named as they read; its separators are not read.
    void theAboutTabReadsAsShown()
    {
        WindowHarness h;
        h.select(u"about"_s);
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        auto *madeForYou = h.window->findChild<QPushButton *>(u"madeForYou"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(madeForYou)->text(QAccessible::Name), madeForYou->text());
        // The entries drawn as links read as links, named as shown, and a reader's press opens them.
        const QStringList links { u"whatsNew"_s, u"versionHistory"_s, u"acknowledgements"_s, u"privacyPolicy"_s,
            u"contactAuthor"_s, u"website"_s, u"bluesky"_s, u"mastodon"_s, u"madeForYou"_s };
        for (const QString &name : links) {
            auto *link = h.window->findChild<QPushButton *>(name);
            QVERIFY2(link, qPrintable(name));
            QAccessibleInterface *read = QAccessible::queryAccessibleInterface(link);
            QCOMPARE(read->role(), QAccessible::Link);
            QCOMPARE(read->text(QAccessible::Name), QString(link->text()).replace(u"&&"_s, u"&"_s));
            QVERIFY(read->state().linked);
            QVERIFY(read->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
        auto *privacy = h.window->findChild<QPushButton *>(u"privacyPolicy"_s);
        // Only the press is looked at, not a browser opened.
        QObject::disconnect(privacy, &QPushButton::clicked, nullptr, nullptr);
        QSignalSpy pressed(privacy, &QPushButton::clicked);
        QAccessible::queryAccessibleInterface(privacy)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(pressed.size(), 1);
        for (QLabel *label : h.window->tabs()->currentWidget()->findChildren<QLabel *>()) {
            if (label->text() == u" · "_s)
                QVERIFY(QAccessible::queryAccessibleInterface(label)->state().invisible);
        }
        // The Permissions tab's pictures carry a description.
        WindowHarness missing(Mic::restricted, Catalog::notDetermined);
        missing.select(u"permissions"_s);
        const QList<QLabel *> icons = missing.window->findChildren<QLabel *>(u"sectionIcon"_s);
        QCOMPARE(icons.size(), 2);
        for (QLabel *icon : icons)
            QVERIFY(!QAccessible::queryAccessibleInterface(icon)->text(QAccessible::Name).isEmpty());
    }

    void screenshotOfEachTab()
    {
        WindowHarness h(Mic::restricted, Catalog::notDetermined);
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        for (const QString &tab : { u"settings"_s, u"permissions"_s, u"about"_s }) {
            h.select(tab);
            QVERIFY(
                h.window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/settings_window_") + tab + u".png"_s));
        }
    }
};

/// The window at the desktop's font: CTest runs this class again on an X display with a window
/// manager, once with qt6ct's font, as users see it.
class SettingsWindowAtTheDesktopFontTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            return;
        const QString missing = m_windowManager.ensureRunning();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }
    void cleanup() { TestClock::drainPostedWork(); }

    // Every tab shows each text whole: the window grows past 550 by 500 as far as its content
    // needs, and fits again when a section changes while it is open.
    void everyTextIsWhole_data() { testing::addDesktopFontRows(); }
    void everyTextIsWhole()
    {
        QFETCH(qreal, pointSize);
        QFETCH(QString, name);
        const testing::DesktopFontSize fontSize(pointSize);
        qInfo().noquote() << "Font:" << QApplication::font().toString();
        WindowHarness h(Mic::restricted, Catalog::notDetermined);
        SettingsWindowContent &window = *h.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString shots = QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/settings_window_")
            + QGuiApplication::platformName()
            + (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == u"qt6ct"_s ? u"-qt6ct"_s : QString()) + u'_' + name
            + u'_';
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        const auto check = [&](const QString &tab) {
            h.select(tab);
            settleLayouts();
            const QStringList cut = testing::cutTexts(window);
            QVERIFY2(cut.isEmpty(), qPrintable(tab + u": "_s + cut.join(u"; "_s)));
            QVERIFY(window.width() >= 550 && window.height() >= 500);
            QCOMPARE(window.minimumSize(), window.maximumSize());
            QVERIFY(window.screen()->availableGeometry().contains(window.geometry()));
            QTest::qWait(50);
            QVERIFY(testing::saveWindowShot(window, shots + tab + u".png"_s));
        };
        for (const QString &tab : { u"settings"_s, u"permissions"_s, u"about"_s }) {
            check(tab);
            if (QTest::currentTestFailed())
                return;
        }

        // While it is open: the other recognition service's rows come, and the permissions are
        // granted, so their tab goes.
        h.defaults->setValue(
            RecognitionServiceSettings::recognitionService(), RecognitionServiceSettings::acrcloudServiceName());
        h.microphone = Mic::authorized;
        h.catalogStatus = Catalog::authorized;
        check(u"settings"_s);
        QCOMPARE(h.tabLabels(), (QStringList { u"Settings"_s, u"About"_s }));
    }

    // A refused save in the open window: the recognition section's status line grows by the
    // keyring's long message (no Secret Service on the bus), and the window refits to it, each
    // text whole and nothing over the line below.
    void aRefusedSaveInTheOpenWindowStaysWhole_data() { testing::addDesktopFontRows(); }
    void aRefusedSaveInTheOpenWindowStaysWhole()
    {
        QFETCH(qreal, pointSize);
        QFETCH(QString, name);
        const testing::DesktopFontSize fontSize(pointSize);
        WindowHarness h;
        SettingsWindowContent &window = *h.window;
        h.select(u"settings"_s);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settleLayouts();
        h.keychain->setFailsWrites(true,
            KeychainError::unavailable(
                u"The name org.freedesktop.secrets was not provided by any .service files"_s));
        auto *token = window.findChild<QLineEdit *>(u"auddToken"_s);
        QVERIFY(token);
        token->setText(u"typed-token-42"_s);
        window.findChild<QPushButton *>(u"saveAudD"_s)->click();
        auto *status = window.findChild<QLabel *>(u"recognitionStatus"_s);
        QTRY_VERIFY(status->text().startsWith(u"The keyring did not take the change: No Secret Service"_s));
        settleLayouts();
        QTest::qWait(50);
        settleLayouts();
        const QStringList cut = testing::cutTexts(window);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; "_s)));
        // The line below the status starts below its last line.
        const QRect statusPlace(status->mapTo(&window, QPoint(0, 0)), status->size());
        for (QWidget *other : window.findChildren<QWidget *>()) {
            if (other == status || !other->isVisibleTo(&window) || other->isAncestorOf(status)
                || status->isAncestorOf(other) || other->parentWidget() != status->parentWidget())
                continue;
            const QRect place(other->mapTo(&window, QPoint(0, 0)), other->size());
            QVERIFY2(!place.intersects(statusPlace), qPrintable(other->objectName() + u" over the status line"_s));
        }
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(window.screen()->availableGeometry().contains(window.geometry()));
        // Scrolled to the status line, as a user who just pressed Save sees it.
        for (auto *area : window.findChildren<QScrollArea *>()) {
            if (area->isAncestorOf(status))
                area->ensureWidgetVisible(status, 0, 80);
        }
        QTest::qWait(50);
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(testing::saveWindowShot(window,
            QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/settings_window_refused_save_") + QGuiApplication::platformName()
                + u'_' + name + u".png"_s));
    }

private:
    testing::XWindowManager m_windowManager;
};

TUNESTEAD_TEST(SettingsWindowTest)
TUNESTEAD_TEST(SettingsWindowAtTheDesktopFontTest)
#include "settings_window_test.moc"
