#include "app/channels/channel_keychain.h"
#include "app/channels/listenbrainz/listen_brainz_client.h"
#include "app/channels/web_service/protocols/listen_brainz_error.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/listen_brainz_settings_page.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "app/ui/main_window/channel_detail_pane.h"
#include "app/ui/settings_window/workflow_names_client.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "basics/view_extensions/window_roles.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {


QCoro::Task<QStringList> noWorkflows()
{
    co_return QStringList();
}

/// The link of a text widget that has the keyboard's focus now; empty when none has.
QString focusedLink(const QWidget *widget)
{
    if (const auto *browser = qobject_cast<const QTextBrowser *>(widget))
        return browser->textCursor().selectedText();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->selectedText();
    return {};
}

/// One stop of the Tab key: a control, or one link of a text.
QString stopName(const QWidget *widget, const QString &link)
{
    return QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName() + u" at "_qs
        + QString::number(quintptr(widget), 16) + (link.isEmpty() ? QString() : u" link "_qs + link);
}

/// The Channels tab with the real settings pages, showing one instance, as the active window:
/// the keyboard's focus is the window's. The ListenBrainz token check answers on the test clock.
/// With `account`, the instance has a token and that account stored.
struct FocusFixture
{
    explicit FocusFixture(const ChannelInstance &shown, const QString &account = {})
    {
        ListenBrainzClient client = ListenBrainzClient::testValue();
        client.validateToken = [check = check](QString token, CancellationToken cancellation) {
            return ScriptedTokenCheck::run(check, QString(), std::move(token), std::move(cancellation));
        };
        scope.set<ListenBrainzClient>(client);
        scope.set<ChannelKeychainStore>(keychain);
        scope.set<ConnectionTestClock>(check->clock);
        scope.set<WorkflowNamesClient>({ .fetchWorkflowNames = [] { return noWorkflows(); } });
        scope.set<ChannelConfigurationStateKey>(&configuration);
        if (!account.isEmpty()) {
            const ChannelKeychain stored(shown.instanceID, keychain);
            waitForTask(stored.set(u"stored-token"_qs, u"userToken"_qs));
            waitForTask(stored.set(account, u"username"_qs));
        }
        memory->rows = { shown };
        tab = showPagesTab(memory, configuration, *defaults, *sharedKeys,
            {
                .isListening = [this] { return listening; },
                .start = [this] { listening = true; },
                .stop = [this] { listening = false; },
                .observe = {},
                .isAudioServerMissing = {},
                .observeAudioServer = {},
                .serviceProblem = {},
                .observeServiceProblem = {},
            });
        tab->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(tab.get()));
        settle();
        tab->store().send(ChannelsTabFeature::Select { shown.instanceID });
        settle();
    }

    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            waitForTask(waitUntilIdle());
        }
    }

    ChannelDetailPane *pane() const { return tab->detailPane(); }
    QWidget *focused() const { return QApplication::focusWidget(); }

    /// A key as the user presses it, to whatever has the focus.
    void press(Qt::Key key)
    {
        QWidget *target = focused();
        QVERIFY(target);
        QTest::keyClick(target, key);
        QCoreApplication::processEvents();
    }

    /// The focus is in the pane (the page or the introduction above it), and the next Space leaves
    /// listening as it was.
    void expectFocusInPane()
    {
        QWidget *now = focused();
        QVERIFY2(now && pane()->isAncestorOf(now),
            now ? qPrintable(QString::fromLatin1(now->metaObject()->className()) + u' ' + now->objectName())
                : "no focus");
        const bool before = listening;
        press(Qt::Key_Space);
        QCOMPARE(listening, before);
    }

    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    std::shared_ptr<ScriptedTokenCheck> check = std::make_shared<ScriptedTokenCheck>();
    ChannelConfigurationState configuration;
    std::unique_ptr<Settings> defaults = Settings::createInMemory();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    std::shared_ptr<MemoryRegistry> memory = std::make_shared<MemoryRegistry>();
    bool listening = false;
    DependencyScope scope;
    std::unique_ptr<ChannelsTab> tab;
};

} // namespace

