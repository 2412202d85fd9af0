#pragma once

#include "app/channels/web_service/channel_log.h"

#include <QLoggingCategory>

namespace tunestead {

// The Spotify client and sign-in write their lines through `writeChannelLog`; their failure
// lines are warnings ("🟡 "). Never pass a token, a client secret or a request body.
Q_DECLARE_LOGGING_CATEGORY(lcSpotifyAPI)
Q_DECLARE_LOGGING_CATEGORY(lcSpotifyAuthFeature)

} // namespace tunestead
