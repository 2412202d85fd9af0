/*
 * Runs one executable per call as a child process and turns the way it ends into a return or a
 * thrown error. `run()` checks the name, writes the JSON into a private folder, starts the process
 * and waits on a latch raced against the clock and the token. The Qt signal handlers and the
 * coroutine share one `ProcessRun`: the handlers fill it and open its latch, and the coroutine
 * reads the outcome after that. When the wait is lost, the process group is killed and the latch
 * awaited again, so the process has ended before the input file is removed.
 */
#include "platform/workflows/shortcuts_runner.h"

#include "basics/app_details/app_details.h"
#include "basics/diagnosing/log_line.h"
#include "basics/error_tracking/error_handler.h"
#include "basics/error_tracking/sentry_reporter.h"
#include "kit/async/race.h"
#include "kit/async/ready_latch.h"
#include "platform/workflows/shortcuts_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace tunestead {

Q_LOGGING_CATEGORY(lcShortcutsRunner, TUNESTEAD_BUNDLE_ID ".ShortcutsRunner", QtInfoMsg)

namespace {

const QString kRunnerSourceFile = QStringLiteral("platform/workflows/shortcuts_runner.cpp");

// The caller passes its own `__LINE__`; taken in here, it would give this helper's line for each
// message.
void logInfo(const QString &message, const char *function, int line)
{
    writeLogLine(lcShortcutsRunner, LogLevel::info, LogMark::none, message, kRunnerSourceFile, function, line);
}

void logFailure(const QString &message, const char *function, int line)
{
    writeLogLine(lcShortcutsRunner, LogLevel::error, LogMark::failure, message, kRunnerSourceFile, function, line);
}

[[noreturn]] void fail(ShortcutsError::Kind kind, QString text)
{
    throw ShortcutsError(kind, std::move(text));
}

// For trouble on the application's side: `run()` calls it when the input cannot be written or the
// process cannot start. A non-zero exit and a timeout are logged and thrown, but not reported.
void report(const std::shared_ptr<const ErrorHandler> &handler, const QString &text, const QString &workflowName)
{
    reportError(handler, std::make_exception_ptr(ShortcutsError(ShortcutsError::Kind::executionFailed, text)),
        { { QStringLiteral("workflowName"), workflowName } });
}

/// Whether `folder` is a folder of this user's that nobody else may enter; makes it so where it
/// can (a missing folder is created). A link in its place is refused.
bool makePrivateFolder(const QString &folder, QString *problem)
{
    if (folder.isEmpty()) {
        *problem = QStringLiteral("no folder for input files");
        return false;
    }
    QFileInfo info(folder);
    // Asked before anything else, since `exists()` and `isDir()` follow a link and would accept
    // one that leads to a folder.
    if (info.isSymLink()) {
        *problem = folder + QStringLiteral(" is a link");
        return false;
    }
    if (!info.exists() && !QDir().mkpath(folder)) {
        *problem = QStringLiteral("cannot create ") + folder;
        return false;
    }
    // The answers may have been cached before `mkpath()`; without this a folder just created could
    // still count as missing.
    info.refresh();
    if (!info.isDir() || info.ownerId() != ::getuid()) {
        *problem = folder + QStringLiteral(" is not a folder of this user's");
        return false;
    }
    // Applies to a new folder too, whose mode came from the umask. One found with mode 0705 goes
    // to 0700.
    if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *problem = QStringLiteral("cannot make ") + folder + QStringLiteral(" private");
        return false;
    }
    return true;
}

/// Removes the input file when the run ends, however it ends.
struct InputFile
{
    // Set before the file is written, so a write that fails half-way is covered too; while empty,
    // the destructor removes nothing.
    QString path;
    InputFile() = default;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

// `QSaveFile` writes under a temporary name and renames on `commit()`, so `path` shows up with its
// whole content and with mode 0600 already set. The chain stops at the first step that fails, and
// the file's error text then goes to `run()`.
void writeInputFile(const QString &path, const QString &json)
{
    QSaveFile file(path);
    const QByteArray bytes = json.toUtf8();
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) && file.commit();
    if (!written)
        throw std::runtime_error(file.errorString().toStdString());
}

