/*
 * Sends a migration line to the system log, then under one mutex passes it to the connected
 * diagnostics function or queues it. Connecting a function replays nothing by itself: a line
 * logged between connecting and flushing arrives ahead of the older queued ones.
 */
#include "app/persistence/database/migration_logger.h"

#include <QLoggingCategory>

#include <mutex>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcMigrations, TUNESTEAD_BUNDLE_ID ".Migrations")

const QString kPrefix = QStringLiteral("[Migration] ");

struct State
{
    std::mutex mutex;
    MigrationLogger::DiagnosticsLog diagnosticsLog;
    std::vector<MigrationLogger::BufferedMessage> buffer;
};

State &state()
{
    static State instance;
    return instance;
}

} // namespace

void MigrationLogger::log(const QString &message, const QString &file, const QString &function, unsigned line)
{
    qCInfo(lcMigrations).noquote() << message;
    State &s = state();
    // The lock is still held while the diagnostics function runs, so that function must not call
    // back into this class: std::mutex is not recursive.
    std::lock_guard lock(s.mutex);
    if (s.diagnosticsLog)
        s.diagnosticsLog(kPrefix + message, file, function, line);
    else
        s.buffer.push_back(BufferedMessage { message, file, function, line });
}

void MigrationLogger::flush()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (!s.diagnosticsLog) {
        qCCritical(lcMigrations).noquote() << "flush() called before DiagnosticsManager.setup()";
        return;
    }
    for (const BufferedMessage &buffered : s.buffer)
        s.diagnosticsLog(kPrefix + buffered.message, buffered.file, buffered.function, buffered.line);
    s.buffer.clear();
}

void MigrationLogger::setDiagnosticsLog(DiagnosticsLog diagnosticsLog)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.diagnosticsLog = std::move(diagnosticsLog);
}

} // namespace tunestead
