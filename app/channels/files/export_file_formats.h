#pragma once

#include "app/persistence/database/channel_type.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace tunestead {

struct ExportableTrack;

// The names and layouts of the Files channel's month files: "tracks-<yyyy-MM>.jsonl" with one
// JSON object per line, and "tracks-<yyyy-MM>.csv" with a header row. Appends and regenerations
// write a listen the same way.

/// The month of `date` in `zone` as "yyyy-MM": Gregorian, ASCII digits, whatever the locale.
QString monthString(const QDateTime &date, const QTimeZone &zone);

/// A month from its first instant, inclusive, to the next month's, exclusive, in one time zone.
struct MonthRange
{
    QDateTime start;
    QDateTime end;
};

/// The range of a "yyyy-MM" text (four-digit year, month 01 to 12); none for any other text.
std::optional<MonthRange> monthRange(const QString &month, const QTimeZone &zone);

/// "tracks-" + month + ".jsonl".
QString jsonLinesFileName(const QString &month);
/// "tracks-" + month + ".csv".
QString csvFileName(const QString &month);

/// One CSV cell as written: a cell that begins with "=", "+", "-", "@", a tab or a carriage
/// return gets a "'" in front so spreadsheets read it as text, not as a formula; a cell holding
/// a double quote, a comma, a line feed or a carriage return is enclosed in double quotes, inner
/// quotes doubled.
QString csvCell(const QString &text);

/// Rows joined with "," and each ended by one line feed.
QString csvText(const QList<QStringList> &rows);

/// The records as JSON Lines: each one compact JSON object with sorted keys and unescaped
/// slashes, followed by one line feed; empty for no record. Throws `encodingFailed` for a record
/// that does not come out as UTF-8, and the encoder's error.
QByteArray jsonLinesText(const QList<ExportableTrack> &records);

/// The records as CSV rows under the columns of `enrichmentChannels`, after the header row when
/// `withHeader`. Throws `encodingFailed` for text UTF-8 cannot carry.
QByteArray csvFileText(
    const QList<ExportableTrack> &records, const QList<ChannelType> &enrichmentChannels, bool withHeader);

/// The UTF-8 bytes of `text`, or none when it holds something UTF-8 cannot carry (a lone
/// surrogate).
std::optional<QByteArray> utf8WithoutLoss(const QString &text);

} // namespace tunestead
