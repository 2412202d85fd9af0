// A test executable of two classes, built with the shared test main: the first passes, the
// second ends with the signal named by TUNESTEAD_PROBE_SIGNAL (none: it passes too).
#include "testing/test_registry.h"

#include <QTest>

#include <csignal>

class FirstProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passes() { QVERIFY(true); }
};

class SecondProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsWithTheSignal()
    {
        const int signalNumber = qEnvironmentVariableIntValue("TUNESTEAD_PROBE_SIGNAL");
        if (signalNumber > 0)
            std::raise(signalNumber);
    }
};

TUNESTEAD_TEST(FirstProbe)
TUNESTEAD_TEST(SecondProbe)
#include "crash_probe.moc"
