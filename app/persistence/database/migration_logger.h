#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace tunestead {

/// Logs the schema and launch migrations. They run when the database is first opened, which
/// can be before the diagnostics log exists: each line goes to the system log at once and to
/// the diagnostics log, prefixed "[Migration] ", either at once or at the next `flush()`.
class MigrationLogger
{
public:
    /// One line waiting for the diagnostics log.
    struct BufferedMessage
    {
        QString message;
        QString file;
        QString function;
        unsigned line = 0;

        bool operator==(const BufferedMessage &) const = default;
    };

    using DiagnosticsLog
        = std::function<void(const QString &message, const QString &file, const QString &function, unsigned line)>;

    MigrationLogger() = delete;

    static void log(const QString &message, const QString &file, const QString &function, unsigned line);

    /// Writes the buffered lines to the diagnostics log, in order, and empties the buffer. Before
    /// the diagnostics log is connected it only reports that and keeps the buffer.
    static void flush();

    /// Connects the diagnostics log (the application does this when it sets the log up, then
    /// flushes); an empty function disconnects it, and lines are buffered again.
    static void setDiagnosticsLog(DiagnosticsLog diagnosticsLog);
};

} // namespace tunestead
