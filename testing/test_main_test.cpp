// The shared test main, run as a test executable of two classes whose second crashes.
#include "testing/test_registry.h"

#include <QProcess>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr int kProcessWait = 60000;

/// What QtTest's crash handler prints each time it takes a signal.
constexpr QByteArrayView kCrashReport = "Received signal ";

} // namespace

class TestMainTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aCrashInALaterClassEndsTheExecutable_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("segmentation fault") << int(SIGSEGV);
        QTest::newRow("abort") << int(SIGABRT);
    }

    // A crash handler that hands the signal back to itself reports the crash again and again
    // until something kills the executable: the second report fails the test at once.
    void aCrashInALaterClassEndsTheExecutable()
    {
        QFETCH(int, signalNumber);
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"TUNESTEAD_TEST_CLASS"_s);
        environment.insert(u"TUNESTEAD_PROBE_SIGNAL"_s, QString::number(signalNumber));
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(TUNESTEAD_CRASH_PROBE));
        QVERIFY(probe.waitForStarted(kProcessWait));

        QByteArray output;
        while (probe.state() != QProcess::NotRunning && output.count(kCrashReport) < 2) {
            probe.waitForReadyRead(kProcessWait);
            output += probe.readAll();
        }
        // A second report is the handler taking the signal again: no end to wait for.
        const bool ended = output.count(kCrashReport) < 2
            && (probe.state() == QProcess::NotRunning || probe.waitForFinished(kProcessWait));
        output += probe.readAll();
        if (!ended) {
            probe.kill();
            probe.waitForFinished(kProcessWait);
        }
        QVERIFY2(output.contains("PASS   : FirstProbe::passes()"), output.constData());
        QCOMPARE(output.count(kCrashReport), 1);
        QVERIFY(ended);
        // Ended by the signal, or by the sanitizer's report of it.
        QVERIFY(probe.exitStatus() == QProcess::CrashExit || probe.exitCode() != 0);
    }
};

TUNESTEAD_TEST(TestMainTest)
#include "test_main_test.moc"
