/*
 * Sends each message to two logs: the diagnostics log, with its source position, and Qt's category
 * logging, where noquote keeps the text free of added quotation marks.
 */
#include "app/services/services_log.h"

#include "basics/diagnosing/diagnostics_manager.h"

namespace tunestead {

// Debug messages are off by default in this category.
Q_LOGGING_CATEGORY(lcWidgetUpdateService, TUNESTEAD_BUNDLE_ID ".WidgetUpdateService", QtInfoMsg)

void writeWidgetLog(bool warning, const QString &message, const char *function, const char *file, int line)
{
    DiagnosticsManager::log(warning ? QStringLiteral("🟡 ") + message : message, QString::fromUtf8(file),
        QString::fromLatin1(function), uint(line));
    if (warning)
        qCCritical(lcWidgetUpdateService).noquote() << message;
    else
        qCInfo(lcWidgetUpdateService).noquote() << message;
}

} // namespace tunestead
