/*
 * Drives a MainWindowOpener whose effects on the desktop are replaced by lambdas, so a case can
 * see which window was opened, in what order, with which activation token, and how often the
 * application was activated. The opener is built anew for each case on in-memory settings and a
 * test clock, and its delays run on that clock, so they are checked to the millisecond without
 * waiting. A case installs its own hooks first, then calls show() or showSettings(), then advances
 * the clock. Log output is compared word for word in two captures, the system log and the
 * diagnostics log.
 */
#include "app/ui/main_window/main_window_opener.h"
#include "app/ui/window_visibility.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/diagnosing/diagnostics_log_capture.h"
#include "kit/settings/settings.h"
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"

#include <QWidget>
#include <QTest>

using namespace std::chrono_literals;
using namespace tunestead;

namespace {

// Joined to the suffix as adjacent literals, so the macro has to expand to a string literal.
const QByteArray kOpenerCategory = TUNESTEAD_BUNDLE_ID ".MainWindowOpener";

} // namespace

class MainWindowOpenerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Settings> m_keys;
    std::shared_ptr<TestClock> m_clock;
    // Built on *m_keys, so it is declared after it and goes before it.
    std::unique_ptr<MainWindowOpener> m_opener;
    // Counts calls of the hook that init() installs; a case that installs its own
    // activateApplication leaves this at 0.
    int m_activations = 0;

