// Runs the built `tunestead` program on a private X display and a private session bus, neither
// with a tray at first, as at a login where the program starts before the panel: the icon
// comes once the panel does, and from then on closing its windows keeps the program running.
#include "platform/tray/fake_status_notifier_watcher.h"
#include "testing/application_instance.h"
#include "testing/private_session_bus.h"
#include "testing/private_x_display.h"
#include "testing/test_registry.h"

#include <QProcess>
#include <QTest>

using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int kStartTimeoutMs = 20000;

const QString kMainWindowTitle = u"Tunestead (BETA)"_s;
const QString kSettingsWindowTitle = u"Settings"_s;

} // namespace

class TrayComesLaterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theIconComesWithThePanel_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::newRow("a StatusNotifierWatcher registers") << u"watcher"_s;
        QTest::newRow("an X11 tray manager starts") << u"xembed"_s;
        QTest::newRow("no panel comes") << QString();
    }

    void theIconComesWithThePanel()
    {
        QFETCH(QString, panel);
        PrivateXDisplay display;
        const QString noDisplay = display.start(PrivateXDisplay::Tray::later);
        QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
        PrivateSessionBus bus;
        const QString noBus = bus.start();
        QVERIFY2(noBus.isEmpty(), qPrintable(noBus));
        FakeStatusNotifierWatcher watcher(bus.address());
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        instance.showWindowsOn(display.name());
        instance.useSessionBus(bus.address());
        instance.writeSettings("[General]\nhasSeenWelcomeWindow=true\n");

        ApplicationProcess program;
        QVERIFY(instance.startListening(program, {}, kStartTimeoutMs));
        // No tray: the main window is the way in; the settings window follows, asking for the
        // microphone the test machine lacks.
        QTRY_VERIFY_WITH_TIMEOUT(
            display.visibleWindowTitles(program.processId()).contains(kMainWindowTitle), kStartTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            display.visibleWindowTitles(program.processId()).contains(kSettingsWindowTitle), kStartTimeoutMs);

        if (panel == u"watcher") {
            QVERIFY(watcher.start());
            QTRY_COMPARE_WITH_TIMEOUT(watcher.items.size(), 1, kStartTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(watcher.layout().children.size() > 3, kStartTimeoutMs);
            QVERIFY(!display.hasTrayIconOf(program.processId()));
        } else if (panel == u"xembed") {
            display.claimSystemTray();
            QTRY_VERIFY_WITH_TIMEOUT(display.hasTrayIconOf(program.processId()), kStartTimeoutMs);
        }

        for (const QString &title : { kSettingsWindowTitle, kMainWindowTitle })
            QVERIFY(display.closeWindow(program.processId(), title));
        QTRY_VERIFY_WITH_TIMEOUT(display.visibleWindowTitles(program.processId()).isEmpty(), kStartTimeoutMs);
        if (panel.isEmpty()) {
            // Without a tray, closing the last window is the way out. The wait above runs the event
            // loop, so the exit may already have been seen: waitForFinished() is false then.
            QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, kStartTimeoutMs);
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            // What it printed says why (in the sanitizer build, a sanitizer's report).
            QVERIFY2(program.exitCode() == 0,
                qPrintable(u"The program ended with status %1: %2"_s.arg(program.exitCode()).arg(program.readLog())));
        } else {
            // Longer than a quit takes, publishing's grace included.
            QVERIFY(!program.waitForFinished(5000));
            QVERIFY(program.state() == QProcess::Running);
        }
        QVERIFY2(!program.readLog().contains(u"systemTrayWindowChanged"_s), qPrintable(program.readLog()));
        stopProcess(program);
    }
};

TUNESTEAD_TEST(TrayComesLaterTest)
#include "tray_comes_later_test.moc"
#include "platform/tray/moc_fake_status_notifier_watcher.cpp"
