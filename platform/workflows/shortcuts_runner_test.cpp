/*
 * Runs real shell scripts as workflows in a temporary folder and checks the files, processes, log
 * lines and reports they leave behind. `init()` gives each test a new folder, a test clock and a
 * recording error handler, and `runner()` builds a runner over them, so the time limit passes only
 * when the clock is advanced by hand. `failureOf()` drives a run through the event loop and hands
 * back its exception, which `kindOf()` and `descriptionOf()` then take apart. Scripts that are
 * meant to hang write their pids to files, so that `startedProcess()` can note them for
 * `cleanup()`.
 */
#include "basics/error_tracking/error_handler.h"
#include "kit/async/clock.h"
#include "kit/settings/application_paths.h"
#include "platform/workflows/shortcuts_error.h"
#include "platform/workflows/shortcuts_list_fetcher.h"
#include "platform/workflows/shortcuts_runner.h"
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <unistd.h>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// Keeps the metadata of each report, in order, and drops the error itself. The list is `mutable`
// because `handle()` is const.
struct RecordingErrorHandler : ErrorHandler
{
    mutable QList<QVariantMap> reports;
    void handle(const std::exception &, const QVariantMap &metadata) const override { reports.append(metadata); }
};

// A file that is missing reads as empty, so a test can poll for one its script has yet to write.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `QVERIFY` returns from this function alone: the test is marked as failed, but its caller goes
// on. The file is closed before anyone runs it, as Linux refuses to execute a file that is open
// for writing.
void writeFile(const QString &path, const QByteArray &contents, QFile::Permissions permissions)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

// Mode 0750, without any access for others.
const QFile::Permissions kExecutable
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