QString decodedOrEmpty(const QByteArray &bytes)
{
    // Stateful: a character cut by the output limit is left out rather than spoiling the text.
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder hands back a proxy that decodes on becoming a `QString`, so the text has to be
    // made before `hasError()` is asked.
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

/// One started process and what it says; lives until the run has seen the process end.
struct ProcessRun
{
    QProcess process;
    // Opened once, by the exit or by a failed start, whichever comes; both waits in `run()` depend
    // on it.
    ReadyLatch ended;
    QByteArray errorOutput;
    bool failedToStart = false;
    QString startError;

    /// Reads what the process wrote on standard error; keeps the first bytes only, so a workflow
    /// that writes for minutes cannot fill the memory.
    void readErrorOutput()
    {
        const QByteArray chunk = process.readAllStandardError();
        // With 65,530 bytes kept there is room for 6, so a chunk of 100 adds its first 6; at
        // 65,536 the room is 0 and chunks are dropped.
        const qsizetype room = ShortcutsRunner::errorOutputLimit - errorOutput.size();
        if (room > 0)
            errorOutput += chunk.first(std::min(room, chunk.size()));
    }

    void endProcessGroup()
    {
        // 0 when no process is running. The test below matters, as `kill(0, ...)` would hit the
        // application's own group.
        const qint64 pid = process.processId();
        // The workflow leads a group of its own (see the child set-up), so its children go too.
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        // Reaches the process itself even if it leads no group.
        process.kill();
    }
};

// The timer's side of the race in `endedInTime()`: its false says the limit has passed.
QCoro::Task<bool> sleepThenGiveUp(std::shared_ptr<Clock> clock, Duration limit, CancellationToken token)
{
    co_await clock->sleep(limit, token);
    co_return false;
}

/// True when the process ended within `limit`; false after the limit or when `token` fired.
QCoro::Task<bool> endedInTime(
    std::shared_ptr<ProcessRun> run, std::shared_ptr<Clock> clock, Duration limit, CancellationToken token)
{
    // The lambdas hold `run` and `clock` as shared pointers, so neither side of the race depends
    // on the caller's frame.
    std::function<QCoro::Task<bool>(CancellationToken)> ended
        = [run](CancellationToken stop) { return run->ended.wait(stop); };
    std::function<QCoro::Task<bool>(CancellationToken)> timer
        = [clock, limit](CancellationToken stop) { return sleepThenGiveUp(clock, limit, stop); };
    QCoro::Task<bool> racing = race<bool>(ended, timer, token);
    const bool inTime = co_await std::move(racing);
    co_return inTime;
}

// Connects the handlers before starting, so an early failure is not missed. They hold `run` by
// reference: it must stay in place until the process has ended.
void start(ProcessRun &run, const QString &program, const QString &inputPath)
{
    QProcess &process = run.process;
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&run] { run.readErrorOutput(); });
    QObject::connect(&process, &QProcess::errorOccurred, &process, [&run](QProcess::ProcessError error) {
        // A crash is followed by `finished`, which opens the latch; a failed start is not, so the
        // latch is opened here for that case alone.
        if (error != QProcess::FailedToStart || run.ended.isOpen())
            return;
        run.failedToStart = true;
        run.startError = run.process.errorString();
        run.ended.open();
    });
    QObject::connect(&process, &QProcess::finished, &process, [&run] {
        // Takes the last bytes before the latch opens, since `run()` reads `errorOutput` once it
        // is through.
        run.readErrorOutput();
        if (!run.ended.isOpen())
            run.ended.open();
    });
    // Standard output stays the application's; standard error is read.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // Called in the child between fork and exec, where only async-signal-safe calls such as
    // `setpgid` are allowed. The group's number becomes the child's pid, which `endProcessGroup()`
    // relies on.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(program, { QStringLiteral("--input-path"), inputPath }, QIODevice::ReadOnly);
}

} // namespace

ShortcutsRunner::Environment ShortcutsRunner::Environment::live()
{
    return {
        .workflowsFolder = defaultWorkflowsFolder(),
        .inputFolder = defaultInputFolder(),
        .uuid = UUIDGenerator::live(),
        .clock = std::make_shared<LiveClock>(),
        .timeLimit = defaultTimeLimit,
        .errorHandler = std::make_shared<SentryReporter>(),
    };
}

ShortcutsRunner::ShortcutsRunner(Environment environment)
    : m_environment(std::move(environment))
{
}

QString ShortcutsRunner::defaultWorkflowsFolder()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is passed over: "/data/cfg" gives "/data/cfg/tunestead/workflows", while
    // "cfg" falls back to the one under the home folder.
    const QString base = !configured.isEmpty() && QDir::isAbsolutePath(configured)
        ? configured
        : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tunestead/workflows");
}

QString ShortcutsRunner::defaultInputFolder()
{
    const QString name = AppDetails::idString() + QStringLiteral("-workflow-input");
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(name);
    // The shared temporary folder: the user's number keeps one user's folder from another's.
    return QDir(QDir::tempPath()).filePath(name + u'-' + QString::number(::getuid()));
}

