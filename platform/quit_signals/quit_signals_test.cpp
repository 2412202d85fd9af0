// Signals sent to a small program that uses QuitSignals the way the application does.
#include "testing/test_registry.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <functional>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Milliseconds; an upper limit for a hanging probe, as the waits end as soon as their condition
// holds.
constexpr int kProcessWait = 20000;

/// The probe, started and ready for signals.
class Probe
{
public:
    explicit Probe(const QStringList &arguments, std::function<void()> childModifier = {})
    {
        // The modifier runs in the child before the probe's program is loaded. An ignored signal
        // stays ignored across that step, which is how a test sets the probe's starting state.
        if (childModifier)
            m_process.setChildProcessModifier(childModifier);
        m_process.start(QStringLiteral(TUNESTEAD_QUIT_SIGNALS_PROBE), arguments);
    }
    ~Probe()
    {
        // A probe without --quits would outlive a failed check, so it is killed here.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kProcessWait);
        }
    }

    bool waitForLine(const QString &line)
    {
        // Output is collected in m_output because each read takes it out of the process. The wait
        // also stops when the probe exits, so the line is looked for once more to tell success
        // from an early end.
        return QTest::qWaitFor(
                   [&] {
                       m_output += QString::fromUtf8(m_process.readAllStandardOutput());
                       return m_output.split(u'\n').contains(line) || m_process.state() == QProcess::NotRunning;
                   },
                   kProcessWait)
            && m_output.split(u'\n').contains(line);
    }
    // Needs a running probe: processId() is 0 otherwise, and kill() with 0 signals the test's own
    // process group.
    void send(int signalNumber) { ::kill(pid_t(m_process.processId()), signalNumber); }
    bool waitForEnd()
    {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, kProcessWait);
    }
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output;
    }
    const QProcess &process() const { return m_process; }

private:
    QProcess m_process;
    QString m_output;
};

} // namespace

class QuitSignalsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachSignalAsksToQuit_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << u"SIGTERM"_s;
        QTest::newRow("SIGINT") << int(SIGINT) << u"SIGINT"_s;
        QTest::newRow("SIGHUP") << int(SIGHUP) << u"SIGHUP"_s;
    }

    void eachSignalAsksToQuit()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, name);
        Probe probe({ u"--quits"_s });
        // "ready" is printed after the handlers are installed; an earlier signal would end the
        // probe by its default action.
        QVERIFY(probe.waitForLine(u"ready"_s));

        probe.send(signalNumber);
        QVERIFY(probe.waitForEnd());
        // A normal exit with code 0 shows that the event loop ended and the signal did not kill
        // the process.
        QCOMPARE(probe.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.process().exitCode(), 0);
        QCOMPARE(probe.output(), u"ready\nquit requested by "_s + name + u'\n');
    }

    void aSecondSignalEndsTheProcessAtOnce_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<int>("second");
        QTest::newRow("SIGTERM twice") << int(SIGTERM) << u"SIGTERM"_s << int(SIGTERM);
        // SA_RESETHAND resets just the signal that arrived. A different second signal ends the
        // process here because readSignals() restored the others as well.
        QTest::newRow("SIGTERM, then SIGINT") << int(SIGTERM) << u"SIGTERM"_s << int(SIGINT);
        QTest::newRow("SIGHUP, then SIGTERM") << int(SIGHUP) << u"SIGHUP"_s << int(SIGTERM);
    }

    void aSecondSignalEndsTheProcessAtOnce()
    {
        QFETCH(int, first);
        QFETCH(QString, firstName);
        QFETCH(int, second);
        // This probe never ends its quit.
        Probe probe({});
        QVERIFY(probe.waitForLine(u"ready"_s));

        probe.send(first);
        // The line shows that the first signal has been read, so the second meets the restored
        // dispositions and does not queue in the pipe.
        QVERIFY(probe.waitForLine(u"quit requested by "_s + firstName));
        probe.send(second);
        QVERIFY(probe.waitForEnd());
        // QProcess reports death by a signal as a crash.
        QCOMPARE(probe.process().exitStatus(), QProcess::CrashExit);
    }

    void aSignalStartedIgnoredStaysIgnored()
    {
        // As under nohup.
        Probe probe({ u"--quits"_s }, [] { ::signal(SIGHUP, SIG_IGN); });
        QVERIFY(probe.waitForLine(u"ready"_s));

        // If SIGHUP were handled, its name would appear in the output compared below. SIGTERM then
        // ends the probe and shows that the other handlers still work.
        probe.send(SIGHUP);
        probe.send(SIGTERM);
        QVERIFY(probe.waitForEnd());
        QCOMPARE(probe.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.output(), u"ready\nquit requested by SIGTERM\n"_s);
    }
};

TUNESTEAD_TEST(QuitSignalsTest)
#include "quit_signals_test.moc"
