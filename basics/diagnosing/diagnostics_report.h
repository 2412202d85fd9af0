#pragma once

#include "basics/diagnosing/diagnostics_logger.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace tunestead {

/// One section of the diagnostics report: a title over a two-column table of label and value,
/// shown sorted by label.
struct DiagnosticsReportSection
{
    QString title;
    QMap<QString, QString> body;
};

/// Builds one section; called once per report, in the order the reporters were registered.
using DiagnosticsReporter = std::function<DiagnosticsReportSection()>;

/// Rewrites a section before it is rendered (for instance to mask values).
using DiagnosticsReportFilter = std::function<DiagnosticsReportSection(DiagnosticsReportSection)>;

/// Supplies lines of the "Smart Insights" section from the log.
using SmartInsightsProvider = std::function<QMap<QString, QString>(const QList<DiagnosticsLogEntry> &)>;

/// A built report: its own file name and the HTML page.
struct DiagnosticsReport
{
    QString filename;
    QByteArray html;
};

/// Writes the HTML diagnostics report: a heading with the general information, then
/// "App & System Details", "Smart Insights", "Session Logs" and the given sections. Every text
/// that reaches the page is HTML-escaped.
class DiagnosticsReportGenerator
{
public:
    DiagnosticsReportGenerator() = delete;

    static DiagnosticsReport generate(const QString &filename, const QList<DiagnosticsReporter> &sections,
                                      const std::optional<QList<DiagnosticsReportFilter>> &filters,
                                      const SmartInsightsProvider &smartInsightsProvider,
                                      const QList<DiagnosticsLogEntry> &logEntries, const QDateTime &generatedAt);

    /// The generator's own sections before the log.
    static DiagnosticsReportSection appAndSystemDetails();
    static DiagnosticsReportSection smartInsights(const SmartInsightsProvider &provider,
                                                 const QList<DiagnosticsLogEntry> &logEntries);
};

} // namespace tunestead
