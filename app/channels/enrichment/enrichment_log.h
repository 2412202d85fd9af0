#pragma once

#include "basics/diagnosing/log_line.h"
#include "basics/error_tracking/error_handler.h"

#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <memory>

namespace tunestead {

Q_DECLARE_LOGGING_CATEGORY(lcEnrichmentService)
Q_DECLARE_LOGGING_CATEGORY(lcBaselineEnrichment)

/// One line of an enrichment service under `function`: a warning goes to the system log at error
/// level and carries "🟡 " in the diagnostics log. Never pass a token or a request body.
#define ENRICHMENT_LINE(category, function, isWarning, message)                                                        \
    writeLogLine(category, (isWarning) ? LogLevel::error : LogLevel::info,                                              \
        (isWarning) ? LogMark::warning : LogMark::none, message, QStringLiteral(__FILE__), function, __LINE__)

/// The failure as enrichment lines write it: as `describe` does, except that a cancellation
/// (how a look-up's time-out ends it) reads "CancellationError()".
QString enrichmentFailureText(const std::exception_ptr &error);

} // namespace tunestead
