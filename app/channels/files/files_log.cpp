/*
 * Defines the Files channel's log category, enabled from info level up by default.
 */
#include "app/channels/files/files_log.h"

namespace tunestead {

Q_LOGGING_CATEGORY(lcFilesChannel, TUNESTEAD_BUNDLE_ID ".FilesChannel", QtInfoMsg)

} // namespace tunestead