private Q_SLOTS:
    void initTestCase() { testing::DiagnosticsLogCapture::setUp(); }

    void init()
    {
        m_keys = Settings::createInMemory();
        m_clock = std::make_shared<TestClock>();
        m_opener = std::make_unique<MainWindowOpener>(*m_keys, m_clock);
        m_activations = 0;
        m_opener->activateApplication = [this](QWidget *) { ++m_activations; };
        // Both hooks start out empty; the token case installs its own.
        m_opener->desktop.ownActivationToken = {};
        m_opener->desktop.takeStartupId = {};
        // The environment belongs to the whole process: a token inherited from the shell would
        // turn up in the samples of the token case, where one row expects none.
        qunsetenv("XDG_ACTIVATION_TOKEN");
        // The icon's state is shared by the process and outlives the opener. Hidden here, it can
        // only be visible later because the case made it so.
        DockIcon::hide();
    }

    void cleanup()
    {
        // Ends whatever still sleeps on the clock while the opener exists, so no wait runs on into
        // the next case.
        m_clock->run();
        m_opener.reset();
    }

    void showUsesTheCapturedActionAfterTheDockIcon()
    {
        QStringList opened;
        bool dockShownFirst = false;
        m_opener->openWindow = [&](const QString &identifier) {
            // Sampled inside the hook: read after show(), it would be true in either order.
            dockShownFirst = DockIcon::isVisible();
            opened << identifier;
        };
        m_opener->show();
        QCOMPARE(opened, QStringList { u"main"_qs });
        QVERIFY(dockShownFirst);
        QCOMPARE(m_activations, 1);
    }

    void showFallsBackToTheWindowByTitle()
    {
        // Two decoys around the one match: sliver has the right title but is one pixel wide, other
        // lacks the "(BETA)". With no openWindow hook set, show() has to find main by title and
        // size.
        QWidget sliver;
        sliver.setWindowTitle(u"Tunestead (BETA)"_qs);
        sliver.setFixedWidth(1);
        QWidget other;
        other.setWindowTitle(u"Tunestead"_qs);
        QWidget main;
        main.setWindowTitle(u"Tunestead (BETA)"_qs);
        main.resize(650, 600);
        m_opener->show();
        QVERIFY(main.isVisible());
        QVERIFY(!sliver.isVisible());
        QVERIFY(!other.isVisible());
        QVERIFY(DockIcon::isVisible());
        QCOMPARE(m_activations, 1);
    }

    void showWithoutAnyWindowLogsAndStillActivates()
    {
        testing::SystemLogCapture systemLog(kOpenerCategory);
        testing::DiagnosticsLogCapture diagnostics(u"main_window_opener.cpp"_qs);
        m_opener->show();
        // The same message reaches both logs in different dress: "error: " before it in the system
        // log, a yellow circle in the diagnostics log.
        QCOMPARE(systemLog.texts(),
            QStringList { u"error: Cannot open main window \u2014 no openWindow action and no matching window found"_qs });
        QCOMPARE(diagnostics.messages(),
            QStringList {
                u"\U0001F7E1 Cannot open main window \u2014 no openWindow action and no matching window found"_qs });
        QCOMPARE(m_activations, 1);
    }

    void showSettingsUsesTheCapturedAction()
    {
        int opened = 0;
        m_opener->openSettings = [&] { ++opened; };
        m_opener->showSettings();
        QCOMPARE(opened, 1);
        QCOMPARE(m_activations, 1);
        QVERIFY(DockIcon::isVisible());
        // With the action at hand no retry may be left sleeping, or Settings would open a second
        // time.
        QCOMPARE(m_clock->sleeperCount(), 0);
    }

    void showSettingsRetriesOnceAfterHalfASecond()
    {
        testing::SystemLogCapture systemLog(kOpenerCategory);
        m_opener->showSettings();
        QCOMPARE(systemLog.texts(), QStringList { u"info: openSettings not yet captured \u2014 retrying after delay"_qs });
        int opened = 0;
        m_clock->advance(200ms);
        // The action arrives in mid-wait, so it must be looked up again when the wait ends. 200 +
        // 299 ms is 499, still nothing; one more makes 500 and opens Settings once.
        m_opener->openSettings = [&] { ++opened; };
        m_clock->advance(299ms);
        QCOMPARE(opened, 0);
        m_clock->advance(1ms);
        QCOMPARE(opened, 1);
        QCOMPARE(m_activations, 1);
        QVERIFY(DockIcon::isVisible());
    }

    void showSettingsGivesUpAndFollowsTheVisibleWindows_data()
    {
        QTest::addColumn<bool>("mainWindowVisible");
        QTest::newRow("no window") << false;
        QTest::newRow("main window open") << true;
    }

    void showSettingsGivesUpAndFollowsTheVisibleWindows()
    {
        QFETCH(bool, mainWindowVisible);
        // Only the stored flag is set, no window is shown: the flag alone decides whether the Dock
        // icon stays once the opener gives up.
        m_keys->setValue(WindowVisibility::isMainWindowVisibleKey(), mainWindowVisible);
        testing::SystemLogCapture systemLog(kOpenerCategory);
        testing::DiagnosticsLogCapture diagnostics(u"main_window_opener.cpp"_qs);
        m_opener->showSettings();
        QVERIFY(DockIcon::isVisible());
        m_clock->advance(500ms);
        QCOMPARE(systemLog.texts(),
            (QStringList { u"info: openSettings not yet captured \u2014 retrying after delay"_qs,
                u"error: Cannot open Settings \u2014 openSettings action not captured"_qs }));
        QCOMPARE(diagnostics.messages(),
            (QStringList { u"openSettings not yet captured \u2014 retrying after delay"_qs,
                u"\U0001F7E1 Cannot open Settings \u2014 openSettings action not captured"_qs }));
        QCOMPARE(DockIcon::isVisible(), mainWindowVisible);
        QCOMPARE(m_activations, 0);
        QCOMPARE(m_clock->sleeperCount(), 0); // exactly one retry
    }

    // On Wayland the token a later launch handed over is where Qt's Wayland plugin reads it while
    // the window comes up, and only then; X11 takes no token.
    // A later launch's or a panel's token brings the window up: under Wayland in
    // XDG_ACTIVATION_TOKEN, where Qt reads it (none handed over, one the program asked the
    // compositor for: waybar hands none); under X11 as the launch's startup-notification id.
    void showBringsTheWindowUpWithTheHandedOverToken_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("ownToken");
        // What XDG_ACTIVATION_TOKEN must hold both when the window opens and when the application
        // is activated. The x11 rows offer "own-8" too, and it must not be taken.
        QTest::addColumn<QByteArray>("whileOpening");
        QTest::addColumn<QByteArray>("startupId");
        QTest::newRow("wayland with a token")
            << u"wayland"_qs << u"launch-token-7"_qs << QByteArray("own-8") << QByteArray("launch-token-7") << QByteArray();
        QTest::newRow("wayland without a token: the program's own")
            << u"wayland"_qs << QString() << QByteArray("own-8") << QByteArray("own-8") << QByteArray();
        QTest::newRow("wayland, and the compositor gives none")
            << u"wayland"_qs << QString() << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("x11: the launch's startup id")
            << u"xcb"_qs << u"gnome-shell/Tunestead/3-0-host_TIME42"_qs << QByteArray("own-8") << QByteArray()
            << QByteArray("gnome-shell/Tunestead/3-0-host_TIME42");
        QTest::newRow("x11 without a token") << u"xcb"_qs << QString() << QByteArray("own-8") << QByteArray()
                                             << QByteArray();
    }

    void showBringsTheWindowUpWithTheHandedOverToken()
    {
        QFETCH(QString, platform);
        QFETCH(QString, token);
        QFETCH(QByteArray, ownToken);
        QFETCH(QByteArray, whileOpening);
        QFETCH(QByteArray, startupId);
        QWidget main;
        main.setWindowTitle(MainWindowOpener::mainWindowTitle());
        main.resize(650, 600);
        m_opener->desktop.platformName = [platform] { return platform; };
        // Active at once, so the wait that show() starts ends without a call for attention.
        m_opener->desktop.isActive = [](const QWidget *) { return true; };
        m_opener->desktop.askForAttention = [](QWidget *) { QFAIL("an active window needs no attention"); };
        int ownAsked = 0;
        m_opener->desktop.ownActivationToken = [&ownAsked, ownToken] {
            ++ownAsked;
            return ownToken;
        };
        QList<std::pair<QWidget *, QByteArray>> takenUp;
        m_opener->desktop.takeStartupId = [&takenUp](QWidget *window, const QByteArray &id) { takenUp << std::pair(window, id); };
        QByteArrayList seen;
        m_opener->openWindow = [&seen, &main](const QString &) {
            main.show();
            seen << qgetenv("XDG_ACTIVATION_TOKEN");
        };
        m_opener->activateApplication = [&seen](QWidget *) { seen << qgetenv("XDG_ACTIVATION_TOKEN"); };
        m_opener->setActivationToken(token);
        m_opener->show();
        // One sample from openWindow and one from activateApplication: the token has to stay set
        // through both and be gone when show() returns.
        QCOMPARE(seen, (QByteArrayList { whileOpening, whileOpening }));
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
        // The program asks for a token of its own only when none came, on Wayland.
        QCOMPARE(ownAsked, platform == u"wayland"_qs && token.isEmpty() ? 1 : 0);
        using TakenUp = QList<std::pair<QWidget *, QByteArray>>;
        const TakenUp expected = startupId.isEmpty() ? TakenUp {} : TakenUp { { &main, startupId } };
        QCOMPARE(takenUp, expected);
        // The handed-over token served that one showing.
        seen.clear();
        takenUp.clear();
        m_opener->setActivationToken({});
        m_opener->show();
        QCOMPARE(seen.size(), 2);
        // The guard is for rows without a token: there toLatin1() gives an empty array, which an
        // empty sample would equal although nothing was reused.
        QVERIFY(token.isEmpty() || !seen.contains(token.toLatin1()));
        QVERIFY(takenUp.isEmpty());
        // Runs the wait out here, while main and the locals that the hooks refer to still exist;
        // cleanup() would come too late for them.
        m_clock->advance(MainWindowOpener::attentionDelay);
    }

    // Without a token (the tray's "Show window") or with one the compositor refused, the window
    // is not given the focus: the panel is asked to mark it instead.
    void showAsksForAttentionWhenTheWindowDoesNotGetTheFocus_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("getsFocus");
        QTest::addColumn<bool>("asksForAttention");
        QTest::newRow("wayland, not active") << u"wayland"_qs << false << true;
        QTest::newRow("wayland, active") << u"wayland"_qs << true << false;
        QTest::newRow("x11 as before") << u"xcb"_qs << false << false;
    }

    void showAsksForAttentionWhenTheWindowDoesNotGetTheFocus()
    {
        QFETCH(QString, platform);
        QFETCH(bool, getsFocus);
        QFETCH(bool, asksForAttention);
        QWidget main;
        main.setWindowTitle(MainWindowOpener::mainWindowTitle());
        main.resize(650, 600);
        m_opener->desktop.platformName = [platform] { return platform; };
        m_opener->desktop.isActive = [&getsFocus](const QWidget *) { return getsFocus; };
        QList<QWidget *> marked;
        m_opener->desktop.askForAttention = [&marked](QWidget *window) { marked << window; };
        m_opener->openWindow = [&main](const QString &) { main.show(); };
        m_opener->show();
        // The compositor answers in its own time: nothing is asked before the wait is over.
        m_clock->advance(MainWindowOpener::attentionDelay - 1ms);
        // Together with the next step this pins the wait from both sides: nothing at
        // attentionDelay less 1 ms, the mark at attentionDelay exactly.
        QVERIFY(marked.isEmpty());
        m_clock->advance(1ms);
        QCOMPARE(marked, asksForAttention ? QList<QWidget *> { &main } : QList<QWidget *> {});
    }

    void sharedIsOneOpenerUntilReplaced()
    {
        MainWindowOpener &first = MainWindowOpener::shared();
        QCOMPARE(&MainWindowOpener::shared(), &first);
        auto replacement = std::make_shared<MainWindowOpener>(*m_keys, m_clock);
        MainWindowOpener::setShared(replacement);
        QCOMPARE(&MainWindowOpener::shared(), replacement.get());
        // The shared opener is held by the class, and the replacement uses this case's settings,
        // so it must not stay behind.
        MainWindowOpener::setShared(nullptr);
    }
};

// A class with Q_OBJECT in a .cpp needs its moc output included below.
TUNESTEAD_TEST(MainWindowOpenerTest)
#include "main_window_opener_test.moc"
