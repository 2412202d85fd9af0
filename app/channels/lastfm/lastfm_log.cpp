#include "app/channels/lastfm/lastfm_log.h"

#include "basics/diagnosing/diagnostics_manager.h"

namespace tunestead {

Q_LOGGING_CATEGORY(lcLastFMAPI, TUNESTEAD_BUNDLE_ID ".LastFMAPI")
Q_LOGGING_CATEGORY(lcLastFMChannel, TUNESTEAD_BUNDLE_ID ".LastFMChannel")

void writeLastFMLog(LastFMLogCategory category, LastFMLogLevel level, const QString &message, const char *function,
    std::source_location location)
{
    QString marked = message;
    if (level == LastFMLogLevel::warning)
        marked = QStringLiteral("🟡 ") + message;
    else if (level == LastFMLogLevel::failure)
        marked = QStringLiteral("🔴 ") + message;
    DiagnosticsManager::log(
        marked, QString::fromUtf8(location.file_name()), QString::fromLatin1(function), uint(location.line()));
    if (level == LastFMLogLevel::info)
        qCInfo(category).noquote() << message;
    else
        qCCritical(category).noquote() << message;
}

} // namespace tunestead
