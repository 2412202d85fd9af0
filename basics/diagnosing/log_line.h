#pragma once

#include <QLoggingCategory>
#include <QString>

class QUuid;

namespace tunestead {

/// The mark a line carries in front in the diagnostics log only.
enum class LogMark
{
    none,
    /// Something skipped or degraded: "🟡 ".
    warning,
    /// A failed operation: "🔴 ".
    failure
};

/// How bad a line is, in the system log.
enum class LogLevel
{
    info,
    error
};

using LogCategory = const QLoggingCategory &(*)();

/// Writes one line of a service: to the diagnostics log with the mark in front, under
/// `sourceFile` (its file name is kept) and the caller's `function` and `line`; with the same
/// text but no mark to the system log under `category`, at critical level for `LogLevel::error`
/// and at info level otherwise. Never pass a token or a request body.
void writeLogLine(LogCategory category, LogLevel level, LogMark mark, const QString &message, const QString &sourceFile,
    const char *function, int line);

/// What a line about one listen starts with: "[<listen id>] ".
QString listenPrefix(const QUuid &listenID);

} // namespace tunestead
