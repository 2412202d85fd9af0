#pragma once

#include "app/channels/web_service/channel_log.h"

#include <QLoggingCategory>

namespace tunestead {

// The Files channel writes its lines through `writeChannelLog` in the category "FilesChannel".
Q_DECLARE_LOGGING_CATEGORY(lcFilesChannel)

} // namespace tunestead
