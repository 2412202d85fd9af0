// The runner the running program uses, as opposed to the ones tests build with their own limits.
#include "platform/workflows/shortcuts_runner.h"
#include "platform/workflows/shortcuts_runner_client.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

class ShortcutsRunnerClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theLiveRunnerEndsARunAfterFiveMinutes()
    {
        const std::shared_ptr<const ShortcutsRunner> runner = ShortcutsRunnerClient::liveRunner();
        QVERIFY(runner);
        QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(runner->timeLimit()).count(), 300);
    }
};

TUNESTEAD_TEST(ShortcutsRunnerClientTest)
#include "shortcuts_runner_client_test.moc"
