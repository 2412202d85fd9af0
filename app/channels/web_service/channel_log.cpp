/*
 * Maps the severities of a channel line onto the log's levels and marks. Warnings and failures
 * share the error level, so only the mark tells them apart, and info lines carry none.
 */
#include "app/channels/web_service/channel_log.h"

#include "basics/diagnosing/log_line.h"

namespace tunestead {

void writeChannelLog(ChannelLogCategory category, ChannelLogLevel level, const QString &message, const char *function,
    SourceLocation location)
{
    const LogMark mark = level == ChannelLogLevel::warning ? LogMark::warning
        : level == ChannelLogLevel::failure                ? LogMark::failure
                                                           : LogMark::none;
    writeLogLine(category, level == ChannelLogLevel::info ? LogLevel::info : LogLevel::error, mark, message,
        QString::fromUtf8(location.file_name()), function, int(location.line()));
}

} // namespace tunestead
