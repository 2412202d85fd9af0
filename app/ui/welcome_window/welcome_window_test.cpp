/*
 * Tests the welcome window from the outside: what its buttons call, which settings keys they
 * write, how the keyboard and a screen reader get through it, and how its size follows the font.
 * Each test builds a fresh window on in-memory settings and a test clock, so nothing carries over
 * through stored settings. The callbacks append to lists, which lets a test compare the calls and
 * their order in one step. WelcomeHarness does this setup except where a test needs its own
 * openMenu callback. Tests that depend on focus first wait until the window is active.
 */
#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "app/music_recognition/recognition_settings.h"
#include "app/services/app_settings.h"
#include "app/ui/text_fit_test_support.h"
#include "app/ui/welcome_window/welcome_window_content.h"
#include "app/ui/window_visibility.h"
#include "basics/custom_views/link_label.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/opening/opening_test_support.h"
#include "basics/view_extensions/window_roles.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

// A window with everything it depends on. The callbacks capture `this`, so a harness has to stay
// where it was built; its unique_ptr members already rule out copying.
struct WelcomeHarness
{
    // Both permissions default to authorized, so a test that passes nothing gets the case in which
    // "Let's go!" has no reason to open the settings.
    WelcomeHarness(MicrophoneAuthorizationStatus microphone = MicrophoneAuthorizationStatus::authorized,
        MusicKitAuthorizationStatus catalog = MusicKitAuthorizationStatus::authorized)
    {
        // The checkers are replaced before the window is built, so the fixed answers are in place
        // even if the constructor already asks for them.
        scope.set<MicrophonePermissionCheckerKey>({ .authorizationStatus = [microphone] { return microphone; } });
        scope.set<MusicKitAuthorizationCheckerKey>({ .currentStatus = [catalog] { return catalog; } });
        // `openMenu` is left empty on purpose: "Open Menu" then takes its other path and only
        // writes "isMenuBarMenuPresented", which columnButtons checks.
        window = std::make_unique<WelcomeWindowContent>(WelcomeWindowEnvironment {
            .userDefaults = defaults.get(),
            .sharedKeys = sharedKeys.get(),
            .showMainWindow = [this] { calls << u"showMainWindow"_s; },
            .openSettings = [this] {
                // The tab is read at the moment of the call, so the entry also proves the order:
                // it says "openSettings on permissions" only if the tab was written before
                // openSettings ran.
                calls << u"openSettings on "_s + sharedKeys->value(RecognitionSettings::selectedSettingsTab());
            },
            .openMenu = {},
            .clock = clock,
        });
    }

    // A deferred Dock-icon refresh still waiting would never end once the clock is gone.
    ~WelcomeHarness() { clock->advance(std::chrono::milliseconds(100)); }

    // Finds a button by its whole label, so the text has to match exactly, punctuation included.
    // The callers use the result without a null check and must name a button the window has.
    QPushButton *button(const QString &text) const
    {
        for (auto *candidate : window->findChildren<QPushButton *>()) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    }

    DependencyScope scope;
    std::unique_ptr<Settings> defaults = Settings::createInMemory();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    // Shared with the window's environment; the harness keeps its own reference so that tests and
    // the destructor can move the time on.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    QStringList calls;
    // Declared last, so it is destroyed first: the window holds raw pointers to both settings
    // stores, and its callbacks write to `calls`, so all of these have to outlive it.
    std::unique_ptr<WelcomeWindowContent> window;
};

} // namespace

