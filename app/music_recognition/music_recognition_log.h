#pragma once

#include "app/music_recognition/service_log.h"

namespace tunestead {

Q_DECLARE_LOGGING_CATEGORY(lcMusicRecognitionService)

/// A line of the recognition service, under its category and source file.
void logMusicRecognition(LogLevel level, LogMarker marker, const QString &message, const char *function, int line);

} // namespace tunestead
