#pragma once

#include <QLoggingCategory>
#include <QString>

namespace tunestead {

/// The mark a line carries in front in the diagnostics log only.
enum class ServiceLogMark
{
    none,
    warning,
    failure
};

using ServiceLogCategory = const QLoggingCategory &(*)();

/// One line of a channel-framework service: to the diagnostics log with the mark ("🟡 ",
/// "🔴 ") in front, under `sourceFile`, `function` and `line`; with the same text but no mark to
/// the system log under `category`, at error level when `isError`, else at info level.
void writeServiceLine(ServiceLogCategory category, bool isError, ServiceLogMark mark, const QString &message,
    const QString &sourceFile, const char *function, int line);

} // namespace tunestead
