// Runs the built `tunestead` program several times, side by side, with private folders, no
// session bus and a private X display with a tray: each later launch hands its URL, or its wish
// for the window, to the first and ends.
#include "testing/x_other_program.h"
#include "platform/notifications/fake_notification_server.h"
#include "platform/tray/fake_status_notifier_watcher.h"
#include "testing/application_instance.h"
#include "testing/private_session_bus.h"
#include "testing/private_x_display.h"
#include "testing/test_registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int kStartTimeoutMs = 20000;

const QString kMainWindowTitle = u"Tunestead (BETA)"_s;

mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : mode_t(0);
}

/// Each folder and file in `folder` (itself included) whose mode lets anyone but the user in,
/// with that mode.
QStringList openToOthers(const QString &folder)
{
    QStringList open;
    const auto check = [&open](const QString &path) {
        const mode_t mode = modeOf(path);
        if ((S_ISDIR(mode) || S_ISREG(mode)) && (mode & 077) != 0)
            open << u"%1 %2"_s.arg(mode & 0777, 3, 8, QLatin1Char('0')).arg(path);
    };
    check(folder);
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (entries.hasNext())
        check(entries.next());
    return open;
}

/// Opens every folder and file in `folder` to others, as an earlier version made them.
void openAsAnEarlierVersionMadeThem(const QString &folder)
{
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    QStringList paths { folder };
    while (entries.hasNext())
        paths << entries.next();
    for (const QString &path : paths) {
        const mode_t mode = modeOf(path);
        if (S_ISDIR(mode))
            ::chmod(QFile::encodeName(path).constData(), 0755);
        else if (S_ISREG(mode))
            ::chmod(QFile::encodeName(path).constData(), 0644);
    }
}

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

    // A launch that cannot reach the running instance (here: another runtime folder, as with a
    // socket gone or dead) does not start a second one on the same database: it says why, on
    // stderr and in a desktop notification for a user who clicked a launcher, and ends with a
    // failure. With no notification server, stderr alone says it.
    void aLaunchThatCannotReachTheRunningOneSaysWhyAndEnds_data()
    {
        QTest::addColumn<bool>("withNotificationServer");
        QTest::newRow("with a notification server") << true;
        QTest::newRow("without one") << false;
    }
    void aLaunchThatCannotReachTheRunningOneSaysWhyAndEnds()
    {
        QFETCH(bool, withNotificationServer);
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        instance.writeSettings("[General]\nhasSeenWelcomeWindow=true\n");
        ApplicationProcess first;
        QVERIFY(instance.startListening(first, { u"--hidden"_s }, kStartTimeoutMs));

        PrivateSessionBus bus;
        const QString noBus = bus.start();
        QVERIFY2(noBus.isEmpty(), qPrintable(noBus));
        std::optional<FakeNotificationServer> notifications;
        if (withNotificationServer) {
            notifications.emplace(QStringList { u"body"_s }, bus.address());
            QVERIFY(notifications->start());
        }

        QTemporaryDir otherRuntime;
        instance.useSessionBus(bus.address());
        QProcessEnvironment environment = instance.environment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, otherRuntime.path());
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(instance.program(), {});
        // Not waitForFinished: the notification server here answers from this event loop.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, kStartTimeoutMs);
        const QString said = QString::fromUtf8(second.readAllStandardError());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // A sanitizer's report ends the process with 1 as well, the refused launch's own status.
        QVERIFY2(!said.contains(u"ERROR: AddressSanitizer"_s) && !said.contains(u"runtime error:"_s), qPrintable(said));
        QCOMPARE(second.exitCode(), 1);
        const QString why = u"an instance is already running (process %1)"_s.arg(first.processId());
        QVERIFY2(said.contains(u"Tunestead did not start: "_s + why), qPrintable(said));
        QVERIFY(!said.contains(u"Starting PublishingService"));
        if (notifications) {
            QCOMPARE(notifications->received.size(), 1);
            const FakeNotificationServer::Received &shown = notifications->received.first();
            QCOMPARE(shown.summary, u"Tunestead did not start"_s);
            QVERIFY2(shown.body.startsWith(why.left(1).toUpper() + why.mid(1)), qPrintable(shown.body));
            // Nothing to open: the notification only says why.
            QCOMPARE(shown.actions, QStringList());
        }
        QVERIFY(first.state() == QProcess::Running);
        stopProcess(first);
    }

    // A first launch that gets no socket (no $XDG_RUNTIME_DIR, and Qt's fallback folder another
    // user's) still runs, and says so where the user sees it: the folder, its owner, what to do.
    void aFirstLaunchWithoutASocketSaysItWhereTheUserSeesIt()
    {
        if (::geteuid() != 0)
            QSKIP("Giving a folder to another user needs root");
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        instance.writeSettings("[General]\nhasSeenWelcomeWindow=true\n");
        PrivateSessionBus bus;
        const QString noBus = bus.start();
        QVERIFY2(noBus.isEmpty(), qPrintable(noBus));
        FakeNotificationServer notifications(QStringList { u"body"_s }, bus.address());
        QVERIFY(notifications.start());
        FakeStatusNotifierWatcher watcher(bus.address());
        QVERIFY(watcher.start());
        instance.useSessionBus(bus.address());

        QTemporaryDir temporary;
        const QString fallback = temporary.filePath(u"runtime-root"_s);
        QVERIFY(::mkdir(QFile::encodeName(fallback).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 0777) == 0);
        QVERIFY(::chown(QFile::encodeName(fallback).constData(), 65534, 65534) == 0);
        QProcessEnvironment environment = instance.environment();
        environment.remove(u"XDG_RUNTIME_DIR"_s);
        environment.insert(u"TMPDIR"_s, temporary.path());
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(instance.program(), { u"--hidden"_s });
        const auto told = [&notifications]() -> const FakeNotificationServer::Received * {
            for (const FakeNotificationServer::Received &shown : std::as_const(notifications.received))
                if (shown.summary == u"Later launches cannot reach Tunestead")
                    return &shown;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(told() != nullptr || first.state() == QProcess::NotRunning, kStartTimeoutMs);
        const QString said = QString::fromUtf8(first.readAllStandardError());
        QVERIFY2(told() != nullptr, qPrintable(said));
        const QString body = told()->body;
        QVERIFY2(body.contains(fallback) && body.contains(u"nobody"_s) && body.contains(u"0777"_s)
                && body.contains(u"XDG_RUNTIME_DIR"_s),
            qPrintable(body));
        // And it stays said while the program runs: the tray menu's first line, not to be chosen.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.items.size(), 1, kStartTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.layout().children.size() > 3, kStartTimeoutMs);
        const tunestead::DBusMenuLayout menu = watcher.layout();
        const QVariantMap line = menu.children.constFirst().properties;
        QCOMPARE(line.value(u"label"_s).toString(), u"Later launches cannot reach Tunestead"_s);
        QCOMPARE(line.value(u"enabled"_s, true).toBool(), false);
        QVERIFY(first.state() == QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(kStartTimeoutMs));
        ::chown(QFile::encodeName(fallback).constData(), 0, 0);
    }

    // Every folder and file the program makes is the user's alone (0700, 0600), and those an
    // earlier version left open (0755, 0644) are tightened at the next start.
    void theProgramsFilesAreTheUsersAlone()
    {
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        const QString config = QDir(instance.environment().value(u"XDG_CONFIG_HOME"_s)).filePath(u"tunestead"_s);
        const QString data = instance.dataFolder();
        // A first start, with no folder of the program's there yet.
        QVERIFY(QDir(config).removeRecursively());
        const QString database = QDir(data).filePath(u"tracks.sqlite"_s);
        const QString log = QDir(data).filePath(u"Diagnostics/diagnostics.log"_s);
        const auto runAndCheck = [&](const char *when) {
            ApplicationProcess program;
            QVERIFY(instance.startListening(program, { u"--hidden"_s }, kStartTimeoutMs));
            // The database is open (its write-ahead log is there) and the log is written.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(database + u"-wal"_s) && QFile::exists(database + u"-shm"_s)
                    && QFile::exists(log),
                kStartTimeoutMs);
            // While it runs, what exists only then (a lock QSettings holds for a moment aside).
            QStringList open;
            for (const QString &path : QStringList { data, config, database, database + u"-wal"_s, database + u"-shm"_s, log,
                     QFileInfo(log).absolutePath(), QDir(config).filePath(u"settings.ini"_s) }) {
                if ((modeOf(path) & 077) != 0 || modeOf(path) == 0)
                    open << u"%1 %2"_s.arg(modeOf(path) & 0777, 3, 8, QLatin1Char('0')).arg(path);
            }
            QCOMPARE(open, QStringList());
            stopProcess(program);
            QCOMPARE(openToOthers(data), QStringList());
            QCOMPARE(openToOthers(config), QStringList());
            qInfo("checked %s", when);
        };
        runAndCheck("a first start");
        if (QTest::currentTestFailed())
            return;

        // What an earlier version left, the widget's place among it.
        QFile widget(QDir(config).filePath(u"widget.ini"_s));
        QVERIFY(widget.open(QIODevice::WriteOnly));
        widget.write("[General]\nsize=small\n");
        widget.close();
        QFile wal(database + u"-wal"_s);
        QVERIFY(wal.open(QIODevice::WriteOnly));
        wal.close();
        openAsAnEarlierVersionMadeThem(data);
        openAsAnEarlierVersionMadeThem(config);
        QVERIFY(!openToOthers(data).isEmpty());
        runAndCheck("a start after an earlier version");
    }

    // What the user made in the program's folders keeps the owner's access: a workflow the user
    // made 0755 is 0700 after the starts and still runs. A login item that an earlier build
    // wrote starts this program after the first of them; none is made where there was none.
    void aWorkflowAndTheLoginItemOutlastTheStarts()
    {
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        const QString configHome = instance.environment().value(u"XDG_CONFIG_HOME"_s);
        const QString workflows = QDir(configHome).filePath(u"tunestead/workflows"_s);
        QVERIFY(QDir().mkpath(workflows));
        const QString workflow = QDir(workflows).filePath(u"log-listen"_s);
        const QString ran = QDir(instance.dataFolder()).filePath(u"ran"_s);
        QFile script(workflow);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho ran >> '" + QFile::encodeName(ran) + "'\n");
        script.close();
        QVERIFY(::chmod(QFile::encodeName(workflow).constData(), 0755) == 0);
        const QString autostart = QDir(configHome).filePath(u"autostart/org.tunestead.Tunestead.desktop"_s);
        const QString database = QDir(instance.dataFolder()).filePath(u"tracks.sqlite"_s);

        for (int start = 1; start <= 3; ++start) {
            if (start == 2) {
                // Switched on by an earlier build elsewhere.
                QVERIFY(QDir().mkpath(QFileInfo(autostart).absolutePath()));
                QFile entry(autostart);
                QVERIFY(entry.open(QIODevice::WriteOnly));
                entry.write("[Desktop Entry]\nType=Application\nExec=\"/home/me/old build/tunestead\" --hidden\n");
            }
            // A clean end leaves no write-ahead log: its coming back tells this start is far enough.
            QVERIFY(!QFile::exists(database + u"-wal"_s));
            ApplicationProcess program;
            QVERIFY(instance.startListening(program, { u"--hidden"_s }, kStartTimeoutMs));
            // The database opens after the start's look at the folders and the login item.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(database + u"-wal"_s), kStartTimeoutMs);
            stopProcess(program);
            QCOMPARE(modeOf(workflow) & 07777, mode_t(0700));
            QProcess run;
            run.start(workflow, {});
            QVERIFY(run.waitForFinished(kStartTimeoutMs));
            QCOMPARE(run.exitStatus(), QProcess::NormalExit);
            QCOMPARE(run.exitCode(), 0);
            QFile output(ran);
            QVERIFY(output.open(QIODevice::ReadOnly));
            QCOMPARE(output.readAll().count("ran\n"), start);
            QCOMPARE(QFileInfo::exists(autostart), start >= 2);
        }
        QFile entry(autostart);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString exec = QString::fromUtf8(entry.readAll());
        QVERIFY2(exec.contains(u"\nExec=\""_s + QFileInfo(QStringLiteral(TUNESTEAD_EXECUTABLE)).canonicalFilePath()
                     + u"\" --hidden\n"_s),
            qPrintable(exec));
    }

    // A later launch from an X11 desktop's launcher hands over the launch's startup-notification
    // id (DESKTOP_STARTUP_ID, which Qt takes out of the environment at its start): the running
    // instance's main window carries it, for the window manager to match to the launch and its
    // time. Whether a window comes or not (--hidden, or a link that shows nothing), the launch's
    // startup sequence is ended, so its launcher stops showing it as starting.
    void aLaterLaunchsStartupIdReachesTheRunningInstance_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Whether the main window comes up, carrying the id.
        QTest::addColumn<bool>("shown");
        QTest::newRow("a reopen") << QStringList() << true;
        QTest::newRow("hidden") << QStringList { u"--hidden"_s } << false;
        QTest::newRow("a link that opens nothing")
            << QStringList { u"tunestead-beta://widget/open?trackID=6F1C2B4A-0D3E-4F5A-9B8C-7D6E5F4A3B2C"_s } << false;
    }
    void aLaterLaunchsStartupIdReachesTheRunningInstance()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, shown);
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
        second.start(instance.program(), arguments);
        QVERIFY(second.waitForFinished(kStartTimeoutMs));
        QCOMPARE(second.exitCode(), 0);

        if (shown) {
            QTRY_VERIFY_WITH_TIMEOUT(
                display.visibleWindowTitles(first.processId()).contains(kMainWindowTitle), kStartTimeoutMs);
            const quint32 main = display.window(first.processId(), kMainWindowTitle).first;
            QVERIFY(main != 0);
            QTRY_COMPARE_WITH_TIMEOUT(launcher.startupIdOf(main), startupId, kStartTimeoutMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(launcher.startupMessages().contains("remove: ID=" + startupId), kStartTimeoutMs);
        if (!shown)
            QVERIFY(display.visibleWindowTitles(first.processId()).isEmpty());
        QVERIFY(first.state() == QProcess::Running);
        stopProcess(first);
    }

    // A first launch that brings up no window (here --hidden, with the icon in a panel's
    // StatusNotifier tray, which makes no X window) ends its startup sequence at its start.
    void aFirstLaunchThatShowsNoWindowEndsItsStartupSequence()
    {
        PrivateXDisplay display;
        const QString noDisplay = display.start(PrivateXDisplay::Tray::later);
        QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
        PrivateSessionBus bus;
        const QString noBus = bus.start();
        QVERIFY2(noBus.isEmpty(), qPrintable(noBus));
        FakeStatusNotifierWatcher watcher(bus.address());
        QVERIFY(watcher.start());
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        instance.showWindowsOn(display.name());
        instance.useSessionBus(bus.address());
        instance.writeSettings("[General]\nhasSeenWelcomeWindow=true\n");
        OtherProgram launcher(display.name());
        QVERIFY(launcher.connected());

        const QByteArray startupId = "launcher-1234-host-tunestead-2_TIME" + QByteArray::number(launcher.serverTime());
        ApplicationProcess first;
        QProcessEnvironment environment = instance.environment();
        environment.remove(u"XDG_ACTIVATION_TOKEN"_s);
        environment.insert(u"DESKTOP_STARTUP_ID"_s, QString::fromLatin1(startupId));
        first.setProcessEnvironment(environment);
        first.start(instance.program(), { u"--hidden"_s });
        QTRY_COMPARE_WITH_TIMEOUT(watcher.items.size(), 1, kStartTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(launcher.startupMessages().contains("remove: ID=" + startupId), kStartTimeoutMs);
        QVERIFY(display.visibleWindowTitles(first.processId()).isEmpty());
        QVERIFY(first.state() == QProcess::Running);
        stopProcess(first);
    }
};

TUNESTEAD_TEST(SecondLaunchTest)
#include "second_launch_test.moc"
#include "platform/notifications/moc_fake_notification_server.cpp"
#include "platform/tray/moc_fake_status_notifier_watcher.cpp"
