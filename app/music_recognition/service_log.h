#pragma once

#include <QLoggingCategory>
#include <QString>

namespace tunestead {

/// The mark a warning or failure line carries in front in the diagnostics log only.
enum class LogMarker
{
    none,
    warning,
    failure
};

/// How bad a line is, in the system log.
enum class LogLevel
{
    info,
    error
};

using LogCategory = const QLoggingCategory &(*)();

/// Writes one line of a service: to the diagnostics log with the marker ("🟡 ", "🔴 ") in front,
/// the source file given and the caller's function and line, and with the same text but no
/// marker to the system log under `category`.
void writeServiceLog(LogCategory category, LogLevel level, LogMarker marker, const QString &message,
    const QString &sourceFile, const char *function, int line);

} // namespace tunestead
