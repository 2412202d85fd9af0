#pragma once

#include <QLoggingCategory>
#include <QString>

#include <source_location>

namespace tunestead {

Q_DECLARE_LOGGING_CATEGORY(lcLastFMAPI)
Q_DECLARE_LOGGING_CATEGORY(lcLastFMChannel)

/// How a line of the Last.fm client or channel reads.
enum class LastFMLogLevel
{
    /// Progress: the system log's info level, no mark.
    info,
    /// Something skipped: error level, "🟡 " in the diagnostics log.
    warning,
    /// A failed operation: error level, "🔴 " in the diagnostics log.
    failure,
};

using LastFMLogCategory = const QLoggingCategory &(*)();

/// One line to the diagnostics log (with its mark, `function` as the operation) and, without
/// the mark, to the system log. Never pass a key, a secret or a request body.
void writeLastFMLog(LastFMLogCategory category, LastFMLogLevel level, const QString &message, const char *function,
    std::source_location location = std::source_location::current());

} // namespace tunestead
