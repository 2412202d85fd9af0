/*
 * Checks when migration lines reach the diagnostics log: after a flush if they were logged before
 * a function was connected, at once if after. A recording function appends what it receives to a
 * vector, which the tests compare with the expected lines. The logger's state is shared by the
 * whole process, so it is reset around each test.
 */
#include "app/persistence/database/migration_logger.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

namespace {

struct Line
{
    QString message;
    QString file;
    QString function;
    unsigned line;
    bool operator==(const Line &) const = default;
};

} // namespace

class MigrationLoggerTest : public QObject
{
    Q_OBJECT

    std::vector<Line> m_diagnostics;

    void connectDiagnostics()
    {
        // The function captures `this`, so it must be disconnected before the test object goes
        // away; `cleanup` does that after each test.
        MigrationLogger::setDiagnosticsLog(
            [this](const QString &message, const QString &file, const QString &function, unsigned line) {
                m_diagnostics.push_back({ message, file, function, line });
            });
    }

private Q_SLOTS:
    // Start each test with an empty buffer and no diagnostics log.
    void init()
    {
        // `flush` keeps the buffer while nothing is connected, so a function that discards its
        // input is connected first to drain what an earlier test left.
        MigrationLogger::setDiagnosticsLog([](const QString &, const QString &, const QString &, unsigned) {});
        MigrationLogger::flush();
        MigrationLogger::setDiagnosticsLog({});
        m_diagnostics.clear();
    }

    void cleanup() { MigrationLogger::setDiagnosticsLog({}); }

    void linesBeforeTheSetUpWaitForTheFlush()
    {
        // An expected message that never arrives fails the test, so this also checks that the
        // system log gets the line at once and without the prefix.
        QTest::ignoreMessage(QtInfoMsg, "v1: Creating initial tables");
        QTest::ignoreMessage(QtInfoMsg, "v2: Removing publish_after column");
        MigrationLogger::log(
            QStringLiteral("v1: Creating initial tables"), QStringLiteral("m.cpp"), QStringLiteral("migrator"), 10);
        MigrationLogger::log(QStringLiteral("v2: Removing publish_after column"), QStringLiteral("m.cpp"),
            QStringLiteral("migrator"), 20);
        connectDiagnostics();
        // Connecting alone must not replay the two waiting lines.
        QVERIFY(m_diagnostics.empty());

        MigrationLogger::flush();
        const std::vector<Line> expected {
            { QStringLiteral("[Migration] v1: Creating initial tables"), QStringLiteral("m.cpp"),
                QStringLiteral("migrator"), 10 },
            { QStringLiteral("[Migration] v2: Removing publish_after column"), QStringLiteral("m.cpp"),
                QStringLiteral("migrator"), 20 },
        };
        QCOMPARE(m_diagnostics, expected);

        // The first flush emptied the buffer, so a second one must not write the lines again.
        MigrationLogger::flush();
        QCOMPARE(m_diagnostics, expected);
    }

    void linesAfterTheSetUpGoStraightThrough()
    {
        connectDiagnostics();
        QTest::ignoreMessage(QtInfoMsg, "v3: Adding recognized_at index");
        MigrationLogger::log(
            QStringLiteral("v3: Adding recognized_at index"), QStringLiteral("m.cpp"), QStringLiteral("migrator"), 30);
        const std::vector<Line> expected { { QStringLiteral("[Migration] v3: Adding recognized_at index"),
            QStringLiteral("m.cpp"), QStringLiteral("migrator"), 30 } };
        QCOMPARE(m_diagnostics, expected);
        // A line passed straight through was never buffered; a flush now must not repeat it.
        MigrationLogger::flush();
        QCOMPARE(m_diagnostics, expected);
    }

    void flushBeforeTheSetUpKeepsTheBuffer()
    {
        QTest::ignoreMessage(QtInfoMsg, "v4: Removing shazam_creation_date column");
        MigrationLogger::log(QStringLiteral("v4: Removing shazam_creation_date column"), QStringLiteral("m.cpp"),
            QStringLiteral("migrator"), 40);
        // This flush is refused with a critical message, and the line has to survive it for the
        // next flush.
        QTest::ignoreMessage(QtCriticalMsg, "flush() called before DiagnosticsManager.setup()");
        MigrationLogger::flush();

        connectDiagnostics();
        MigrationLogger::flush();
        QCOMPARE(m_diagnostics.size(), std::size_t(1));
        QCOMPARE(m_diagnostics[0].message, QStringLiteral("[Migration] v4: Removing shazam_creation_date column"));
    }
};

TUNESTEAD_TEST(MigrationLoggerTest)
#include "migration_logger_test.moc"
