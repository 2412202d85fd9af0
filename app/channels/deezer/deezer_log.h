#pragma once

#include <QString>

namespace tunestead {

/// One line of the Deezer look-up: to the diagnostics log ("🟡 " in front of a warning) under
/// `function`, and without the mark to the system log, category "DeezerAPI" (error level for a
/// warning, else info).
void writeDeezerLog(bool warning, const QString &message, const char *function, const char *file, int line);

} // namespace tunestead
