/*
 * Does the blocking disk work behind the monthly listen files: making the folder, searching a file
 * for a listen, adding records, swapping in a rewritten file, and picking out the files that carry
 * the program's own records. Searches and the header check answer false when a file is missing or
 * cannot be opened, so a caller goes on to its append and meets the real error there. The writing
 * calls throw ExportFileError instead. No state is kept between calls, so a search followed by an
 * append is one step only if the caller keeps other writers out.
 */
#include "app/channels/files/export_file_store.h"

#include "app/channels/files/files_channel_error.h"
#include "kit/async/generators.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

namespace tunestead {

WholeFileSaving WholeFileSaving::live()
{
    return { [](QSaveFile &file) { return file.commit(); } };
}

namespace export_files {

namespace {

QString nameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

/// Runs `found` over the whole file's bytes; false when there is no readable file.
template<typename Search> bool searchFile(const QString &path, Search found)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    // Zero bytes cannot be mapped, and an empty file holds no listen anyway.
    if (file.size() == 0)
        return false;
    // A month file is searched in place rather than read into memory.
    if (const uchar *mapped = file.map(0, file.size())) {
        const bool result = found(QByteArrayView(mapped, file.size()));
        file.unmap(const_cast<uchar *>(mapped));
        return result;
    }
    // Reached when mapping fails, as some file systems do not support it; the answer is the same,
    // only the whole file is then in memory.
    const QByteArray contents = file.readAll();
    return found(QByteArrayView(contents));
}

} // namespace

void makeFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw ExportFileError(QStringLiteral("Could not create the folder"), nameOf(folder),
            QStringLiteral("the path cannot be created"));
}

bool jsonLinesHoldsListen(const QString &path, const QUuid &listenID)
{
    // With sorted keys a record's own "id" is the one followed by "isLiked"; an enrichment's
    // "id" never is.
    const QByteArray needle
        = QByteArrayLiteral("\"id\":\"") + uuidString(listenID).toLatin1() + QByteArrayLiteral("\",\"isLiked\":");
    return searchFile(path, [&needle](QByteArrayView contents) { return contents.indexOf(needle) >= 0; });
}

bool csvHoldsListen(const QString &path, const QUuid &listenID)
{
    // The comma closes the id column, and the two tests below accept the id only at the start of
    // the file or right after a line break, so the same id in a later column is no match.
    const QByteArray id = uuidString(listenID).toLatin1() + ',';
    return searchFile(path, [&id](QByteArrayView contents) {
        if (contents.startsWith(id))
            return true;
        return contents.indexOf(QByteArray('\n' + id)) >= 0;
    });
}

void appendBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    const bool existed = file.exists();
    // Taken before the open, as the length to cut back to if the write fails halfway.
    const qint64 previousSize = existed ? file.size() : 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw ExportFileError(QStringLiteral("Could not open"), nameOf(path), file.errorString());
    const qint64 written = file.write(bytes);
    // A buffered write can report full success while the disk is full; the flush is what brings
    // that failure out.
    const bool flushed = written == bytes.size() && file.flush();
    if (flushed) {
        file.close();
        return;
    }
    // Read before the clean-up, because resize and close can replace the error text.
    const QString reason = file.errorString();
    if (existed)
        file.resize(previousSize);
    file.close();
    if (!existed)
        QFile::remove(path);
    throw ExportFileError(QStringLiteral("Could not write"), nameOf(path), reason);
}

void replaceWhole(const QString &path, const QByteArray &bytes, const WholeFileSaving &saving)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ExportFileError(QStringLiteral("Could not write"), nameOf(path), file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw ExportFileError(QStringLiteral("Could not write"), nameOf(path), reason);
    }
    // Until the commit the old file stays as it was; an uncommitted copy is removed with `file`.
    if (!saving.commit(file))
        throw ExportFileError(QStringLiteral("Could not save"), nameOf(path), file.errorString());
}

QStringList ownMonthFiles(const QString &folder, const QByteArray &csvHeader)
{
    // The name filters below also let through "tracks-2027-13.jsonl"; this pattern holds the month
    // to 01 to 12.
    static const QRegularExpression monthFileName(QStringLiteral("^tracks-\\d{4}-(0[1-9]|1[0-2])\\.(jsonl|csv)$"));
    QStringList names;
    const QDir directory(folder);
    const QFileInfoList entries = directory.entryInfoList(
        { QStringLiteral("tracks-*.jsonl"), QStringLiteral("tracks-*.csv") }, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !monthFileName.match(entry.fileName()).hasMatch())
            continue;
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A record of the program's is a few kilobytes; its first line tells whose file it is.
        const QByteArray line = file.readLine(1 << 20).trimmed();
        const bool isCsv = entry.suffix() == u"csv";
        // The header must end there or go on with a comma, so extra enrichment columns pass but a
        // longer last column name does not.
        const bool ownCsv = line == csvHeader || line.startsWith(QByteArray(csvHeader + ','));
        const bool ownJsonLines = line.startsWith('{') && line.endsWith('}') && line.contains("\"id\":\"")
            && line.contains("\",\"isLiked\":");
        const bool own = isCsv ? ownCsv : ownJsonLines;
        if (own)
            names.append(entry.fileName());
    }
    return names;
}

void removeFile(const QString &path)
{
    QFile file(path);
    if (!file.remove() && file.exists())
        throw ExportFileError(QStringLiteral("Could not remove"), nameOf(path), file.errorString());
}

bool csvHeadersMismatch(const QString &path, qsizetype expectedColumns)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4096);
    if (head.isNull() && file.error() != QFileDevice::NoError)
        return false;
    // Only the first line is decoded: a character cut at the 4,096th byte further down says
    // nothing about the header.
    qsizetype lineEnd = head.size();
    // The earliest break of the four wins, so a line ending in "\r\n" stops before the "\r".
    for (const char breakCharacter : { '\n', '\r', '\v', '\f' }) {
        const qsizetype found = head.indexOf(breakCharacter);
        if (found >= 0 && found < lineEnd)
            lineEnd = found;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString line = utf8(QByteArrayView(head).first(lineEnd));
    if (utf8.hasError())
        return false;
    // These three breaks take several bytes in UTF-8, so they can be looked for only after
    // decoding.
    for (const QChar breakCharacter : { QChar(0x85), QChar(0x2028), QChar(0x2029) }) {
        const qsizetype found = line.indexOf(breakCharacter);
        if (found >= 0)
            line.truncate(found);
    }
    // 19 commas make 20 columns. An empty file has no comma and counts as one column, which is a
    // mismatch for a wider header.
    return line.count(u',') + 1 != expectedColumns;
}

} // namespace export_files

} // namespace tunestead
