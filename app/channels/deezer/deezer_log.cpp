/*
 * Writes one message to both the diagnostics log and a Qt logging category, marking warnings
 * differently in each.
 */
#include "app/channels/deezer/deezer_log.h"

#include "basics/diagnosing/diagnostics_manager.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcDeezerAPI, TUNESTEAD_BUNDLE_ID ".DeezerAPI", QtInfoMsg)
}

void writeDeezerLog(bool warning, const QString &message, const char *function, const char *file, int line)
{
    DiagnosticsManager::log(warning ? QStringLiteral("🟡 ") + message : message, QString::fromUtf8(file),
        QString::fromLatin1(function), uint(line));
    // Without noquote() the stream would put quotation marks around the string and escape special
    // characters in it.
    if (warning)
        qCCritical(lcDeezerAPI).noquote() << message;
    else
        qCInfo(lcDeezerAPI).noquote() << message;
}

} // namespace tunestead
