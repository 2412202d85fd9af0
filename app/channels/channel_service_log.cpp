/*
 * Sends one service message to two logs, marked in the diagnostics log and unmarked in the system
 * log.
 */
#include "app/channels/channel_service_log.h"

#include "basics/diagnosing/diagnostics_manager.h"

namespace tunestead {

void writeServiceLine(ServiceLogCategory category, bool isError, ServiceLogMark mark, const QString &message,
    const QString &sourceFile, const char *function, int line)
{
    QString marked = message;
    if (mark == ServiceLogMark::warning)
        marked = QStringLiteral("🟡 ") + message;
    else if (mark == ServiceLogMark::failure)
        marked = QStringLiteral("🔴 ") + message;
    DiagnosticsManager::log(marked, sourceFile, QString::fromLatin1(function), uint(line));
    // The level follows isError alone; a failure mark without it is still logged at info level.
    if (isError)
        qCCritical(category).noquote() << message;
    else
        qCInfo(category).noquote() << message;
}

} // namespace tunestead
