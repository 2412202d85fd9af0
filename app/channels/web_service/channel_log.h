#pragma once

#include "kit/deps/source_location.h"

#include <QLoggingCategory>
#include <QString>

namespace tunestead {

/// How a line of a web-service client or a channel reads.
enum class ChannelLogLevel
{
    /// Progress: the system log's info level, no mark.
    info,
    /// Something skipped or degraded: error level, "🟡 " in the diagnostics log.
    warning,
    /// A failed operation: error level, "🔴 " in the diagnostics log.
    failure,
};

using ChannelLogCategory = const QLoggingCategory &(*)();

/// Writes one line to the diagnostics log (with its mark and `function` as the operation) and,
/// without the mark, to the system log under `category`. Never pass a token or a request body.
void writeChannelLog(ChannelLogCategory category, ChannelLogLevel level, const QString &message, const char *function,
    SourceLocation location = SourceLocation::current());

} // namespace tunestead
