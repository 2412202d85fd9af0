/*
 * Checks the time before the diagnostics log is on: log calls without any manager, a set-up that
 * fails, and the set-up that at last succeeds. The test slots build on one another and rely on Qt
 * Test running them in the order of their declaration. The first needs a process in which create()
 * was never called, and the last counts on the earlier messages having been dropped, not kept for
 * later.
 */
#include "basics/diagnosing/diagnostics_manager.h"
#include "basics/diagnosing/diagnostics_test_support.h"
#include "basics/error_tracking/error_tracking_dependencies.h"
#include "kit/deps/dependencies.h"
#include "testing/environment_override.h"
#include "testing/temporary_data_folder.h"
#include "testing/test_registry.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>

#include <stdexcept>

using namespace tunestead;

// Runs in a process of its own: the diagnostics log is switched on once per process.
class DiagnosticsPrelaunchTest : public QObject
{
    Q_OBJECT

    testing::TemporaryDataFolder m_data;

    QString logFile() const { return m_data.filePath(u"Diagnostics/diagnostics.log"_qs); }

private Q_SLOTS:
    // One row for each way of calling log() that the switch below knows, so a failure names the
    // call that left a trace.
    void logCallsBeforeSetUpLeaveNoTrace_data()
    {
        QTest::addColumn<int>("call");
        QTest::newRow("message") << 0;
        QTest::newRow("message with position") << 1;
        QTest::newRow("error with description") << 2;
        QTest::newRow("error") << 3;
    }

    void logCallsBeforeSetUpLeaveNoTrace()
    {
        QFETCH(int, call);
        const std::runtime_error error("lost");
        switch (call) {
        case 0:
            DiagnosticsManager::log(u"too early"_qs);
            break;
        case 1:
            DiagnosticsManager::log(u"[Migration] too early"_qs, u"App/Persistence/Database"_qs, u"migrate()"_qs, 12);
            break;
        case 2:
            DiagnosticsManager::log(error, u"too early"_qs);
            break;
        default:
            DiagnosticsManager::log(error);
        }
        // Logging alone must not create a manager, a logger or a file. These checks hold only as
        // long as no earlier slot has called create().
        QVERIFY(!DiagnosticsManager::shared());
        QVERIFY(!DiagnosticsManager::logger());
        QVERIFY(!QFile::exists(logFile()));
    }

    void failedSetUpKeepsTheLogOff()
    {
        // A file where the data folder should be: the log cannot be made.
        QFile blocker(m_data.filePath(u"blocker"_qs));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto [tracking, transport] = testing::RecordingErrorTransport::client();
        {
            const testing::EnvironmentOverride dataFolder("TUNESTEAD_DATA_DIR", blocker.fileName().toUtf8());
            // Lives as long as the block, so the error tracking used by create() is the recording
            // one, and the last slot runs without it.
            DependencyScope scope;
            scope.set<ErrorTracking>(tracking);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Could not create the folder"_qs));
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Failed to setup Diagnostics Logger: "_qs));
            // A failed log does not stop the manager from being made: it is returned and shared,
            // so reports remain possible without a log.
            const auto manager = DiagnosticsManager::create({}, std::nullopt, {}, u"support@tunestead.org"_qs);
            QCOMPARE(DiagnosticsManager::shared(), manager);
        }

        QVERIFY(!DiagnosticsManager::logger());
        DiagnosticsManager::log(u"dropped after the failure"_qs);
        QVERIFY(!QFile::exists(logFile()));
        const auto events = transport->events();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0][u"contexts"_qs][u"Custom Metadata"_qs].toObject(), QJsonObject());
        // The event has to carry the full type name of the error, namespace included, so renaming
        // the type shows up here.
        QCOMPARE(events[0][u"exception"_qs][u"values"_qs][0][u"type"_qs].toString(),
                 u"tunestead::DiagnosticsLoggerError"_qs);
    }

    void laterSetUpSwitchesTheLogOn()
    {
        DiagnosticsManager::create({}, std::nullopt, {}, u"support@tunestead.org"_qs);
        QVERIFY(DiagnosticsManager::logger());
        DiagnosticsManager::log(u"kept"_qs);
        const auto entries = DiagnosticsManager::logger()->entries();
        // Exactly one entry: what was logged before the set-up and after the failed one does not
        // turn up afterwards.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].message, u"kept"_qs);
        // Keeps the part before the first colon, so "name.cpp:L5" is compared as "name.cpp" and
        // the test does not depend on its own line numbers.
        QCOMPARE(entries[0].location.section(u':', 0, 0), u"diagnostics_prelaunch_test.cpp"_qs);
    }
};

TUNESTEAD_TEST(DiagnosticsPrelaunchTest)
#include "diagnostics_prelaunch_test.moc"
