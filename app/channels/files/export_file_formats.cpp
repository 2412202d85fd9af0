/*
 * Turns listens into the text of one month's export files and works out which month a file covers.
 * CSV goes from records to rows, to escaped cells, to one string, and is converted to bytes last;
 * JSON Lines are checked and added one record at a time. Text that can't be carried as UTF-8
 * throws before anything is returned, so a caller gets the complete text or none of it.
 */
#include "app/channels/files/export_file_formats.h"

#include "app/channels/exportable_track.h"
#include "app/channels/files/files_channel_error.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace tunestead {

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString monthString(const QDateTime &date, const QTimeZone &zone)
{
    // QDate counts in the Gregorian calendar; the locale never enters.
    const QDate day = date.toTimeZone(zone).date();
    return QStringLiteral("%1-").arg(day.year(), 4, 10, QLatin1Char('0')) + twoDigits(day.month());
}

std::optional<MonthRange> monthRange(const QString &month, const QTimeZone &zone)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4})-([0-9]{2})$"));
    const QRegularExpressionMatch match = pattern.match(month);
    if (!match.hasMatch())
        return std::nullopt;
    const int year = match.captured(1).toInt();
    const int number = match.captured(2).toInt();
    if (number < 1 || number > 12)
        return std::nullopt;
    // QDate has no year 0, so "0000-01" passes the pattern but leaves both dates invalid and is
    // refused below.
    const QDate first(year, number, 1);
    const QDateTime start(first, QTime(0, 0), zone);
    // addMonths carries into the next year: "2024-12" ends at midnight on 2025-01-01.
    const QDateTime end(first.addMonths(1), QTime(0, 0), zone);
    if (!start.isValid() || !end.isValid())
        return std::nullopt;
    return MonthRange { start, end };
}

QString jsonLinesFileName(const QString &month)
{
    return QStringLiteral("tracks-") + month + QStringLiteral(".jsonl");
}

QString csvFileName(const QString &month)
{
    return QStringLiteral("tracks-") + month + QStringLiteral(".csv");
}

QString csvCell(const QString &text)
{
    QString cell = text;
    if (!cell.isEmpty()) {
        const QChar first = cell.front();
        // A tab or carriage return in front does not stop a spreadsheet from running what follows.
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r')
            cell.prepend(u'\'');
    }
    const bool quoted = cell.contains(u'"') || cell.contains(u',') || cell.contains(u'\n') || cell.contains(u'\r');
    if (!quoted)
        return cell;
    // The apostrophe is already in place, so it lands inside the quotes: =SUM(A1,A2) becomes
    // "'=SUM(A1,A2)". Inner quotes are doubled before the outer pair is added, or that pair would
    // be doubled too.
    cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

QString csvText(const QList<QStringList> &rows)
{
    QString text;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += u',';
            text += csvCell(row.at(i));
        }
        text += u'\n';
    }
    return text;
}

QByteArray jsonLinesText(const QList<ExportableTrack> &records)
{
    QByteArray text;
    for (const ExportableTrack &record : records) {
        const QByteArray line = record.jsonLine();
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Decoding happens on the conversion to QString, so this must come before hasError is
        // asked; the text itself is not used. Stateless makes a sequence cut off at the end count
        // as an error rather than wait for more input.
        const QString decoded = utf8(line);
        if (utf8.hasError())
            throw FilesChannelError(FilesChannelError::Kind::encodingFailed);
        text += line;
        text += '\n';
    }
    return text;
}

QByteArray csvFileText(
    const QList<ExportableTrack> &records, const QList<ChannelType> &enrichmentChannels, bool withHeader)
{
    QList<QStringList> rows;
    if (withHeader)
        rows.append(ExportableTrack::csvHeaders(enrichmentChannels));
    for (const ExportableTrack &record : records)
        rows.append(record.csvFields(enrichmentChannels));
    const std::optional<QByteArray> bytes = utf8WithoutLoss(csvText(rows));
    if (!bytes)
        throw FilesChannelError(FilesChannelError::Kind::encodingFailed);
    return *bytes;
}

std::optional<QByteArray> utf8WithoutLoss(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // toUtf8 puts a substitute in place of a lone surrogate instead of failing, so the loss shows
    // only when the bytes are read back.
    if (QString::fromUtf8(bytes) != text)
        return std::nullopt;
    return bytes;
}

} // namespace tunestead
