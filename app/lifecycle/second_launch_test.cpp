// Runs the built `tunestead` program several times, side by side, with private folders, no
// session bus and a private X display with a tray: each later launch hands its URL, or its wish
// for the window, to the first and ends.
#include "app/lifecycle/x_other_program.h"
#include "testing/application_instance.h"
#include "testing/private_x_display.h"
#include "testing/test_registry.h"

#include <QProcess>
#include <QTest>

using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int kStartTimeoutMs = 20000;

const QString kMainWindowTitle = u"Tunestead (BETA)"_s;

} // namespace

class SecondLaunchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSecondLaunchHandsItsURLToTheFirst()
    {
        // On a display of its own, so the test sees which windows the running instance shows.
        PrivateXDisplay display;
        const QString noDisplay = display.start();
        QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        instance.showWindowsOn(display.name());
        // A click action, so the forwarded link reaches the track store and is answered in the log.
        instance.writeSettings("[General]\nwidgetClickAction=lastfm\nhasSeenWelcomeWindow=true\n");

        // Once its socket exists it takes what later launches hand over.
        ApplicationProcess first;
        QVERIFY(instance.startListening(first, { u"--hidden"_s }, kStartTimeoutMs));
        // In the tray: without one the main window would open at the start.
        QTRY_VERIFY_WITH_TIMEOUT(display.hasTrayIconOf(first.processId()), kStartTimeoutMs);

        const QString trackID = u"6F1C2B4A-0D3E-4F5A-9B8C-7D6E5F4A3B2C"_s;
        QProcess second;
        instance.start(second, { u"tunestead-beta://widget/open?trackID="_s + trackID });
        QVERIFY(second.waitForFinished(kStartTimeoutMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second one never opened the database or started anything of its own.
        QVERIFY(!QString::fromUtf8(second.readAllStandardError()).contains(u"Starting PublishingService"));

        QTRY_VERIFY_WITH_TIMEOUT(first.readLog().contains(u"Track not found for ID: "_s + trackID), kStartTimeoutMs);
        QVERIFY(first.state() == QProcess::Running);

        // A launch with --hidden (the login item's) asks the running one for nothing.
        QProcess hidden;
        instance.start(hidden, { u"--hidden"_s });
        QVERIFY(hidden.waitForFinished(kStartTimeoutMs));
        QCOMPARE(hidden.exitCode(), 0);
        QVERIFY(!display.visibleWindowTitles(first.processId()).contains(kMainWindowTitle));

        // A launch without a URL, from the launcher: the running one shows its main window.
        QProcess third;
        instance.start(third, {});
        QVERIFY(third.waitForFinished(kStartTimeoutMs));
        QCOMPARE(third.exitCode(), 0);
        const QString reopened = u"Started again: showing the main window"_s;
        QTRY_VERIFY_WITH_TIMEOUT(first.readLog().contains(reopened), kStartTimeoutMs);
        // Each later launch was taken in turn: the hidden one, before, showed nothing.
        QCOMPARE(first.readLog().count(reopened), 1);
        // And shown it, on its display.
        QTRY_VERIFY_WITH_TIMEOUT(
            display.visibleWindowTitles(first.processId()).contains(kMainWindowTitle), kStartTimeoutMs);
        QVERIFY(first.state() == QProcess::Running);

        stopProcess(first);
    }

    // A later launch from an X11 desktop's launcher hands over the launch's startup-notification
    // id (DESKTOP_STARTUP_ID, which Qt takes out of the environment at its start): the running
    // instance's main window carries it, for the window manager to match to the launch and its
    // time, and the launch's startup sequence is ended.
    void aLaterLaunchsStartupIdReachesTheRunningInstance()
    {
        PrivateXDisplay display;
        const QString noDisplay = display.start();
        QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        instance.showWindowsOn(display.name());
        instance.writeSettings("[General]\nhasSeenWelcomeWindow=true\n");
        ApplicationProcess first;
        QVERIFY(instance.startListening(first, { u"--hidden"_s }, kStartTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(display.hasTrayIconOf(first.processId()), kStartTimeoutMs);
        OtherProgram launcher(display.name());
        QVERIFY(launcher.connected());

        const QByteArray startupId = "launcher-1234-host-tunestead-0_TIME" + QByteArray::number(launcher.serverTime());
        QProcess second;
        QProcessEnvironment environment = instance.environment();
        environment.remove(u"XDG_ACTIVATION_TOKEN"_s);
        environment.insert(u"DESKTOP_STARTUP_ID"_s, QString::fromLatin1(startupId));
        second.setProcessEnvironment(environment);
        second.start(instance.program(), {});
        QVERIFY(second.waitForFinished(kStartTimeoutMs));
        QCOMPARE(second.exitCode(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(
            display.visibleWindowTitles(first.processId()).contains(kMainWindowTitle), kStartTimeoutMs);
        const quint32 main = display.window(first.processId(), kMainWindowTitle).first;
        QVERIFY(main != 0);
        QTRY_COMPARE_WITH_TIMEOUT(launcher.startupIdOf(main), startupId, kStartTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(launcher.startupMessages().contains("remove: ID=" + startupId), kStartTimeoutMs);
        QVERIFY(first.state() == QProcess::Running);
        stopProcess(first);
    }
};

TUNESTEAD_TEST(SecondLaunchTest)
#include "second_launch_test.moc"