bool ShortcutsRunner::isPlainFileName(const QString &name)
{
    // Dots count only as the whole name: "a..b" passes. A NUL would end the path early in the
    // system calls.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

QCoro::Task<void> ShortcutsRunner::run(QString workflowName, QString jsonInput, CancellationToken token) const
{
    // Copied: the runner may go away while the workflow runs.
    const Environment environment = m_environment;
    logInfo(QStringLiteral("Running workflow '") + workflowName + u'\'', "run(workflowName:jsonInput:)", __LINE__);
    token.throwIfCancelled();

    // A name is only ever a file right inside the folder, never a path to another program.
    if (!isPlainFileName(workflowName)) {
        logFailure(QStringLiteral("Not a workflow name: '") + workflowName + u'\'', "run(workflowName:jsonInput:)",
            __LINE__);
        fail(ShortcutsError::Kind::executionFailed,
            u'\'' + workflowName + QStringLiteral("' is not the name of a file in the workflows folder"));
    }
    const QString program = QDir(environment.workflowsFolder).filePath(workflowName);
    // A folder of that name counts as not found. A file without the execute bit passes here and
    // fails later, as `launchFailed`.
    if (!QFileInfo(program).isFile())
        fail(ShortcutsError::Kind::workflowNotFound, workflowName);

    // Declared outside the try block, so it lasts as long as the coroutine and the file is there
    // while the process reads it.
    InputFile input;
    try {
        QString problem;
        if (!makePrivateFolder(environment.inputFolder, &problem))
            throw std::runtime_error(problem.toStdString());
        input.path = QDir(environment.inputFolder).filePath(uuidString(environment.uuid()) + QStringLiteral(".json"));
        writeInputFile(input.path, jsonInput);
    } catch (const std::exception &error) {
        const QString reason = QString::fromUtf8(error.what());
        logFailure(QStringLiteral("Failed to write temp file: ") + reason, "run(workflowName:jsonInput:)", __LINE__);
        report(environment.errorHandler, QStringLiteral("Failed to write input file: ") + reason, workflowName);
        fail(ShortcutsError::Kind::executionFailed, QStringLiteral("Failed to write input file: ") + reason);
    }

    const auto child = std::make_shared<ProcessRun>();
    start(*child, program, input.path);
    QCoro::Task<bool> waiting = endedInTime(child, environment.clock, environment.timeLimit, token);
    const bool inTime = co_await std::move(waiting);
    if (!inTime) {
        child->endProcessGroup();
        // Waits without the token, which may have fired already: the wait has to last until the
        // killed process is seen to end.
        co_await child->ended.wait();
        // A fired token and a passed limit both arrive here as false; asking the token first keeps
        // a cancelled run from being called a timeout.
        token.throwIfCancelled();
        const QString text = QStringLiteral("Timed out after ")
            + QString::number(std::chrono::duration_cast<std::chrono::seconds>(environment.timeLimit).count())
            + QStringLiteral(" seconds");
        logFailure(QStringLiteral("Workflow '") + workflowName + QStringLiteral("' ended: ") + text,
            "run(workflowName:jsonInput:)", __LINE__);
        fail(ShortcutsError::Kind::executionFailed, text);
    }
    // A failed start opens the latch too, so it counts as in time. It has to be told apart before
    // the exit code is read, which says nothing for a process that did not run.
    if (child->failedToStart) {
        logFailure(QStringLiteral("Failed to launch workflow: ") + child->startError, "run(workflowName:jsonInput:)",
            __LINE__);
        report(environment.errorHandler, QStringLiteral("Failed to launch: ") + child->startError, workflowName);
        fail(ShortcutsError::Kind::launchFailed, QStringLiteral("Failed to launch: ") + child->startError);
    }

    const QString errorText = decodedOrEmpty(child->errorOutput);
    const bool crashed = child->process.exitStatus() == QProcess::CrashExit;
    // The exit code is valid only without a crash, hence the order. Text on standard error does
    // not matter here: warnings with exit code 0 are a success.
    if (!crashed && child->process.exitCode() == 0) {
        logInfo(QStringLiteral("Workflow '") + workflowName + QStringLiteral("' completed successfully"),
            "run(workflowName:jsonInput:)", __LINE__);
        co_return;
    }
    const QString status = crashed ? QStringLiteral("crash") : QString::number(child->process.exitCode());
    logFailure(QStringLiteral("Workflow failed with status ") + status + QStringLiteral(": ") + errorText,
        "run(workflowName:jsonInput:)", __LINE__);
    // The file exists, so whatever the workflow wrote, it was found: its text is the failure.
    fail(ShortcutsError::Kind::executionFailed, errorText);
}

} // namespace tunestead
