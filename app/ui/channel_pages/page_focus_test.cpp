#include "app/channels/channel_keychain.h"
#include "app/channels/listenbrainz/listen_brainz_client.h"
#include "app/channels/web_service/protocols/listen_brainz_error.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/listen_brainz_settings_page.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "app/ui/main_window/channel_detail_pane.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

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
    // shows only as the field lets go; past the page's last control the focus goes round the pane.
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
            << ChannelType::listenbrainz << u"tokenField"_qs << QString() << QString();
        QTest::newRow("Last.fm's shared secret, the page's last control")
            << ChannelType::lastfm << u"sharedSecret"_qs << u"secret"_qs << QString();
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
        if (!next.isEmpty())
            QCOMPARE(f.focused()->objectName(), next);
        f.expectFocusInPane();
    }
};

TUNESTEAD_TEST(PageFocusTest)
#include "page_focus_test.moc"
