/*
 * Defines the two logging categories, both named under the application's bundle identifier.
 */
#include "app/channels/lastfm/lastfm_log.h"

namespace tunestead {

Q_LOGGING_CATEGORY(lcLastFMAPI, TUNESTEAD_BUNDLE_ID ".LastFMAPI")
Q_LOGGING_CATEGORY(lcLastFMChannel, TUNESTEAD_BUNDLE_ID ".LastFMChannel")

} // namespace tunestead
