// Runs the built `tunestead` program twice, side by side, each with private folders and no
// session bus: the second launch must hand its URL to the first and end.
#include "app/lifecycle/program_instance.h"
#include "testing/test_registry.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tunestead::lifecycle_testing;

class SecondLaunchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSecondLaunchHandsItsURLToTheFirst()
    {
        ProgramInstance instance;
        // A click action, so the forwarded link reaches the track store and is answered in the log.
        instance.writeSettings("[General]\nwidgetClickAction=lastfm\nhasSeenWelcomeWindow=true\n");

        QProcess first;
        instance.start(first, { u"--hidden"_s });
        QVERIFY2(first.waitForStarted(kProgramWaitMs), qPrintable(first.errorString()));
        QString firstLog;
        const auto readFirst = [&] {
            firstLog += QString::fromUtf8(first.readAllStandardError());
            return firstLog;
        };
        // Once its socket exists it takes what later launches hand over.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(instance.socketPath()), kProgramWaitMs);

        const QString trackID = u"6F1C2B4A-0D3E-4F5A-9B8C-7D6E5F4A3B2C"_s;
        QProcess second;
        instance.start(second, { u"tunestead-beta://widget/open?trackID="_s + trackID });
        QVERIFY(second.waitForFinished(kProgramWaitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second one never opened the database or started anything of its own.
        QVERIFY(!QString::fromUtf8(second.readAllStandardError()).contains(u"Starting PublishingService"));

        QTRY_VERIFY_WITH_TIMEOUT(readFirst().contains(u"Track not found for ID: "_s + trackID), kProgramWaitMs);
        QVERIFY(first.state() == QProcess::Running);

        // A launch without a URL is a reopen of the running one.
        QProcess third;
        instance.start(third, {});
        QVERIFY(third.waitForFinished(kProgramWaitMs));
        QCOMPARE(third.exitCode(), 0);
        QVERIFY(first.state() == QProcess::Running);

        stopProgram(first);
    }
};

TUNESTEAD_TEST(SecondLaunchTest)
#include "second_launch_test.moc"
