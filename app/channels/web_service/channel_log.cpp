#include "app/channels/web_service/channel_log.h"

#include "basics/diagnosing/diagnostics_manager.h"

namespace tunestead {

void writeChannelLog(ChannelLogCategory category, ChannelLogLevel level, const QString &message, const char *function,
    std::source_location location)
{
    QString marked = message;
    if (level == ChannelLogLevel::warning)
        marked = QStringLiteral("🟡 ") + message;
    else if (level == ChannelLogLevel::failure)
        marked = QStringLiteral("🔴 ") + message;
    DiagnosticsManager::log(
        marked, QString::fromUtf8(location.file_name()), QString::fromLatin1(function), uint(location.line()));
    if (level == ChannelLogLevel::info)
        qCInfo(category).noquote() << message;
    else
        qCCritical(category).noquote() << message;
}

} // namespace tunestead
