#pragma once

#include "basics/diagnosing/diagnostics_logger.h"
#include "basics/diagnosing/diagnostics_report.h"
#include "basics/diagnosing/diagnostics_sharing_client.h"
#include "kit/deps/source_location.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace tunestead {

/// The diagnostics report could not be written; the earlier file, if any, is kept.
class DiagnosticsReportWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The program's front to the in-app diagnostics log and to the HTML diagnostics report built
/// from it. One instance per process; creating it switches the diagnostics log on, and until
/// then every log call is dropped.
class DiagnosticsManager
{
public:
    /// Creates the manager: names the report file after the application, sets up the
    /// diagnostics log (a failure is reported to error tracking and logged, and the program goes
    /// on without the log), and makes the new instance `shared()`. `supportEmail` must not be
    /// empty: the report is offered to it.
    static std::shared_ptr<DiagnosticsManager> create(QList<DiagnosticsReporter> reporters,
                                                      std::optional<QList<DiagnosticsReportFilter>> filters,
                                                      SmartInsightsProvider smartInsightsProvider,
                                                      QString supportEmail);

    /// The instance created last; null before the first `create()`.
    static std::shared_ptr<DiagnosticsManager> shared();
    static void setShared(std::shared_ptr<DiagnosticsManager> manager);

    /// `appName` followed by " Diagnostics Report.html", each run of whitespace replaced by "-".
    static QString filenameFor(const QString &appName);

    /// Appends a line to the diagnostics log once it is set up; before that the call does nothing.
    /// Writes nothing to the system log: call sites write their own system-log line.
    static void log(const QString &message, SourceLocation location = SourceLocation::current());
    static void log(const QString &message, const QString &file, const QString &function, uint line);
    /// An error entry: the description together with the error's text.
    static void log(const std::exception &error, const QString &description,
                    SourceLocation location = SourceLocation::current());
    static void log(const std::exception &error, SourceLocation location = SourceLocation::current());

    /// The log behind the static calls; null until a set-up succeeded.
    static std::shared_ptr<DiagnosticsLogger> logger();

    /// Builds the report on the calling task, then starts the sharing flow without waiting for it.
    QCoro::Task<void> shareDiagnosticReport();
    /// The interactive part: save (asking for the place inside a sandbox), reveal, offer by mail
    /// and, 3 s later, tell the user where the file is. Falls back on the feedback mail.
    QCoro::Task<void> shareReportViaEmail(DiagnosticsReport report);

    /// The report as it would be shared now.
    DiagnosticsReport makeReport(const QDateTime &generatedAt = QDateTime::currentDateTimeUtc()) const;

    const QString filename;
    const QString supportEmail;
    const QList<DiagnosticsReporter> reporters;
    const std::optional<QList<DiagnosticsReportFilter>> filters;
    const SmartInsightsProvider smartInsightsProvider;

    /// The report's own name, before it is saved under `filename`.
    static QString reportName() { return QStringLiteral("Diagnostics-Report.html"); }

private:
    DiagnosticsManager(QList<DiagnosticsReporter> reporters, std::optional<QList<DiagnosticsReportFilter>> filters,
                       SmartInsightsProvider smartInsightsProvider, QString supportEmail);
    static void setUpLogger();
};

} // namespace tunestead
