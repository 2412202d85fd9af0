#pragma once

#include "basics/error_tracking/error_handler.h"

#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <memory>

namespace tunestead {

Q_DECLARE_LOGGING_CATEGORY(lcEnrichmentService)
Q_DECLARE_LOGGING_CATEGORY(lcBaselineEnrichment)

using EnrichmentLogCategory = const QLoggingCategory &(*)();

/// One line of an enrichment service: to the diagnostics log under `function`, with "🟡 " in
/// front of a warning; without the mark to the system log under `category`, at error level for
/// a warning and at info level otherwise. Never pass a token or a request body.
void writeEnrichmentLog(EnrichmentLogCategory category, bool warning, const QString &message, const char *function,
    const char *file, int line);

/// The error as log lines write it: a service error in its plain structural form, anything
/// else by its description.
QString errorText(const std::exception_ptr &error);

} // namespace tunestead
