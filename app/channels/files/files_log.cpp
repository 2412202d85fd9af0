#include "app/channels/files/files_log.h"

#include "basics/diagnosing/diagnostics_manager.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcFilesChannel, TUNESTEAD_BUNDLE_ID ".FilesChannel", QtInfoMsg)
}

void writeFilesLog(bool warning, const QString &message, const char *function, std::source_location location)
{
    DiagnosticsManager::log(warning ? QStringLiteral("🟡 ") + message : message,
        QString::fromUtf8(location.file_name()), QString::fromLatin1(function), uint(location.line()));
    if (warning)
        qCCritical(lcFilesChannel).noquote() << message;
    else
        qCInfo(lcFilesChannel).noquote() << message;
}

} // namespace tunestead
