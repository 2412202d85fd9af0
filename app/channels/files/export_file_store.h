#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>

class QSaveFile;

namespace tunestead {

/// How a month file that is rewritten whole is put in place. The live commit renames the
/// finished copy over the old file, so a failure or a crash leaves the old file whole; tests
/// make it fail.
struct WholeFileSaving
{
    std::function<bool(QSaveFile &file)> commit;

    static WholeFileSaving live();
};

// The file work of the Files channel. Each call blocks on the disk: run it off the application
// thread. Failures are thrown as ExportFileError.
namespace export_files {

/// Makes the folder and any missing parents; a folder that exists is fine.
void makeFolder(const QString &folder);

/// Whether the JSON Lines file already holds a record of the listen.
bool jsonLinesHoldsListen(const QString &path, const QUuid &listenID);
/// Whether the CSV file already holds a row of the listen (a row that begins with its id).
bool csvHoldsListen(const QString &path, const QUuid &listenID);

/// Adds `bytes` at the end of the file, creating it when there is none. A failed write puts
/// the file back as it was, so a retry finds no half record.
void appendBytes(const QString &path, const QByteArray &bytes);

/// Replaces the whole file with `bytes` (creating it), through `saving`.
void replaceWhole(const QString &path, const QByteArray &bytes, const WholeFileSaving &saving);

/// The names of the month files in `folder` that the program wrote: regular files named
/// "tracks-<yyyy-MM>.jsonl" or "tracks-<yyyy-MM>.csv" whose first line is one of its JSON records,
/// or begins with its CSV header (`csvHeader`, the columns every export has). A link, an empty
/// file or another program's file of the same name is none of them.
QStringList ownMonthFiles(const QString &folder, const QByteArray &csvHeader);

/// Removes the file; one already gone is fine.
void removeFile(const QString &path);

/// True when the CSV file's first line has another number of columns than `expectedColumns`.
/// Only its first 4,096 bytes are read; a missing, unreadable or non-UTF-8 first line is no
/// mismatch. Columns are counted by commas, without CSV quoting.
bool csvHeadersMismatch(const QString &path, qsizetype expectedColumns);

} // namespace export_files

} // namespace tunestead
