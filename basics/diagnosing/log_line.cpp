/*
 * Sends one message to two logs: the mark goes only into the diagnostics log, while the level only
 * picks the severity in the system log.
 */
#include "basics/diagnosing/log_line.h"

#include "basics/diagnosing/diagnostics_manager.h"
#include "kit/async/generators.h"

namespace tunestead {

namespace {
QString markText(LogMark mark)
{
    switch (mark) {
    case LogMark::warning:
        return QStringLiteral("🟡 ");
    case LogMark::failure:
        return QStringLiteral("🔴 ");
    case LogMark::none:
        break;
    }
    return {};
}
} // namespace

void writeLogLine(LogCategory category, LogLevel level, LogMark mark, const QString &message, const QString &sourceFile,
    const char *function, int line)
{
    DiagnosticsManager::log(markText(mark) + message, sourceFile, QString::fromLatin1(function), uint(line));
    // Without noquote(), QDebug would put the text in quotation marks and escape characters in it.
    if (level == LogLevel::error)
        qCCritical(category).noquote() << message;
    else
        qCInfo(category).noquote() << message;
}

QString listenPrefix(const QUuid &listenID)
{
    return QLatin1Char('[') + uuidString(listenID) + QStringLiteral("] ");
}

} // namespace tunestead
