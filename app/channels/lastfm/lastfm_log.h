#pragma once

#include "app/channels/web_service/channel_log.h"

#include <QLoggingCategory>

namespace tunestead {

// The Last.fm client and channel write their lines through `writeChannelLog`. Never pass a key,
// a secret or a request body.
Q_DECLARE_LOGGING_CATEGORY(lcLastFMAPI)
Q_DECLARE_LOGGING_CATEGORY(lcLastFMChannel)

} // namespace tunestead
