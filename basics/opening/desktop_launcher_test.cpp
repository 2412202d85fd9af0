#include "basics/opening/desktop_launcher.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QFile>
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

} // namespace

class DesktopLauncherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