/// The kind of a run's failure; none without a failure or for another error.
std::optional<ShortcutsError::Kind> kindOf(const std::exception_ptr &failure)
{
    if (!failure)
        return std::nullopt;
    try {
        // An `exception_ptr` cannot be looked into; throwing it again and catching by type is the
        // way to its content.
        std::rethrow_exception(failure);
    } catch (const ShortcutsError &error) {
        return error.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// Has a text for each outcome, also for no failure and for foreign errors, so that a failed check
// prints what really came.
QString descriptionOf(const std::exception_ptr &failure)
{
    if (!failure)
        return u"no failure"_s;
    try {
        std::rethrow_exception(failure);
    } catch (const ShortcutsError &error) {
        return error.description();
    } catch (const std::exception &error) {
        return u"not a ShortcutsError: "_s + QString::fromUtf8(error.what());
    } catch (...) {
    }
    return u"not a ShortcutsError"_s;
}

bool isAlive(qint64 pid)
{
    // A killed child of ours is a zombie until reaped by its parent shell: look at its state too.
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    const QByteArray stat = readAll(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    // The state letter follows the command name, which stands in parentheses and may hold a ")" of
    // its own, hence the search from the end. In "123 (sleep) Z" the last ")" is at 10 and the
    // letter at 12.
    const int close = stat.lastIndexOf(')');
    // Without a readable state the process counts as alive, since the signal test above has found
    // it.
    return close < 0 || stat.mid(close + 2, 1) != "Z";
}

// Shared by `settleInto()` and `failureOf()` through a `shared_ptr`, so a run that ends after the
// bound still has a place to write its result.
struct Settled
{
    bool done = false;
    std::exception_ptr failure;
};

QCoro::Task<void> settleInto(QCoro::Task<void> task, std::shared_ptr<Settled> settled)
{
    try {
        co_await std::move(task);
    } catch (...) {
        settled->failure = std::current_exception();
    }
    // Set last: `failureOf()` reads `failure` as soon as it sees this.
    settled->done = true;
}

/// The longest a run of these tests may take; the workflows end within a few seconds.
constexpr int kRunBoundMs = 30000;

/// The run's failure, or none; a run still going after the bound counts as a failure (the test's
/// cleanup then ends its processes).
std::exception_ptr failureOf(QCoro::Task<void> task)
{
    auto settled = std::make_shared<Settled>();
    QCoro::Task<void> settling = settleInto(std::move(task), settled);
    // Runs the event loop while it waits; without that the signals of `QProcess` would not arrive
    // and the run could not go on.
    if (!QTest::qWaitFor([&] { return settled->done; }, kRunBoundMs))
        return std::make_exception_ptr(std::runtime_error("the run did not end within 30 seconds"));
    return settled->failure;
}

} // namespace

class ShortcutsRunnerTest : public QObject
{
    Q_OBJECT

private:
    // Replaced in `init()`, which also deletes the previous test's folder and what is in it.
    std::unique_ptr<QTemporaryDir> m_root;
    std::shared_ptr<TestClock> m_clock;
    std::shared_ptr<RecordingErrorHandler> m_errors;

    QString workflows() const { return m_root->filePath(u"workflows"_s); }
    QString inputs() const { return m_root->filePath(u"inputs"_s); }
    QString out(const QString &name) const { return m_root->filePath(u"out/"_s + name); }

    ShortcutsRunner runner() const
    {
        // The incrementing generator makes the input files' names known beforehand, and the shared
        // `m_clock` lets a test move time for a run already under way.
        return ShortcutsRunner({ .workflowsFolder = workflows(),
            .inputFolder = inputs(),
            .uuid = UUIDGenerator::incrementing(),
            .clock = m_clock,
            .timeLimit = ShortcutsRunner::defaultTimeLimit,
            .errorHandler = m_errors });
    }

    /// A workflow that is a shell script; $OUT is the test's output folder.
    void addWorkflow(const QString &name, const QByteArray &body)
    {
        // Puts two lines in front of the body: the interpreter and the assignment of `OUT`, in
        // single quotes so that a space in the path does no harm.
        writeFile(QDir(workflows()).filePath(name),
            "#!/bin/sh\nOUT='" + m_root->filePath(u"out"_s).toUtf8() + "'\n" + body, kExecutable);
    }

    // Includes hidden files, so a leftover with a leading dot would show too. A folder that was
    // not made gives an empty list.
    QStringList leftoverInputs() const { return QDir(inputs()).entryList(QDir::Files | QDir::Hidden); }

    /// Processes a test saw start; its cleanup ends their groups whatever became of the run.
    QList<qint64> m_started;

    qint64 startedProcess(const QString &pidFile)
    {
        const qint64 pid = readAll(out(pidFile)).trimmed().toLongLong();
        // An empty or missing file reads as 0. That must not be stored, as `cleanup()` would then
        // signal the test program's own group.
        if (pid > 0)
            m_started.append(pid);
        return pid;
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        // The input folder is not made here, so most runs also go through its creation; tests that
        // need it in some special state set it up themselves.
        QVERIFY(QDir().mkpath(workflows()));
        QVERIFY(QDir().mkpath(m_root->filePath(u"out"_s)));
        m_clock = std::make_shared<TestClock>();
        m_errors = std::make_shared<RecordingErrorHandler>();
    }

    void cleanup()
    {
        // A run the test left waiting ends by its time limit; the processes it saw go with their
        // groups, so nothing outlives the test holding its output.
        m_clock->advance(ShortcutsRunner::defaultTimeLimit);
        // Two signals, as a noted pid need not lead a group: the background `sleep` of a script
        // belongs to its shell's group, so only the second call can reach it by its own number.
        for (const qint64 pid : std::as_const(m_started)) {
            ::kill(-pid_t(pid), SIGKILL);
            ::kill(pid_t(pid), SIGKILL);
        }
        m_started.clear();
    }

    void listsTheExecutableFilesByCodePoint()
    {
        for (const QString &name : { u"b"_s, u"A"_s, u"a"_s, u" spaced "_s, u"Z"_s })
            addWorkflow(name, "exit 0\n");
        // Three entries the list has to leave out: a file without the execute bit, a hidden file,
        // and a folder, whose own execute bit must not make it a workflow.
        writeFile(QDir(workflows()).filePath(u"notes.txt"_s), "not a workflow", QFile::ReadOwner | QFile::WriteOwner);
        addWorkflow(u".hidden"_s, "exit 0\n");
        QVERIFY(QDir(workflows()).mkdir(u"folder"_s));

        // The order by code point: space is U+0020, "A" U+0041, "Z" U+005A, "a" U+0061 and "b"
        // U+0062. A locale's order could put "a" beside "A".
        QCOMPARE(ShortcutsListFetcher::workflowNames(workflows()),
            (QStringList { u" spaced "_s, u"A"_s, u"Z"_s, u"a"_s, u"b"_s }));
        QCOMPARE(ShortcutsListFetcher::workflowNames(m_root->filePath(u"missing"_s)), QStringList());
    }

    void anUnreadableFolderFailsTheList()
    {
        // A plain file in the folder's place fails for every user, whereas permission bits would
        // not stop root.
        const QString notAFolder = m_root->filePath(u"file"_s);
        writeFile(notAFolder, "x", QFile::ReadOwner | QFile::WriteOwner);
        SystemLogCapture log("org.tunestead.Tunestead.ShortcutsListFetcher");
        try {
            ShortcutsListFetcher::workflowNames(notAFolder);
            QFAIL("listed a file");
        } catch (const ShortcutsError &error) {
            QCOMPARE(error.kind(), ShortcutsError::Kind::listFailed);
            QCOMPARE(error.description(), u"Failed to list workflows: cannot read the folder "_s + notAFolder);
        }
        QCOMPARE(log.texts(), QStringList { u"error: Workflow list failed: cannot read the folder "_s + notAFolder });
    }

    void runsTheFileWithTheJsonInput()
    {
        // A shell on the way would split this name at the spaces, drop the quotes and expand
        // `$HOME`; the run succeeds only if the name reaches the system as it is.
        const QString name = u"Log it \"now\" $HOME ünïcode"_s;
        // Notes the number of arguments and each argument on its own line, a copy of the input,
        // and the folder's mode in octal. The input must be copied while the script runs, as the
        // file is gone afterwards. The warning goes with exit code 0, so it must not turn the run
        // into a failure.
        addWorkflow(name,
            "printf '%s\\n' \"$#\" \"$@\" > \"$OUT/args\"\n"
            "cat \"$2\" > \"$OUT/input\"\n"
            "stat -c %a \"$(dirname \"$2\")\" > \"$OUT/mode\"\n"
            "echo 'a warning' >&2\n");
        // A folder left open by someone else is made private again before use.
        QVERIFY(QDir().mkpath(inputs()));
        QVERIFY(QFile::setPermissions(inputs(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                | QFile::ReadOther | QFile::ExeOther));
        const QString json = u"{\n  \"title\" : \"Hoppípolla\",\n  \"url\" : \"https://x.example/a/b\"\n}"_s;

        SystemLogCapture log("org.tunestead.Tunestead.ShortcutsRunner");
        const std::exception_ptr failure = failureOf(runner().run(name, json));
        QVERIFY2(!failure, qPrintable(descriptionOf(failure)));

        const QString inputPath = QDir(inputs()).filePath(u"00000000-0000-0000-0000-000000000000.json"_s);
        QCOMPARE(QString::fromUtf8(readAll(out(u"args"_s))), u"2\n--input-path\n"_s + inputPath + u'\n');
        QCOMPARE(QString::fromUtf8(readAll(out(u"input"_s))), json);
        // The folder was set to 0705 above, so 700 shows that the runner closed it before the
        // script started.
        QCOMPARE(readAll(out(u"mode"_s)), QByteArray("700\n"));
        QCOMPARE(leftoverInputs(), QStringList());
        // The whole log of a good run: the warning on standard error does not appear in it.
        QCOMPARE(log.texts(),
            (QStringList { u"info: Running workflow '"_s + name + u'\'',
                u"info: Workflow '"_s + name + u"' completed successfully"_s }));
        QVERIFY(m_errors->reports.isEmpty());
    }

    // Each start takes the group's and others' access from the config folder, the workflows'
    // folder inside it; a workflow the user made 0755 keeps its execute bit and still runs.
    void aWorkflowStillRunsAfterTheStartsTightenTheFolder()
    {
        addWorkflow(u"log-listen"_s, "echo ran >> \"$OUT/ran\"\n");
        const QString path = QDir(workflows()).filePath(u"log-listen"_s);
        QVERIFY(QFile::setPermissions(path, kExecutable | QFile::ReadOther | QFile::ExeOther));

        for (int start = 1; start <= 3; ++start) {
            ApplicationPaths::keepPrivateWithin(m_root->path());
            // `permissions()` also gives the current user's own access as the "User" bits; they
            // are masked out to compare the mode alone. Of 0755, 0700 is left.
            QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QCOMPARE(ShortcutsListFetcher::workflowNames(workflows()), QStringList { u"log-listen"_s });
            const std::exception_ptr failure = failureOf(runner().run(u"log-listen"_s, u"{}"_s));
            QVERIFY2(!failure, qPrintable(descriptionOf(failure)));
            // The script appends a line per run, so the count has to match the number of starts so
            // far: 3 after the third.
            QCOMPARE(readAll(out(u"ran"_s)).count("ran\n"), start);
        }
    }

    void failedRuns_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ShortcutsError::Kind>("kind");
        QTest::addColumn<QString>("description");
        // The newline that `echo` adds stays in the description, as the error text is not trimmed.
        QTest::newRow("error text") << QByteArray("echo 'it broke' >&2\nexit 3\n")
                                    << ShortcutsError::Kind::executionFailed
                                    << u"Workflow execution failed: it broke\n"_s;
        QTest::newRow("no error text") << QByteArray("exit 1\n") << ShortcutsError::Kind::executionFailed
                                       << u"Workflow execution failed: "_s;
        // The workflow exists, so its own words are no reason to call it missing.
        QTest::newRow("says not found") << QByteArray("echo 'Item NOT FOUND' >&2\nexit 1\n")
                                        << ShortcutsError::Kind::executionFailed
                                        << u"Workflow execution failed: Item NOT FOUND\n"_s;
        // The octal escapes are the bytes 0xFF and 0xFE, which do not occur in valid UTF-8. The
        // text is then dropped as a whole and the prefix stands alone.
        QTest::newRow("not UTF-8") << QByteArray("printf '\\377\\376' >&2\nexit 1\n")
                                   << ShortcutsError::Kind::executionFailed << u"Workflow execution failed: "_s;
    }

    void failedRuns()
    {
        QFETCH(QByteArray, body);
        QFETCH(ShortcutsError::Kind, kind);
        QFETCH(QString, description);
        addWorkflow(u"w"_s, body);
        SystemLogCapture log("org.tunestead.Tunestead.ShortcutsRunner");
        const std::exception_ptr failure = failureOf(runner().run(u"w"_s, u"{}"_s));
        QVERIFY(failure);
        QCOMPARE(kindOf(failure), std::optional(kind));
        QCOMPARE(descriptionOf(failure), description);
        QCOMPARE(leftoverInputs(), QStringList());
        // The last line, since the one announcing the run comes before it. Only its start is
        // compared, as the exit code and the text differ from row to row.
        QVERIFY(log.texts().last().startsWith(u"error: Workflow failed with status "_s));
        // A workflow's own failure is logged and thrown, but does not go to error tracking.
        QVERIFY(m_errors->reports.isEmpty());
    }

    void aMissingFileIsNotFound()
    {
        // The spaces at both ends belong to the name: the description has to show them untrimmed.
        const std::exception_ptr failure = failureOf(runner().run(u" Gone "_s, u"{}"_s));
        QCOMPARE(kindOf(failure), std::optional(ShortcutsError::Kind::workflowNotFound));
        QCOMPARE(descriptionOf(failure), u"Workflow ' Gone ' not found"_s);
        // The file is looked up before the input is written, so there is nothing to remove.
        QCOMPARE(leftoverInputs(), QStringList());
    }

    void onlyPlainFileNamesRun_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << u"../outside"_s;
        QTest::newRow("absolute") << m_root->filePath(u"outside"_s);
        QTest::newRow("sub-path") << u"sub/outside"_s;
        QTest::newRow("dot-dot") << u".."_s;
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("NUL") << u"outside"_s + QChar(0);
    }

    void onlyPlainFileNamesRun()
    {
        QFETCH(QString, name);
        // The scripts placed outside the folder and in its subfolder leave the same marker. A name
        // that slipped past the check would thus be seen by what it ran, not just by a wrong kind
        // of error.
        const QByteArray marker = m_root->filePath(u"out/ran"_s).toUtf8();
        writeFile(m_root->filePath(u"outside"_s), "#!/bin/sh\ntouch '" + marker + "'\n", kExecutable);
        QVERIFY(QDir(workflows()).mkdir(u"sub"_s));
        writeFile(QDir(workflows()).filePath(u"sub/outside"_s), "#!/bin/sh\ntouch '" + marker + "'\n", kExecutable);

        const std::exception_ptr failure = failureOf(runner().run(name, u"{}"_s));
        // Not `workflowNotFound`: the name is refused before any file is looked up.
        QCOMPARE(kindOf(failure), std::optional(ShortcutsError::Kind::executionFailed));
        QVERIFY(!QFile::exists(QString::fromUtf8(marker)));
        QVERIFY(!QDir(inputs()).exists() || leftoverInputs().isEmpty());
    }

    void aFileThatCannotStartFailsToLaunch()
    {
        // The file exists, so it passes the look-up in `run()` and fails only when the process is
        // started.
        writeFile(QDir(workflows()).filePath(u"plain"_s), "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner);
        // Read and write only: as root, execution still needs an execute bit.
        const std::exception_ptr failure = failureOf(runner().run(u"plain"_s, u"{}"_s));
        QCOMPARE(kindOf(failure), std::optional(ShortcutsError::Kind::launchFailed));
        // Only the fixed part is compared; what follows is the error text of `QProcess`.
        QVERIFY2(descriptionOf(failure).startsWith(u"Workflow execution failed: Failed to launch: "_s),
            qPrintable(descriptionOf(failure)));
        QCOMPARE(leftoverInputs(), QStringList());
        // Exactly one report, which names the workflow.
        QCOMPARE(m_errors->reports, (QList<QVariantMap> { { { u"workflowName"_s, u"plain"_s } } }));
    }

    void anInputFileThatCannotBeWrittenStartsNothing()
    {
        addWorkflow(u"w"_s, "touch \"$OUT/ran\"\n");
        // `exists()` is true for this file, so no folder is created, and the `isDir()` test then
        // fails.
        writeFile(inputs(), "a file where the folder should be", QFile::ReadOwner | QFile::WriteOwner);

        const std::exception_ptr failure = failureOf(runner().run(u"w"_s, u"{}"_s));
        QCOMPARE(kindOf(failure), std::optional(ShortcutsError::Kind::executionFailed));
        QVERIFY2(descriptionOf(failure).startsWith(u"Workflow execution failed: Failed to write input file: "_s),
            qPrintable(descriptionOf(failure)));
        // The input is written before the process starts, so a script that ran would mean the
        // order had changed.
        QVERIFY(!QFile::exists(out(u"ran"_s)));
        QCOMPARE(m_errors->reports, (QList<QVariantMap> { { { u"workflowName"_s, u"w"_s } } }));
    }

    void anInputFolderThatIsNotPrivateStartsNothing_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a link to another folder") << true;
        QTest::newRow("someone else's folder") << false;
    }

    void anInputFolderThatIsNotPrivateStartsNothing()
    {
        QFETCH(bool, link);
        addWorkflow(u"w"_s, "touch \"$OUT/ran\"\n");
        const QString elsewhere = m_root->filePath(u"elsewhere"_s);
        // Mode 0707. `makePrivateFolder()` would make it 0700 if it got as far as setting
        // permissions, so finding it unchanged shows that it stopped earlier.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeOther;
        if (link) {
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::link(elsewhere, inputs()));
        } else {
            // Only root can give a folder away.
            if (::getuid() != 0)
                QSKIP("needs root to make a folder someone else's");
            QVERIFY(QDir().mkpath(inputs()));
            // The owner now differs from `getuid()`, which is 0 here. Root could still change the
            // folder's mode, so it is the runner's own test of the owner that has to refuse it.
            QVERIFY(::chown(QFile::encodeName(inputs()).constData(), 65534, 65534) == 0);
        }
        QVERIFY(QFile::setPermissions(link ? elsewhere : inputs(), open));

        const std::exception_ptr failure = failureOf(runner().run(u"w"_s, u"{}"_s));
        QCOMPARE(kindOf(failure), std::optional(ShortcutsError::Kind::executionFailed));
        QVERIFY2(descriptionOf(failure).startsWith(u"Workflow execution failed: Failed to write input file: "_s),
            qPrintable(descriptionOf(failure)));
        QVERIFY(!QFile::exists(out(u"ran"_s)));
        // Nothing was written there, and its mode is as it was.
        const QString folder = link ? elsewhere : inputs();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(QFileInfo(folder).permissions() & open, open);
    }

    void aLongErrorOutputKeepsItsFirst64KiB()
    {
        // 1 MiB of "ab€" lines: the cut falls inside a "€", which is left out.
        addWorkflow(u"w"_s, "yes 'ab\xe2\x82\xac' | head -c 1048576 >&2\nexit 1\n");
        SystemLogCapture log("org.tunestead.Tunestead.ShortcutsRunner");
        // The script writes 16 times the limit. It reaches its `exit 1` only if the rest is read
        // as well: a pipe that nobody empties would block it.
        const std::exception_ptr failure = failureOf(runner().run(u"w"_s, u"{}"_s));
        QCOMPARE(kindOf(failure), std::optional(ShortcutsError::Kind::executionFailed));
        // 10,922 lines of 6 bytes and "ab" make 65,534 bytes; the "€" the 65,536th byte cuts goes.
        const qsizetype lines = 10922;
        QCOMPARE(descriptionOf(failure), u"Workflow execution failed: "_s + u"ab€\n"_s.repeated(lines) + u"ab"_s);
    }

    void aRunPastTheLimitEndsWithItsProcessGroup()
    {
        // Two processes in one group: a `sleep` in the background, whose pid is `$!`, and the
        // shell, whose pid is `$$`. `wait` keeps the shell from exiting before the limit.
        addWorkflow(u"slow"_s, "sleep 600 &\necho $! > \"$OUT/child\"\necho $$ > \"$OUT/pid\"\nwait\n");
        // Named: the task outlives the statement.
        const ShortcutsRunner slow = runner();
        const QString name = u"slow"_s, input = u"{}"_s;
        QCoro::Task<void> running = slow.run(name, input);
        // Both pids must be there before the clock moves; otherwise the script could be killed
        // before it has written them, and there would be nothing to check.
        QTRY_VERIFY(!readAll(out(u"pid"_s)).isEmpty() && !readAll(out(u"child"_s)).isEmpty());
        const qint64 shell = startedProcess(u"pid"_s);
        const qint64 child = startedProcess(u"child"_s);

        // The limit is 300 seconds: at 299 the shell must still be alive, and the one second more
        // reaches the limit exactly.
        m_clock->advance(ShortcutsRunner::defaultTimeLimit - std::chrono::seconds(1));
        QVERIFY(isAlive(shell));
        m_clock->advance(std::chrono::seconds(1));
        const std::exception_ptr failure = failureOf(std::move(running));
        QCOMPARE(kindOf(failure), std::optional(ShortcutsError::Kind::executionFailed));
        QCOMPARE(descriptionOf(failure), u"Workflow execution failed: Timed out after 300 seconds"_s);
        // The run throws only after it has seen the shell end, so one look is enough. The `sleep`
        // was killed along with the group, but the run does not wait for it, so it is polled.
        QVERIFY(!isAlive(shell));
        QTRY_VERIFY(!isAlive(child));
        QCOMPARE(leftoverInputs(), QStringList());
    }

    void aCancelledRunEndsTheProcess()
    {
        // `exec` puts `sleep` in the shell's place under the same pid, so the pid written is that
        // of the process the cancellation has to end.
        addWorkflow(u"slow"_s, "echo $$ > \"$OUT/pid\"\nexec sleep 600\n");
        CancellationSource cancel;
        const ShortcutsRunner slow = runner();
        const QString name = u"slow"_s, input = u"{}"_s;
        QCoro::Task<void> running = slow.run(name, input, cancel.token());
        // Cancelling only once the pid is written makes sure that a running process is ended,
        // rather than one still on its way to its first line.
        QTRY_VERIFY(!readAll(out(u"pid"_s)).isEmpty());
        const qint64 pid = startedProcess(u"pid"_s);
        cancel.cancel();
        const std::exception_ptr failure = failureOf(std::move(running));
        QVERIFY(failure);
        // Taken apart here because `kindOf()` gives nothing for a `CancelledError`, just as for
        // any other foreign error. The empty handler is the case that passes.
        try {
            std::rethrow_exception(failure);
        } catch (const CancelledError &) {
        } catch (...) {
            QFAIL("not a cancellation");
        }
        QVERIFY(!isAlive(pid));
        QCOMPARE(leftoverInputs(), QStringList());
    }

    void runsAtTheSameTimeHaveTheirOwnInputFiles()
    {
        // Each run waits (a few seconds at most) until the other has started too.
        addWorkflow(u"w"_s,
            "echo \"$2\" >> \"$OUT/paths\"\n"
            "touch \"$OUT/started-$$\"\n"
            "for i in $(seq 100); do\n"
            "  [ \"$(ls \"$OUT\" | grep -c '^started-')\" -ge 2 ] && [ -f \"$2\" ] && exit 0\n"
            "  sleep 0.05\n"
            "done\n"
            "exit 1\n");
        // One runner for both runs, so they draw from the same generator and get the names ending
        // in 0 and 1. The script gives up with exit code 1 after 100 rounds of 0.05 seconds, about
        // 5 seconds; runs made to wait for one another would fail that way.
        const ShortcutsRunner shared = runner();
        QCoro::Task<void> first = shared.run(u"w"_s, u"{\"n\":1}"_s);
        QCoro::Task<void> second = shared.run(u"w"_s, u"{\"n\":2}"_s);
        // Waiting for the first run moves the second along as well, since one event loop serves
        // both.
        const std::exception_ptr firstFailure = failureOf(std::move(first));
        QVERIFY2(!firstFailure, qPrintable(descriptionOf(firstFailure)));
        const std::exception_ptr secondFailure = failureOf(std::move(second));
        QVERIFY2(!secondFailure, qPrintable(descriptionOf(secondFailure)));
        QStringList paths = QString::fromUtf8(readAll(out(u"paths"_s))).split(u'\n', Qt::SkipEmptyParts);
        // Which script appends its path first is not fixed, so the lines are sorted before they
        // are compared.
        paths.sort();
        QCOMPARE(paths,
            (QStringList { QDir(inputs()).filePath(u"00000000-0000-0000-0000-000000000000.json"_s),
                QDir(inputs()).filePath(u"00000000-0000-0000-0000-000000000001.json"_s) }));
        QCOMPARE(leftoverInputs(), QStringList());
    }

    void plainFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("words") << u"Send to log"_s << true;
        // Accepted as a name to run, although the list of workflows leaves hidden files out.
        QTest::newRow("dot file") << u".later"_s << true;
        QTest::newRow("dots inside") << u"a..b"_s << true;
        QTest::newRow("slash") << u"a/b"_s << false;
        // On Linux a backslash is an ordinary character in a file name; only "/" separates
        // folders.
        QTest::newRow("backslash") << u"a\\b"_s << true;
    }

    void plainFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(ShortcutsRunner::isPlainFileName(name), plain);
    }
};

// A class with `Q_OBJECT` that is defined in a .cpp file needs its moc file included after it, as
// the last line does.
TUNESTEAD_TEST(ShortcutsRunnerTest)
#include "shortcuts_runner_test.moc"
