/*
 * Builds the diagnostics report as one HTML document that needs no other files. generate() writes
 * the header, then the app and system details, the insights drawn from the log, the log itself and
 * finally the caller's sections. Sections pass through the optional filters before they are turned
 * into table rows, and text is escaped only at that last step, so filters see the plain values.
 */
#include "basics/diagnosing/diagnostics_report.h"

#include "basics/app_details/app_details.h"

#include <QLocale>
#include <QSysInfo>

namespace tunestead {

namespace {

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Embedded in the page so that the report still looks right as a lone mail attachment. The class
// names must match those written by appendSection() and appendLog(); pre-wrap keeps line breaks
// inside a log message visible.
const QString kStyle = QStringLiteral(
    "body{font-family:system-ui,sans-serif;margin:2em;color:#222}"
    "h1{font-size:1.6em}h2{font-size:1.2em;margin-top:2em;border-bottom:1px solid #ccc}"
    "table{border-collapse:collapse;width:100%}td,th{text-align:left;vertical-align:top;padding:2px 8px}"
    "tr:nth-child(even){background:#f4f4f4}.label{width:30%;font-weight:600}"
    ".log td{font-family:monospace;font-size:0.9em;white-space:pre-wrap}.error{color:#b00020}");

void appendSection(QString &html, const DiagnosticsReportSection &section)
{
    // Titles, keys and values come from outside this function and may contain markup characters:
    // "a<b" has to arrive as "a&lt;b", or it would break the table. An empty body still gives a
    // heading, with an empty table.
    html += u"<section><h2>" + escaped(section.title) + u"</h2><table>";
    for (auto it = section.body.cbegin(); it != section.body.cend(); ++it)
        html += u"<tr><td class=\"label\">" + escaped(it.key()) + u"</td><td>" + escaped(it.value()) + u"</td></tr>";
    html += u"</table></section>\n";
}

void appendLog(QString &html, const QList<DiagnosticsLogEntry> &entries)
{
    html += u"<section><h2>Session Logs</h2><table class=\"log\">";
    for (const DiagnosticsLogEntry &entry : entries) {
        html += entry.isError ? QStringLiteral("<tr class=\"error\">") : QStringLiteral("<tr>");
        // Times are written in UTC with milliseconds, so reports from different time zones can be
        // compared: 14:00 at UTC+2 appears as 12:00 with a Z at the end.
        html += u"<td>" + escaped(entry.date.toUTC().toString(Qt::ISODateWithMs)) + u"</td><td>"
            + escaped(entry.location) + u"</td><td>" + escaped(entry.message);
        // The error's own text follows the description in the same cell, as in "Export failed:
        // disk full".
        if (entry.isError)
            html += u": " + escaped(entry.errorText);
        html += u"</td></tr>";
    }
    html += u"</table></section>\n";
}

DiagnosticsReportSection filtered(DiagnosticsReportSection section,
                                  const std::optional<QList<DiagnosticsReportFilter>> &filters)
{
    // The filters run in list order, each on the result of the one before, so a later filter sees
    // what an earlier one changed. No list and an empty list both leave the section as it is.
    if (filters) {
        for (const auto &filter : *filters)
            section = filter(std::move(section));
    }
    return section;
}

} // namespace

DiagnosticsReportSection DiagnosticsReportGenerator::appAndSystemDetails()
{
    return {QStringLiteral("App & System Details"),
            {
                {QStringLiteral("App name"), AppDetails::name()},
                {QStringLiteral("App version"), AppDetails::versionWithBuild()},
                {QStringLiteral("Bundle identifier"), AppDetails::idString()},
                {QStringLiteral("Sandboxed"), AppDetails::isSandboxed() ? QStringLiteral("true") : QStringLiteral("false")},
                {QStringLiteral("System"), QSysInfo::prettyProductName()},
                {QStringLiteral("Kernel"), QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion()},
                {QStringLiteral("Architecture"), QSysInfo::currentCpuArchitecture()},
                {QStringLiteral("Locale"), QLocale::system().name()},
                {QStringLiteral("Qt version"), QString::fromLatin1(qVersion())},
            }};
}

DiagnosticsReportSection DiagnosticsReportGenerator::smartInsights(const SmartInsightsProvider &provider,
                                                                   const QList<DiagnosticsLogEntry> &logEntries)
{
    const auto errors = std::count_if(logEntries.cbegin(), logEntries.cend(), [](const auto &e) { return e.isError; });
    // Errors are counted by their flag, but warnings by how the message begins, including the
    // space after the symbol. The two counts are independent, so an error entry whose message
    // starts that way adds to both.
    const auto warnings = std::count_if(logEntries.cbegin(), logEntries.cend(),
                                        [](const auto &e) { return e.message.startsWith(u"🟡 "); });
    DiagnosticsReportSection section{QStringLiteral("Smart Insights"),
                                     {
                                         {QStringLiteral("Log entries"), QString::number(logEntries.size())},
                                         {QStringLiteral("Errors in the log"), QString::number(errors)},
                                         {QStringLiteral("Warnings in the log"), QString::number(warnings)},
                                     }};
    // The provider gets the same entries that were counted above. Without one, the section
    // consists of just the three counts.
    if (provider)
        section.body.insert(provider(logEntries));
    return section;
}

// The entries and the time are passed in instead of being fetched here, so the insights and the
// printed log describe the same set of entries.
DiagnosticsReport DiagnosticsReportGenerator::generate(const QString &filename,
                                                       const QList<DiagnosticsReporter> &sections,
                                                       const std::optional<QList<DiagnosticsReportFilter>> &filters,
                                                       const SmartInsightsProvider &smartInsightsProvider,
                                                       const QList<DiagnosticsLogEntry> &logEntries,
                                                       const QDateTime &generatedAt)
{
    const QString title = AppDetails::name() + u" Diagnostics Report";
    QString html = u"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escaped(title)
        + u"</title><style>" + kStyle + u"</style></head><body>\n";
    html += u"<header><h1>" + escaped(title) + u"</h1><p>" + escaped(AppDetails::name() + u' '
        + AppDetails::versionWithBuild()) + u"</p><p>Generated " + escaped(generatedAt.toUTC().toString(Qt::ISODate))
        + u"</p></header>\n";
    appendSection(html, filtered(appAndSystemDetails(), filters));
    appendSection(html, filtered(smartInsights(smartInsightsProvider, logEntries), filters));
    // The filters work on sections, so the log is printed as it was recorded. Text that must not
    // appear in a report has to be kept out when it is logged.
    appendLog(html, logEntries);
    // The reporters are called only now, in list order, so their values show the state at the
    // moment the report is made.
    for (const DiagnosticsReporter &reporter : sections)
        appendSection(html, filtered(reporter(), filters));
    html += u"</body></html>\n";
    // The bytes are UTF-8, as the charset in the page's head declares; the two have to change
    // together.
    return {filename, html.toUtf8()};
}

} // namespace tunestead
