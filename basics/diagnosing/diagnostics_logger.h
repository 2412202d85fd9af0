#pragma once

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <stdexcept>

namespace tunestead {

/// One line of the diagnostics log.
struct DiagnosticsLogEntry
{
    QDateTime date;
    /// The source file's name, ":L" and the line ("track_store.cpp:L42").
    QString location;
    /// The message, or an error entry's description.
    QString message;
    bool isError = false;
    /// An error entry's error text.
    QString errorText;

    friend bool operator==(const DiagnosticsLogEntry &, const DiagnosticsLogEntry &) = default;
};

/// The diagnostics log could not be set up.
class DiagnosticsLoggerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The diagnostics log: one JSON line per entry in a file that keeps the newest entries up to a
/// size limit, across launches. Safe to use from any thread; writes are serialised.
class DiagnosticsLogger
{
public:
    static constexpr qint64 kDefaultMaximumSize = 2 * 1024 * 1024;

    /// Opens (creating when needed) the log in `folder`. Throws DiagnosticsLoggerError.
    explicit DiagnosticsLogger(const QString &folder, qint64 maximumSize = kDefaultMaximumSize);
    ~DiagnosticsLogger();

    /// The log of the data folder: "<data folder>/Diagnostics".
    static QString defaultFolder();
    QString filePath() const { return m_file.fileName(); }

    void log(const QString &message, const QString &file, uint line);
    void logError(const QString &errorText, const QString &description, const QString &file, uint line);

    /// Every kept entry, oldest first.
    QList<DiagnosticsLogEntry> entries() const;

private:
    void append(const DiagnosticsLogEntry &entry);
    void trimLocked();

    mutable QMutex m_mutex;
    QFile m_file;
    qint64 m_maximumSize;
};

} // namespace tunestead
