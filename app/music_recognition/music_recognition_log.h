#pragma once

#include "basics/diagnosing/log_line.h"

namespace tunestead {

Q_DECLARE_LOGGING_CATEGORY(lcMusicRecognitionService)

/// A line of the recognition service, under its category and source file.
void logMusicRecognition(LogLevel level, LogMark marker, const QString &message, const char *function, int line);

} // namespace tunestead
