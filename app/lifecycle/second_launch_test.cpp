// Runs the built `tunestead` program twice, side by side, each with private folders and no
// session bus: the second launch must hand its URL to the first and end.
#include "testing/application_instance.h"
#include "testing/test_registry.h"

#include <QProcess>
#include <QTest>

using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int kStartTimeoutMs = 20000;

} // namespace

class SecondLaunchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSecondLaunchHandsItsURLToTheFirst()
    {
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        // A click action, so the forwarded link reaches the track store and is answered in the log.
        instance.writeSettings("[General]\nwidgetClickAction=lastfm\nhasSeenWelcomeWindow=true\n");

        // Once its socket exists it takes what later launches hand over.
        ApplicationProcess first;
        QVERIFY(instance.startListening(first, { u"--hidden"_s }, kStartTimeoutMs));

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

        // A launch without a URL is a reopen of the running one.
        QProcess third;
        instance.start(third, {});
        QVERIFY(third.waitForFinished(kStartTimeoutMs));
        QCOMPARE(third.exitCode(), 0);
        QVERIFY(first.state() == QProcess::Running);

        stopProcess(first);
    }
};

TUNESTEAD_TEST(SecondLaunchTest)
#include "second_launch_test.moc"
