/*
 * Sends one service line to two logs: the marker changes only the diagnostics text, and the level
 * only picks between critical and info in the system log.
 */
#include "app/music_recognition/service_log.h"

#include "basics/diagnosing/diagnostics_manager.h"

namespace tunestead {

namespace {
QString markerText(LogMarker marker)
{
    switch (marker) {
    case LogMarker::warning:
        return QStringLiteral("🟡 ");
    case LogMarker::failure:
        return QStringLiteral("🔴 ");
    case LogMarker::none:
        break;
    }
    return {};
}
} // namespace

void writeServiceLog(LogCategory category, LogLevel level, LogMarker marker, const QString &message,
    const QString &sourceFile, const char *function, int line)
{
    DiagnosticsManager::log(markerText(marker) + message, sourceFile, QString::fromLatin1(function), uint(line));
    // category is a function pointer, which the Qt macros call to get the category itself.
    if (level == LogLevel::error)
        qCCritical(category).noquote() << message;
    else
        qCInfo(category).noquote() << message;
}

} // namespace tunestead
