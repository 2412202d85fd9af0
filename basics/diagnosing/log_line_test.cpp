/*
 * Checks that a single writeLogLine call reaches both logs with the right text. Each row pairs a
 * level with a mark and gives the line expected in either log; two captures collect what was
 * really written. The listen prefix is tested apart from that.
 */
#include "basics/diagnosing/diagnostics_log_capture.h"
#include "basics/diagnosing/log_line.h"
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"

#include <QTest>
#include <QUuid>

using namespace tunestead;

namespace {
// QtInfoMsg switches the category on from info level up; with a higher threshold the info rows
// would write nothing. The name must equal the one given to SystemLogCapture.
Q_LOGGING_CATEGORY(lcLogLineTest, "org.tunestead.Tunestead.LogLineTest", QtInfoMsg)
}

// Lets the test table carry both enums as QVariant values, which addColumn and QFETCH depend on.
Q_DECLARE_METATYPE(LogLevel)
Q_DECLARE_METATYPE(LogMark)

class LogLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesBothLogs_data()
    {
        QTest::addColumn<LogLevel>("level");
        QTest::addColumn<LogMark>("mark");
        QTest::addColumn<QString>("diagnostics");
        QTest::addColumn<QString>("system");
        QTest::newRow("progress") << LogLevel::info << LogMark::none << u"Scrobbled"_qs << u"info: Scrobbled"_qs;
        QTest::newRow("warning") << LogLevel::error << LogMark::warning << u"🟡 Scrobbled"_qs
                                 << u"error: Scrobbled"_qs;
        QTest::newRow("failure") << LogLevel::error << LogMark::failure << u"🔴 Scrobbled"_qs << u"error: Scrobbled"_qs;
        // Level and mark are independent: some services mark info lines and leave errors bare.
        QTest::newRow("marked info") << LogLevel::info << LogMark::failure << u"🔴 Scrobbled"_qs
                                     << u"info: Scrobbled"_qs;
        QTest::newRow("bare error") << LogLevel::error << LogMark::none << u"Scrobbled"_qs << u"error: Scrobbled"_qs;
    }

    void writesBothLogs()
    {
        QFETCH(LogLevel, level);
        QFETCH(LogMark, mark);
        QFETCH(QString, diagnostics);
        QFETCH(QString, system);
        testing::DiagnosticsLogCapture diagnosticsLog(u"PublishingService.swift"_qs);
        testing::SystemLogCapture systemLog("org.tunestead.Tunestead.LogLineTest");
        writeLogLine(lcLogLineTest, level, mark, u"Scrobbled"_qs, u"/src/PublishingService.swift"_qs, "publish", 12);
        QCOMPARE(diagnosticsLog.messages(), QStringList { diagnostics });
        QCOMPARE(systemLog.texts(), QStringList { system });
        // The logger is shared through DiagnosticsManager and may hold earlier entries, so only
        // the last one is looked at.
        const auto entries = DiagnosticsManager::logger()->entries();
        QCOMPARE(entries.last().location, u"PublishingService.swift:L12"_qs);
    }

    void prefixesAListen()
    {
        // The id is written in lower case and expected in upper case; the space after the bracket
        // belongs to the prefix.
        const QUuid id(u"6f1c2f0e-3b1a-4c1e-9d2a-0b7e5a1c9f33"_qs);
        QCOMPARE(listenPrefix(id), u"[6F1C2F0E-3B1A-4C1E-9D2A-0B7E5A1C9F33] "_qs);
    }
};

TUNESTEAD_TEST(LogLineTest)
#include "log_line_test.moc"
