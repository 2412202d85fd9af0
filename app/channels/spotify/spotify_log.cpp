/*
 * Defines the two logging categories that the Spotify code writes under.
 */
#include "app/channels/spotify/spotify_log.h"

namespace tunestead {

Q_LOGGING_CATEGORY(lcSpotifyAPI, TUNESTEAD_BUNDLE_ID ".SpotifyAPI")
Q_LOGGING_CATEGORY(lcSpotifyAuthFeature, TUNESTEAD_BUNDLE_ID ".SpotifyAuthFeature")

} // namespace tunestead
