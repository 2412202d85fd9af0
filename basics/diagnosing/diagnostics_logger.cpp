/*
 * Keeps the diagnostics log as a file with one compact JSON object per line. log() and logError()
 * build an entry and pass it to append(), which writes it and, once the file exceeds the size
 * limit, has trimLocked() cut it back. entries() reads the file from disk each time. m_mutex
 * guards these steps; trimLocked() expects its caller to hold it and must not take it again, since
 * a QMutex made this way is not recursive.
 */
#include "basics/diagnosing/diagnostics_logger.h"

#include "kit/settings/application_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace tunestead {

namespace {

const QString kFileName = QStringLiteral("diagnostics.log");

QString locationOf(const QString &file, uint line)
{
    return QFileInfo(file).fileName() + u":L" + QString::number(line);
}

QByteArray encode(const DiagnosticsLogEntry &entry)
{
    // JSON escapes line breaks inside a message, so an entry stays on one physical line, as
    // entries() needs when it reads line by line.
    QJsonObject object{
        {QStringLiteral("date"), entry.date.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("location"), entry.location},
        {QStringLiteral("message"), entry.message},
    };
    if (entry.isError) {
        object.insert(QStringLiteral("error"), true);
        object.insert(QStringLiteral("errorText"), entry.errorText);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<DiagnosticsLogEntry> decode(const QByteArray &line)
{
    // Broken JSON gives a null document, whose object is empty, so the line counts as no entry.
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    if (object.isEmpty())
        return std::nullopt;
    DiagnosticsLogEntry entry;
    entry.date = QDateTime::fromString(object.value(u"date").toString(), Qt::ISODateWithMs);
    entry.location = object.value(u"location").toString();
    entry.message = object.value(u"message").toString();
    // encode() writes the two error keys for errors only; when absent they read back as false and
    // an empty text.
    entry.isError = object.value(u"error").toBool();
    entry.errorText = object.value(u"errorText").toString();
    return entry;
}

} // namespace

DiagnosticsLogger::DiagnosticsLogger(const QString &folder, qint64 maximumSize)
    : m_maximumSize(maximumSize)
{
    if (!ApplicationPaths::ensurePrivateFolder(folder))
        throw DiagnosticsLoggerError("Could not create the diagnostics log folder");
    m_file.setFileName(QDir(folder).filePath(kFileName));
    // The log is the user's alone: made 0600, or tightened when an earlier version left it open.
    ApplicationPaths::keepPrivate(m_file.fileName());
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Append, QFile::ReadOwner | QFile::WriteOwner))
        throw DiagnosticsLoggerError("Could not open the diagnostics log: " + m_file.errorString().toStdString());
    QMutexLocker lock(&m_mutex);
    trimLocked();
}

DiagnosticsLogger::~DiagnosticsLogger() = default;

QString DiagnosticsLogger::defaultFolder()
{
    return QDir(ApplicationPaths::dataFolder()).filePath(QStringLiteral("Diagnostics"));
}

void DiagnosticsLogger::log(const QString &message, const QString &file, uint line)
{
    append({QDateTime::currentDateTimeUtc(), locationOf(file, line), message, false, QString()});
}

void DiagnosticsLogger::logError(const QString &errorText, const QString &description, const QString &file, uint line)
{
    append({QDateTime::currentDateTimeUtc(), locationOf(file, line), description, true, errorText});
}

QList<DiagnosticsLogEntry> DiagnosticsLogger::entries() const
{
    QMutexLocker lock(&m_mutex);
    QFile reader(m_file.fileName());
    QList<DiagnosticsLogEntry> result;
    if (!reader.open(QIODevice::ReadOnly))
        return result;
    while (!reader.atEnd()) {
        // A line cut short by a crash is skipped.
        if (auto entry = decode(reader.readLine()))
            result << *entry;
    }
    return result;
}

void DiagnosticsLogger::append(const DiagnosticsLogEntry &entry)
{
    QMutexLocker lock(&m_mutex);
    m_file.write(encode(entry));
    // Flushed so that entries(), which opens the file by name through a handle of its own, finds
    // the line.
    m_file.flush();
    if (m_file.size() > m_maximumSize)
        trimLocked();
}

void DiagnosticsLogger::trimLocked()
{
    if (m_file.size() <= m_maximumSize)
        return;
    // Keep the newest half so trimming stays rare; rewritten atomically so a crash keeps the log.
    QFile reader(m_file.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return;
    // With a limit of 4096 and a file of 4100 bytes, reading starts at 4100 - 2048 = 2052.
    reader.seek(reader.size() - m_maximumSize / 2);
    reader.readLine(); // the first line is likely cut
    const QByteArray kept = reader.readAll();
    reader.close();
    QSaveFile writer(m_file.fileName());
    // A failure leaves the old file in place, still over the limit, so the next append() tries
    // again.
    if (!writer.open(QIODevice::WriteOnly) || writer.write(kept) != kept.size() || !writer.commit())
        return;
    // commit() puts a new file at the path while m_file still holds the old one; without
    // reopening, later entries would go to the replaced file.
    m_file.close();
    m_file.open(QIODevice::ReadWrite | QIODevice::Append);
}

} // namespace tunestead
