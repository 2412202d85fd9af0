#pragma once

#include <QLoggingCategory>
#include <QString>

namespace tunestead {

Q_DECLARE_LOGGING_CATEGORY(lcWidgetUpdateService)

/// One line of the widget writer: to the diagnostics log under `function` ("🟡 " in front of a
/// warning) and without the mark to the system log, at error level for a warning.
void writeWidgetLog(bool warning, const QString &message, const char *function, const char *file, int line);

} // namespace tunestead
