#include "basics/opening/desktop_launcher.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QDir>
#include <QFile>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;
using namespace std::chrono_literals;
using tunestead::testing::waitForTask;

namespace {

/// An executable shell script `name` in `folder`.
QString writeScript(const QTemporaryDir &folder, const QString &name, const QByteArray &body)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

/// Puts `folder` alone on the PATH while it lives.
struct PathOf
{
    QByteArray saved = qgetenv("PATH");
    explicit PathOf(const QString &folder) { qputenv("PATH", folder.toLocal8Bit()); }
    ~PathOf() { qputenv("PATH", saved); }
};

/// The process's standard input, output and error go to files of `folder` while it lives, so a
/// test can see what a child wrote to them or read from them.
struct OwnStreamsInFiles
{
    explicit OwnStreamsInFiles(const QTemporaryDir &folder)
        : inputPath(folder.filePath(u"stdin"_qs))
        , outputPath(folder.filePath(u"stdout"_qs))
        , errorPath(folder.filePath(u"stderr"_qs))
    {
        QFile input(inputPath);
        if (input.open(QIODevice::WriteOnly))
            input.write("the program's own input\n");
        input.close();
        std::fflush(stdout);
        std::fflush(stderr);
        swap(0, inputPath, O_RDONLY);
        swap(1, outputPath, O_WRONLY | O_CREAT | O_TRUNC);
        swap(2, errorPath, O_WRONLY | O_CREAT | O_TRUNC);
    }
    ~OwnStreamsInFiles()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(m_saved[fd], fd);
            ::close(m_saved[fd]);
        }
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    QString inputPath;
    QString outputPath;
    QString errorPath;

private:
    void swap(int fd, const QString &path, int flags)
    {
        m_saved[fd] = ::dup(fd);
        const int opened = ::open(QFile::encodeName(path).constData(), flags, 0600);
        ::dup2(opened, fd);
        ::close(opened);
    }

    int m_saved[3] = { -1, -1, -1 };
};

// What an opener starts may be a terminal program: an editor in a terminal-less session writes
// "Vim: Warning: Output is not to a terminal" and reads the keyboard.
const QByteArray kChattyOpener = "echo 'Vim: Warning: Output is not to a terminal'\n"
                                 "echo 'Vim: Warning: Input is not from a terminal' >&2\n"
                                 "read line; printf '%s' \"$line\" > \"${0%/*}/read\"\n"
                                 "touch \"${0%/*}/done\"\n";

/// Whether a process this one started still runs (or has not been reaped yet).
bool hasChildProcess()
{
    const QString parent = QString::number(::getpid());
    const QStringList processes = QDir(u"/proc"_qs).entryList({ u"[0-9]*"_qs }, QDir::Dirs);
    for (const QString &pid : processes) {
        QFile stat(u"/proc/"_qs + pid + u"/stat"_qs);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after.at(1) == parent.toLatin1())
            return true;
    }
    return false;
}

// The longest launcher here runs 2 s; a loaded machine takes longer to start and end it.
constexpr int kLauncherEndMs = 15000;

} // namespace

class DesktopLauncherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A launcher still running past its grace keeps its process object until it ends: each row
    // waits for that, so that none outlives its row (nor the test application).
    void cleanup()
    {
        QVERIFY2(QTest::qWaitFor([] { return !hasChildProcess(); }, kLauncherEndMs),
            "a launcher the row started was still running after 15 s");
    }

    // xdg-open ends with status 3 and "no method available" when the desktop has no handler.
    void theLaunchersAnswerTellsWhetherAnythingOpened_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("opened");
        QTest::newRow("handed on") << QByteArray("exit 0\n") << true;
        QTest::newRow("no method available")
            << QByteArray("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n") << false;
        QTest::newRow("the handler failed") << QByteArray("exit 4\n") << false;
        QTest::newRow("killed") << QByteArray("kill -9 $$\n") << false;
        // A browser run in the foreground keeps its launcher running.
        QTest::newRow("still running after the grace") << QByteArray("exec sleep 2\n") << true;
    }

    void theLaunchersAnswerTellsWhetherAnythingOpened()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, opened);
        QTemporaryDir bin;
        const QString launcher = writeScript(bin, u"launcher"_qs, script);
        QCOMPARE(waitForTask(runDesktopLauncher(launcher, {u"https://tunestead.org/"_qs}, 300ms)), opened);
    }

    void whatALauncherStartsKeepsToItself_data()
    {
        QTest::addColumn<bool>("detached");
        QTest::addColumn<QByteArray>("ending");
        QTest::newRow("a launcher that ends") << false << QByteArray("exit 0\n");
        QTest::newRow("a launcher still running after the grace") << false << QByteArray("exec sleep 1\n");
        QTest::newRow("a program started on its own") << true << QByteArray("exit 0\n");
    }

    void whatALauncherStartsKeepsToItself()
    {
        QFETCH(bool, detached);
        QFETCH(QByteArray, ending);
        QTemporaryDir bin;
        QTemporaryDir streams;
        const QString launcher = writeScript(bin, u"launcher"_qs, kChattyOpener + ending);
        bool started = false;
        bool done = false;
        QByteArray output;
        QByteArray errors;
        {
            // Checked once the streams are back, so that a failure is seen.
            const OwnStreamsInFiles own(streams);
            started = detached ? startDetachedApart(launcher, { u"/tmp/page.json"_qs })
                               : waitForTask(runDesktopLauncher(launcher, { u"/tmp/page.json"_qs }, 300ms));
            done = QTest::qWaitFor([&] { return QFile::exists(bin.filePath(u"done"_qs)); }, 5000);
            output = OwnStreamsInFiles::contents(own.outputPath);
            errors = OwnStreamsInFiles::contents(own.errorPath);
        }
        QVERIFY(started);
        QVERIFY(done);
        QCOMPARE(output, QByteArray());
        QCOMPARE(errors, QByteArray());
        // It found its input empty: nothing of the program's own.
        QCOMPARE(OwnStreamsInFiles::contents(bin.filePath(u"read"_qs)), QByteArray());
    }

    void aLauncherThatCannotStartOpenedNothing()
    {
        QTemporaryDir bin;
        QCOMPARE(waitForTask(runDesktopLauncher(bin.filePath(u"missing"_qs), {}, 300ms)), false);
    }

    // Opened through xdg-open, whose answer counts: a web address as it is, a folder as its path.
    void openingGoesThroughXdgOpen_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("status");
        QTest::newRow("web page") << QUrl(u"https://tunestead.org/docs/?ref=a%20b"_qs)
                                  << u"https://tunestead.org/docs/?ref=a%20b"_qs << 0;
        QTest::newRow("folder") << QUrl::fromLocalFile(u"/tmp/My Exports"_qs) << u"/tmp/My Exports"_qs << 0;
        QTest::newRow("no handler for folders") << QUrl::fromLocalFile(u"/tmp/My Exports"_qs) << u"/tmp/My Exports"_qs << 3;
    }

    void openingGoesThroughXdgOpen()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, argument);
        QFETCH(int, status);
        QTemporaryDir bin;
        writeScript(bin, u"xdg-open"_qs,
            "printf '%s' \"$1\" > \"${0%/*}/argument\"\nexit " + QByteArray::number(status) + "\n");
        const PathOf path(bin.path());
        QCOMPARE(waitForTask(openWithDesktop(url)), status == 0);
        QFile handed(bin.filePath(u"argument"_qs));
        QVERIFY(handed.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(handed.readAll()), argument);
    }
};

TUNESTEAD_TEST(DesktopLauncherTest)
#include "desktop_launcher_test.moc"