/// The keyboard's focus in the Channels tab: a settings page keeps it. The sidebar's first control
/// is the listening switch, so focus that leaves the page for the window's next control turns the
/// user's next Space into switching listening on or off.
class PageFocusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The program's accessible interfaces, as its main installs them.
    void initTestCase() { installWindowRoles(); }
    void cleanupTestCase() { removeWindowRoles(); }
    void cleanup() { TestClock::drainPostedWork(); }

    // The save button disables itself while it checks the token: the focus stays where it was
    // pressed, comes back to the button when the token is refused, and goes on to the connected
    // account's controls when it is accepted.
    void aSavePressedFromTheKeyboardKeepsTheFocusInThePage_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("refused") << false;
        QTest::newRow("accepted") << true;
    }

    void aSavePressedFromTheKeyboardKeepsTheFocusInThePage()
    {
        QFETCH(bool, accepted);
        FocusFixture f(MemoryRegistry::instance(u"listenbrainz"_qs, ChannelType::listenbrainz, u"ListenBrainz"_qs, true));
        f.check->delay = 1s;
        if (!accepted)
            f.check->answer = [](const QString &) -> QString { throw ListenBrainzError::invalidToken(); };
        auto *page = qobject_cast<ListenBrainzSettingsPage *>(f.pane()->page());
        QVERIFY(page);
        TokenAuthorizationView *view = page->authorization();
        view->tokenField()->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(view->tokenField(), u"secret-token"_qs);
        f.press(Qt::Key_Tab);
        QCOMPARE(f.focused(), view->saveButton()->button());

        f.press(Qt::Key_Space);
        QVERIFY(view->saveButton()->isRunning());
        QCOMPARE(f.check->tokens, QStringList { u"secret-token"_qs });
        f.expectFocusInPane();

        f.check->clock->advance(1s);
        f.settle();
        QVERIFY(!view->saveButton()->isRunning());
        if (accepted) {
            QVERIFY(view->connected()->isVisible());
            QVERIFY2(view->connected()->isAncestorOf(f.focused()), qPrintable(f.focused()->objectName()));
        } else {
            QVERIFY(view->saveError()->isVisible());
            QCOMPARE(f.focused(), view->saveButton()->button());
        }
    }

    // A disconnect pressed from the keyboard shows the token's entry again, and the focus goes to
    // its field rather than round to the top of the pane.
    void aDisconnectPressedFromTheKeyboardLeavesTheFocusOnTheTokenField()
    {
        FocusFixture f(
            MemoryRegistry::instance(u"listenbrainz"_qs, ChannelType::listenbrainz, u"ListenBrainz"_qs, true), u"alice"_qs);
        auto *page = qobject_cast<ListenBrainzSettingsPage *>(f.pane()->page());
        QVERIFY(page);
        TokenAuthorizationView *view = page->authorization();
        QVERIFY(view->connected()->isVisible());
        view->disconnectButton()->button()->setFocus(Qt::TabFocusReason);
        f.press(Qt::Key_Space);
        f.settle();
        QVERIFY(view->entry()->isVisible());
        QCOMPARE(f.focused(), view->tokenField());
        f.expectFocusInPane();
    }

    // Leaving a field with Tab goes to the page's next control, also one that the field's commit
    // shows only as the field lets go; past the page's last control the focus leaves the pane for
    // the window's next control, the sidebar's first.
    void aFieldLeftWithTabHandsTheFocusOnWithinThePage_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("next");
        QTest::newRow("Maloja's address shows its key's field")
            << ChannelType::maloja << u"baseURL"_qs << u"https://maloja.example"_qs << u"apiKeyField"_qs;
        QTest::newRow("a server's address shows its token's field")
            << ChannelType::lbCompatible << u"baseURL"_qs << u"https://music.example"_qs << u"tokenField"_qs;
        QTest::newRow("an empty token field, its save button disabled")
            << ChannelType::listenbrainz << u"tokenField"_qs << QString() << u"masterSwitch"_qs;
        QTest::newRow("Last.fm's shared secret, the page's last control")
            << ChannelType::lastfm << u"sharedSecret"_qs << u"secret"_qs << u"masterSwitch"_qs;
    }

    void aFieldLeftWithTabHandsTheFocusOnWithinThePage()
    {
        QFETCH(ChannelType, type);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, next);
        FocusFixture f(MemoryRegistry::instance(rawValue(type), type, u"My channel"_qs, true));
        auto *edit = f.pane()->findChild<QLineEdit *>(field);
        QVERIFY(edit && edit->isVisible());
        edit->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(edit, typed);
        f.press(Qt::Key_Tab);
        QVERIFY(f.focused());
        QCOMPARE(f.focused()->objectName(), next);
    }

    // A control that goes away while it has the focus hands it to the pane's next control, never
    // out to the listening switch that the next Space would flip.
    void aControlHiddenWithTheFocusLeavesItInThePane()
    {
        FocusFixture f(MemoryRegistry::instance(u"lastfm"_qs, ChannelType::lastfm, u"Last.fm"_qs, true));
        auto *edit = f.pane()->findChild<QLineEdit *>(u"sharedSecret"_qs);
        QVERIFY(edit && edit->isVisible());
        edit->setFocus(Qt::TabFocusReason);
        edit->hide();
        f.expectFocusInPane();
    }

    // The whole tab with a page of each type, by the keyboard alone and as a screen reader reads
    // it: Tab goes once round every control and every link, out of the pane and back to the start,
    // and each control is named as it is shown.
    void theTabKeyGoesOnceRoundTheWholeTab_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<TextMap>("config");
        for (const ChannelType type : { ChannelType::lastfm, ChannelType::listenbrainz, ChannelType::lbCompatible,
                 ChannelType::appleMusic, ChannelType::deezer, ChannelType::files, ChannelType::shortcuts,
                 ChannelType::activitypub, ChannelType::rocksky, ChannelType::customRocksky, ChannelType::bluesky,
                 ChannelType::maloja, ChannelType::spotify })
            QTest::newRow(qPrintable(rawValue(type))) << type << TextMap {};
        QTest::newRow("lbCompatible with its server") << ChannelType::lbCompatible
                                                      << TextMap { { u"baseURL"_qs, u"https://music.example"_qs } };
        QTest::newRow("listenbrainz signed in") << ChannelType::listenbrainz << TextMap { { u"signedIn"_qs, u"tester"_qs } };
    }

    void theTabKeyGoesOnceRoundTheWholeTab()
    {
        QFETCH(ChannelType, type);
        QFETCH(TextMap, config);
        ChannelInstance shown = MemoryRegistry::instance(rawValue(type), type, displayName(type), true);
        const QString account = config.take(u"signedIn"_qs);
        shown.config = config;
        FocusFixture f(shown, account);
        QVERIFY(f.pane()->page());
        if (!account.isEmpty()) {
            QTRY_VERIFY(f.pane()->findChild<QLabel *>(u"account"_qs)->isVisible());
            // The check mark before "Connected as" is drawn, not spoken.
            auto *page = qobject_cast<ListenBrainzSettingsPage *>(f.pane()->page());
            QVERIFY(page);
            QCOMPARE(page->authorization()->connectedLabel()->accessibleName(), u"Connected as"_qs);
        }
        // The tab stands alone here; in the program the window around it reads as a window.
        QStringList problems = accessibilityProblems(f.tab.get());
        problems.removeIf([](const QString &problem) { return problem.contains(u"not as a window or dialog"_qs); });
        QVERIFY2(problems.isEmpty(), problemReport(u"screen reader"_qs, problems).constData());
        QWidget *inPage = f.pane()->page()->findChild<QCheckBox *>(u"enableToggle"_qs);
        QVERIFY(inPage);
        for (QWidget *start : { static_cast<QWidget *>(f.tab->masterSwitch()), inPage }) {
            const QStringList walk = keyboardWalkProblems(f.tab.get(), start);
            QVERIFY2(walk.isEmpty(), problemReport(u"keyboard walk"_qs, walk).constData());
        }

        // Shift+Tab makes the same round backwards, each stop once.
        const qsizetype round = tabStops(f.tab.get(), f.tab->masterSwitch()).size();
        f.tab->masterSwitch()->setFocus(Qt::BacktabFocusReason);
        QStringList back { stopName(f.tab->masterSwitch(), {}) };
        while (back.size() <= round) {
            f.press(Qt::Key_Backtab);
            QWidget *now = f.focused();
            QVERIFY(now);
            const QString stop = stopName(now, focusedLink(now));
            if (stop == back.first())
                break;
            QVERIFY2(!back.contains(stop), qPrintable(stop + u" again after "_qs + back.join(u", ")));
            back << stop;
        }
        QCOMPARE(back.size(), round);
    }

    // Return in a key's field presses the default button of its section, as in a dialog; in a
    // field of another section it presses nothing.
    void returnInAFieldPressesItsSectionsDefaultButton_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<TextMap>("config");
        QTest::addColumn<QStringList>("filled");
        QTest::addColumn<QString>("button");
        const TextMap server { { u"baseURL"_qs, u"https://music.example"_qs } };
        QTest::newRow("ListenBrainz's user token") << ChannelType::listenbrainz << TextMap {}
                                                   << QStringList { u"tokenField"_qs } << u"saveButton"_qs;
        QTest::newRow("a server's user token")
            << ChannelType::lbCompatible << server << QStringList { u"tokenField"_qs } << u"saveButton"_qs;
        QTest::newRow("Maloja's API key")
            << ChannelType::maloja << server << QStringList { u"apiKeyField"_qs } << u"saveButton"_qs;
        QTest::newRow("Last.fm's shared secret") << ChannelType::lastfm << TextMap {}
                                                 << QStringList { u"apiKey"_qs, u"sharedSecret"_qs }
                                                 << u"saveAPIAccount"_qs;
        QTest::newRow("Spotify's client secret") << ChannelType::spotify << TextMap {}
                                                 << QStringList { u"clientID"_qs, u"clientSecret"_qs } << u"verify"_qs;
        QTest::newRow("Maloja's address, no key section's button")
            << ChannelType::maloja << server << QStringList { u"apiKeyField"_qs, u"baseURL"_qs } << QString();
    }

    void returnInAFieldPressesItsSectionsDefaultButton()
    {
        QFETCH(ChannelType, type);
        QFETCH(TextMap, config);
        QFETCH(QStringList, filled);
        QFETCH(QString, button);
        ChannelInstance shown = MemoryRegistry::instance(rawValue(type), type, displayName(type), true);
        shown.config = config;
        FocusFixture f(shown);
        QStringList pressed;
        for (AsyncButton *async : f.pane()->findChildren<AsyncButton *>()) {
            async->setAction([&pressed, name = async->objectName()]() -> QCoro::Task<void> {
                pressed << name;
                co_return;
            });
        }
        QLineEdit *last = nullptr;
        for (const QString &name : filled) {
            last = f.pane()->findChild<QLineEdit *>(name);
            QVERIFY2(last && last->isVisible(), qPrintable(name));
            last->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(last, u"typed-value"_qs);
        }
        // As a user goes: on to the button, and back to the field (a button that took the focus
        // and lost it is still the one Return presses).
        if (auto *target = button.isEmpty() ? nullptr : f.pane()->findChild<AsyncButton *>(button)) {
            target->button()->setFocus(Qt::TabFocusReason);
            QCOMPARE(f.focused(), target->button());
            last->setFocus(Qt::BacktabFocusReason);
        }
        f.press(Qt::Key_Return);
        f.settle();
        QCOMPARE(pressed, button.isEmpty() ? QStringList() : QStringList { button });
    }

    // For people to look at: where the keyboard's focus shows, on the switch while it is off and on
    // a link of the ListenBrainz page's introduction.
    void screenshotsOfTheKeyboardsFocus()
    {
        FocusFixture f(MemoryRegistry::instance(u"listenbrainz"_qs, ChannelType::listenbrainz, u"ListenBrainz"_qs, true));
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        // Reached with the keyboard, as the style shows focus only after a key moved it.
        f.tab->sidebar()->setFocus(Qt::MouseFocusReason);
        f.press(Qt::Key_Backtab);
        f.settle();
        QCOMPARE(f.focused(), f.tab->masterSwitch());
        QVERIFY(f.tab->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/main_window_focus_on_switch.png")));
        auto *page = qobject_cast<ListenBrainzSettingsPage *>(f.pane()->page());
        QVERIFY(page);
        page->authorization()->tokenField()->setFocus(Qt::TabFocusReason);
        f.press(Qt::Key_Backtab);
        f.settle();
        QCOMPARE(focusedLink(f.focused()), u"ListenBrainz settings page"_qs);
        QVERIFY(f.tab->grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/main_window_focus_on_link.png")));
    }
};

TUNESTEAD_TEST(PageFocusTest)
#include "page_focus_test.moc"
