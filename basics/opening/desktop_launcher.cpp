/*
 * Runs desktop launchers as child processes and turns the way they end into an answer.
 * askDesktopLauncher() races the process against a grace period; the signal handlers and the
 * waiting coroutine share a LauncherEnd, so a launcher that outlasts the wait can still finish and
 * clean up. openWithDesktop() builds on this for URLs, while startDetachedApart() starts a program
 * without waiting for any answer.
 */
#include "basics/opening/desktop_launcher.h"

#include "kit/async/clock.h"
#include "kit/async/race.h"
#include "kit/async/ready_latch.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace tunestead {

namespace {

/// Where Qt hands URLs to the desktop portal instead of xdg-open.
bool isInPortalSandbox()
{
    return QFileInfo::exists(QStringLiteral("/.flatpak-info")) || qEnvironmentVariableIsSet("SNAP");
}

/// How a launcher ended, kept past its process object.
struct LauncherEnd
{
    ReadyLatch ended;
    // The starting value is also the answer for a launcher that could not start, since that path
    // opens the latch without setting one.
    LauncherAnswer answer = LauncherAnswer::nothingToOpenWith;
};

/// xdg-open's and xdg-email's "no method available".
constexpr int kNoMethodAvailable = 3;

/// Neither the program's input nor its output: a launched program gets the null device for all
/// three.
void keepApart(QProcess &process)
{
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

// A separate coroutine with parameters by value, so its frame owns the clock during the sleep. A
// coroutine lambda would reach its captures through the closure, which may be gone by then.
QCoro::Task<bool> launcherGraceOver(std::shared_ptr<Clock> clock, Duration grace, CancellationToken token)
{
    co_await clock->sleep(grace, token);
    co_return false;
}

} // namespace

QCoro::Task<LauncherAnswer> askDesktopLauncher(QString program, QStringList arguments, std::chrono::milliseconds grace)
{
    auto end = std::make_shared<LauncherEnd>();
    // Lives until the launcher has ended, which may be after this task (a foreground browser).
    auto *process = new QProcess;
    keepApart(*process);
    QObject::connect(process, &QProcess::finished, process, [process, end](int code, QProcess::ExitStatus status) {
        // Exit code 4 and death by a signal both end as declined; only a normal exit with 3 means
        // there was no handler.
        if (status == QProcess::NormalExit && code == 0)
            end->answer = LauncherAnswer::opened;
        else if (status == QProcess::NormalExit && code == kNoMethodAvailable)
            end->answer = LauncherAnswer::nothingToOpenWith;
        else
            end->answer = LauncherAnswer::declined;
        // Opened after the answer is set, because the waiting task reads the answer once the latch
        // opens.
        end->ended.open();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, end](QProcess::ProcessError error) {
        // Only a failed start is handled here, as QProcess emits no finished() for it. A crash
        // emits both signals and is left to the handler above.
        if (error != QProcess::FailedToStart || end->ended.isOpen())
            return;
        end->ended.open();
        process->deleteLater();
    });
    process->start(program, arguments);

    std::function<QCoro::Task<bool>(CancellationToken)> ended
        = [end](CancellationToken stop) { return end->ended.wait(stop); };
    std::function<QCoro::Task<bool>(CancellationToken)> graceOver
        = [clock = std::shared_ptr<Clock>(std::make_shared<LiveClock>()), grace](CancellationToken stop) {
              return launcherGraceOver(clock, grace, stop);
          };
    QCoro::Task<bool> racing = race<bool>(ended, graceOver, CancellationToken());
    const bool endedInTime = co_await std::move(racing);
    // Still running: it holds what it opened.
    co_return endedInTime ? end->answer : LauncherAnswer::opened;
}

QCoro::Task<bool> runDesktopLauncher(QString program, QStringList arguments, std::chrono::milliseconds grace)
{
    const LauncherAnswer answer = co_await askDesktopLauncher(std::move(program), std::move(arguments), grace);
    co_return answer == LauncherAnswer::opened;
}

bool startDetachedApart(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    keepApart(process);
    // The QProcess only carries the settings; its destruction on return does not end the detached
    // program.
    return process.startDetached();
}

QCoro::Task<bool> openWithDesktop(QUrl url)
{
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty() || isInPortalSandbox())
        co_return QDesktopServices::openUrl(url);
    // A local file goes as a plain path, "/tmp/My Exports", and other URLs stay encoded, "a%20b".
    // No shell is involved, so the space needs no quoting.
    const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    const QStringList arguments { target };
    const bool opened = co_await runDesktopLauncher(xdgOpen, arguments);
    co_return opened;
}

} // namespace tunestead