// Qt Test runs each private slot as a test, once per row where a matching `_data` slot exists. The
// class is declared in a source file, so the moc output has to be included at the end of that same
// file.
class WelcomeWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Windows read as windows, as the program makes them read.
    void initTestCase() { installWindowRoles(); }
    // Undoes initTestCase, so the window roles do not stay installed for other test classes run in
    // the same process.
    void cleanupTestCase() { removeWindowRoles(); }
    // Runs after every test and every data row, so work one of them posted is not left to run
    // during the next.
    void cleanup() { TestClock::drainPostedWork(); }

    // One row per case: a single permission that is not authorized, whichever it is and whatever
    // its other status, is enough to add the settings call.
    void letsGoForEachPermissionCombination_data()
    {
        QTest::addColumn<MicrophoneAuthorizationStatus>("microphone");
        QTest::addColumn<MusicKitAuthorizationStatus>("catalog");
        QTest::addColumn<QStringList>("calls");
        const QStringList mainOnly { u"showMainWindow"_s };
        // The order matters, as the lists are compared element by element: the main window comes
        // first, then the settings on the Permissions tab.
        const QStringList withPermissions { u"showMainWindow"_s, u"openSettings on permissions"_s };
        using Mic = MicrophoneAuthorizationStatus;
        using Catalog = MusicKitAuthorizationStatus;
        QTest::newRow("both granted") << Mic::authorized << Catalog::authorized << mainOnly;
        QTest::newRow("no input device") << Mic::restricted << Catalog::authorized << withPermissions;
        QTest::newRow("microphone not determined") << Mic::notDetermined << Catalog::authorized << withPermissions;
        QTest::newRow("microphone denied") << Mic::denied << Catalog::authorized << withPermissions;
        QTest::newRow("catalog not asked") << Mic::authorized << Catalog::notDetermined << withPermissions;
        QTest::newRow("catalog refused") << Mic::authorized << Catalog::denied << withPermissions;
        // With both missing the settings still open once, not once per permission.
        QTest::newRow("neither") << Mic::restricted << Catalog::notDetermined << withPermissions;
    }
    void letsGoForEachPermissionCombination()
    {
        QFETCH(MicrophoneAuthorizationStatus, microphone);
        QFETCH(MusicKitAuthorizationStatus, catalog);
        QFETCH(QStringList, calls);
        WelcomeHarness h(microphone, catalog);
        // Showing the window sets the visibility key. Checking it here gives the later check that
        // it is cleared something to prove.
        h.window->show();
        QVERIFY(h.sharedKeys->value(WindowVisibility::isWelcomeWindowVisibleKey()));
        // click() runs the connected steps before it returns, so the results can be checked at
        // once, without waiting for events.
        h.button(u"Let's go!"_s)->click();
        QVERIFY(h.defaults->value(AppSettings::hasSeenWelcomeWindow()));
        QVERIFY(!h.window->isVisible());
        QVERIFY(!h.sharedKeys->value(WindowVisibility::isWelcomeWindowVisibleKey()));
        QCOMPARE(h.calls, calls);
        // A single call means nothing was missing, so the tab must not have been moved to
        // permissions: this test never writes it, and it still has to read "settings".
        if (calls.size() == 1)
            QCOMPARE(h.sharedKeys->value(RecognitionSettings::selectedSettingsTab()), u"settings"_s);
    }

    // Closing the window by other means than "Let's go!" must neither mark the welcome as seen nor
    // open anything, yet the Dock icon still has to be refreshed.
    void closingOtherwiseLeavesTheWelcomeUnseen()
    {
        WelcomeHarness h;
        h.window->show();
        QVERIFY(DockIcon::isVisible());
        h.window->close();
        QVERIFY(!h.defaults->value(AppSettings::hasSeenWelcomeWindow()));
        QVERIFY(h.calls.isEmpty());
        // The Dock icon follows the other windows 0.1 s later.
        QVERIFY(DockIcon::isVisible());
        // The full 100 ms makes the deferred refresh due. No other window is open here, so the
        // icon goes; the check just before shows that closing alone does not hide it.
        h.clock->advance(std::chrono::milliseconds(100));
        QVERIFY(!DockIcon::isVisible());
    }

    // The desktop's keys close it as Alt+F4 does, wherever the focus is in it.
    void theDesktopsKeysCloseTheWindow_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::newRow("Escape") << QKeyCombination(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeyCombination(Qt::ControlModifier, Qt::Key_W);
    }
    void theDesktopsKeysCloseTheWindow()
    {
        QFETCH(QKeyCombination, key);
        WelcomeHarness h;
        h.window->show();
        h.window->activateWindow();
        // Until the window is active, QApplication::focusWidget() may be null or belong to another
        // window, and the key would have no proper target.
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused && h.window->isAncestorOf(focused));
        // The key goes to the focused child, not to the window itself, so the test fails if that
        // child keeps the key from closing the window.
        QTest::keyClick(focused, key.key(), key.keyboardModifiers());
        QVERIFY(!h.window->isVisible());
        QVERIFY(!h.defaults->value(AppSettings::hasSeenWelcomeWindow()));
        QVERIFY(h.calls.isEmpty());
    }

    // Where the program can open the tray's menu itself, it opens under the button.
    void openMenuOpensTheMenuUnderItsButton()
    {
        // Declared before the window so that it is destroyed after it, like the settings and the
        // `anchors` list that the callback captures by reference.
        DependencyScope scope;
        const auto defaults = Settings::createInMemory();
        const auto sharedKeys = Settings::createInMemory();
        QList<QWidget *> anchors;
        WelcomeWindowContent window({ .userDefaults = defaults.get(),
            .sharedKeys = sharedKeys.get(),
            .showMainWindow = {},
            .openSettings = {},
            .openMenu = [&anchors](QWidget *anchor) { anchors << anchor; },
            .clock = std::make_shared<TestClock>() });
        QPushButton *openMenu = nullptr;
        // Without the harness there is no button() helper, so the search is repeated here.
        for (auto *candidate : window.findChildren<QPushButton *>()) {
            if (candidate->text() == u"Open Menu"_s)
                openMenu = candidate;
        }
        QVERIFY(openMenu);
        openMenu->click();
        // Comparing the whole list checks two things: the callback ran exactly once, and its
        // anchor was the clicked button rather than the window or the column.
        QCOMPARE(anchors, QList<QWidget *> { openMenu });
    }

    void columnButtons()
    {
        WelcomeHarness h;
        // A tab other than "settings" and "permissions", so the entry "openSettings on about"
        // shows that the button left the stored tab alone.
        h.sharedKeys->setValue(RecognitionSettings::selectedSettingsTab(), u"about"_s);
        h.button(u"Open Menu"_s)->click();
        QVERIFY(h.sharedKeys->value(AppSettings::isMenuBarMenuPresented()));
        h.button(u"Open Main Window"_s)->click();
        // "Open Settings" opens on the tab last shown.
        h.button(u"Open Settings"_s)->click();
        // Three buttons were clicked but only two calls are listed: with no openMenu callback,
        // "Open Menu" leaves its mark in the settings key instead.
        QCOMPARE(h.calls, (QStringList { u"showMainWindow"_s, u"openSettings on about"_s }));
        QVERIFY(!h.defaults->value(AppSettings::hasSeenWelcomeWindow()));

        const QList<WelcomeColumn> columns = h.window->columns();
        QStringList titles;
        for (const WelcomeColumn &column : columns)
            titles << column.title;
        QCOMPARE(titles, (QStringList { u"System Tray"_s, u"Main Window"_s, u"Settings"_s, u"Widgets & Notifications"_s }));
        // The widget column has no button. This is checked in the column's data and, on the next
        // line, in the widgets built from it, while all four columns still have a link.
        QVERIFY(!columns.last().buttonTitle);
        QCOMPARE(h.window->findChild<QWidget *>(u"welcomeWidgetsColumn"_s)->findChildren<QPushButton *>().size(), 0);
        QCOMPARE(h.window->findChildren<QLabel *>(u"learnMore"_s).size(), 4);
        // Pins the paragraph break inside the text, including the space before the two line
        // breaks.
        QVERIFY(columns[0].description.contains(u"settings. \n\nThe icon"_s));
    }

    // Without a pointer: Tab reaches each button and each "Learn more…" link, a screen reader
    // reads the links as links and the header icon by what it shows, and Return opens a link.
    void theKeyboardReachesEveryControlAndLink()
    {
        WelcomeHarness h;
        QList<QUrl> opened;
        // Set up before any link is activated, so that each opened address lands in `opened`,
        // where it can be counted and compared.
        testing::recordOpenedURLs(h.scope, opened);
        h.window->show();
        h.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        TUNESTEAD_VERIFY_KEYBOARD_WALK(h.window.get());
        TUNESTEAD_VERIFY_ACCESSIBLE(h.window.get());

        const QList<LinkLabel *> links = h.window->findChildren<LinkLabel *>(u"learnMore"_s);
        QCOMPARE(links.size(), 4);
        for (LinkLabel *link : links) {
            // A plain QLabel is announced as static text, so the role, the name and the press
            // action are each checked for the link label.
            QAccessibleInterface *read = QAccessible::queryAccessibleInterface(link);
            QCOMPARE(read->role(), QAccessible::Link);
            QCOMPARE(read->text(QAccessible::Name), u"Learn more…"_s);
            QVERIFY(read->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
        QAccessibleInterface *icon = QAccessible::queryAccessibleInterface(h.window->findChild<QLabel *>(u"appIcon"_s));
        QCOMPARE(icon->role(), QAccessible::Graphic);
        QVERIFY(icon->text(QAccessible::Name).startsWith(u"The app icon of "_s));

        // Tab from the column's button selects its link, drawn as focused.
        h.button(u"Open Menu"_s)->setFocus(Qt::TabFocusReason);
        // Keys are sent to whichever widget has the focus at that moment, so each step starts from
        // where the previous one really ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), links.first());
        QCOMPARE(links.first()->selectedText(), u"Learn more…"_s);
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(h.window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/welcome_window_link_focus.png")));
        QTest::keyClick(links.first(), Qt::Key_Return);
        // Return must open the page exactly once; the count also sets the base for the screen
        // reader's press further down, which brings it to 2.
        QCOMPARE(opened.size(), 1);
        // One stop per link: the next Tab goes on to the next column.
        QTest::keyClick(links.first(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), h.button(u"Open Main Window"_s));
        // Going back into the link from the next column has to select its text again, just as
        // entering it forwards did.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), links.first());
        QCOMPARE(links.first()->selectedText(), u"Learn more…"_s);
        // Shift+Tab goes on back out of the link, as Tab goes on forwards.
        QTest::keyClick(links.first(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), h.button(u"Open Menu"_s));
        // Only the start of the address is compared, so the page's remaining path or anchor can
        // change without breaking the test.
        QVERIFY(opened.first().toString().startsWith(WelcomeWindowContent::documentationAddress(u"basics/"_s)));
        // A screen reader's press opens the page too.
        QAccessible::queryAccessibleInterface(links.last())->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        QCOMPARE(opened.size(), 2);
        QVERIFY(opened.last().toString().startsWith(WelcomeWindowContent::documentationAddress(u"widgets/"_s)));
    }

    // "Let's go!" looks other with the focus than without it.
    void theFocusOnLetsGoShows()
    {
        WelcomeHarness h;
        h.window->show();
        h.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        QPushButton *letsGo = h.window->findChild<QPushButton *>(u"letsGo"_s);
        QVERIFY(letsGo);
        // As after a Tab key: the style shows the focus from then on.
        h.window->setAttribute(Qt::WA_KeyboardFocusChange);
        // Moves the focus away from "Let's go!" before the first picture; if the button had the
        // focus from the start, both pictures would show it focused.
        h.button(u"Open Menu"_s)->setFocus(Qt::TabFocusReason);
        const QImage without = letsGo->grab().toImage();
        letsGo->setFocus(Qt::TabFocusReason);
        const QImage with = letsGo->grab().toImage();
        // Any differing pixel is enough: the test asks for a visible difference, not for a
        // particular look.
        QVERIFY(with != without);
    }

    // The texts say what this program does on Linux.
    void textsPromiseOnlyWhatTheProgramDoes()
    {
        WelcomeHarness h;
        const QList<WelcomeColumn> columns = h.window->columns();
        // The four descriptions are joined so that an unwanted word is found in whichever column
        // it appears; the failure message names the word.
        QString all;
        for (const WelcomeColumn &column : columns)
            all += column.description;
        for (const QString &absent : { u"Bartender"_s, u"Shortcuts"_s, u"deduplication window"_s, u"Apple Music"_s })
            QVERIFY2(!all.contains(absent), qPrintable(absent));
        QVERIFY(columns[0].description.contains(u"system tray"_s));
        QVERIFY(columns[2].description.contains(u"publish delay"_s));
        QVERIFY(columns[3].description.contains(u"tunestead-widget"_s));
    }

    // The window is as large as its content needs at the desktop's font, never smaller than
    // 1200 by 650: the columns line up and no text is cut or squeezed.
    void contentFitsAtTheDesktopFont_data()
    {
        // A point size of 0 marks the row that keeps the default font. The file name gives each
        // row its own screenshot, so none overwrites another.
        QTest::addColumn<qreal>("pointSize");
        QTest::addColumn<QString>("file");
        QTest::newRow("the default font") << qreal(0) << u"welcome_window.png"_s;
        QTest::newRow("10 pt") << qreal(10) << u"welcome_window_10pt.png"_s;
        QTest::newRow("13 pt") << qreal(13) << u"welcome_window_13pt.png"_s;
    }
    void contentFitsAtTheDesktopFont()
    {
        QFETCH(qreal, pointSize);
        QFETCH(QString, file);
        // Set before the harness is built, so the window is created and measured with this font,
        // and destroyed after it, so the font stays in force for the window's whole life.
        const testing::DesktopFontSize fontSize(pointSize);
        WelcomeHarness h;
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        QCOMPARE(h.window->windowTitle(), u"Welcome!"_s);
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(h.window->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/") + file));

        QWidget *window = h.window.get();
        const QSize size = window->size();
        // Minimum and maximum both equal to the current size are what make the window fixed.
        QCOMPARE(window->minimumSize(), size);
        QCOMPARE(window->maximumSize(), size);
        // What the content needs: on a screen with room for it, it does not scroll.
        const QLayout *content = window->findChild<QWidget *>(u"page"_s)->layout();
        // The larger of the designed and the needed width wins: content needing 1100 gives 1200,
        // content needing 1340 gives 1340. The height is then worked out for that final width,
        // because wrapped text gets shorter as it gets wider.
        QCOMPARE(size.width(), std::max(1200, content->totalMinimumSize().width()));
        QCOMPARE(size.height(), std::max(650, content->totalHeightForWidth(size.width())));

        // Empty until the first column sets it; the other three must then have their titles at
        // that same height.
        std::optional<int> titleTop;
        for (const QString &name : { u"welcomeMenuBar"_s, u"welcomeMainWindow"_s, u"welcomeSettings"_s,
                 u"welcomeWidgets"_s }) {
            QWidget *column = window->findChild<QWidget *>(name + u"Column"_s);
            QVERIFY(column);
            // Pictures of one fixed height are what let the titles below them line up across the
            // columns.
            QCOMPARE(column->findChild<QWidget *>(name)->height(), 200);
            auto *title = column->findChild<QLabel *>(u"title"_s);
            // Mapped to the window, since a position within its own column could not be compared
            // with that of another column.
            const int top = title->mapTo(window, QPoint()).y();
            if (!titleTop)
                titleTop = top;
            QVERIFY2(top == *titleTop, qPrintable(name));
            // Top to bottom, each part at its full height, none over the next.
            int bottom = 0;
            // Direct children only, as nested widgets have coordinates of their own parent. The
            // loop relies on the children being listed in the order in which they stand from top
            // to bottom.
            for (QWidget *part : column->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                const QRect area = part->geometry();
                // Wrapped text needs a height that depends on the width it was given; the size
                // hint alone could ask for too much or too little.
                const int needed = part->hasHeightForWidth() ? part->heightForWidth(area.width())
                                                             : part->sizeHint().height();
                QVERIFY2(area.height() >= needed, qPrintable(name + u' ' + part->objectName()));
                QVERIFY2(area.top() >= bottom, qPrintable(name + u' ' + part->objectName()));
                QVERIFY2(column->rect().contains(area), qPrintable(name + u' ' + part->objectName()));
                // QRect::bottom() is the last row inside the rectangle, so the next free row is
                // one further: a part at 0 with a height of 200 has its bottom at 199, and the
                // next may start at 200.
                bottom = area.bottom() + 1;
            }
        }
        auto *letsGo = window->findChild<QPushButton *>(u"letsGo"_s);
        QVERIFY(window->rect().contains(letsGo->geometry()));
        QVERIFY(letsGo->height() >= letsGo->sizeHint().height());
    }
};

TUNESTEAD_TEST(WelcomeWindowTest)
#include "welcome_window_test.moc"
