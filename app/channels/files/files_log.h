#pragma once

#include <QString>

#include <source_location>

namespace tunestead {

/// One line of the Files channel: to the diagnostics log under `function` ("🟡 " in front of a
/// warning) and, without the mark, to the system log in the category "FilesChannel", at error
/// level for a warning and at info level otherwise.
void writeFilesLog(bool warning, const QString &message, const char *function,
    std::source_location location = std::source_location::current());

} // namespace tunestead
