#pragma once

#include "app/persistence/database/track_with_context.h"
#include "testing/test_values.h"

#include <QString>

namespace tunestead::menu_bar_testing {

/// A listen of a track: the n-th listen (its identifier numbered n) of the track numbered
/// `trackNumber`, recognized on 16 December 2026 at n minutes past seven (UTC).
inline TrackWithContext listen(int n, const QString &title, const QString &artist, int trackNumber = 0)
{
    TrackWithContext made;
    made.track.id = testing::numberedUuid(100 + (trackNumber ? trackNumber : n));
    made.track.title = title;
    made.track.artist = artist;
    made.listen.id = testing::numberedUuid(n);
    made.listen.trackID = made.track.id;
    made.listen.recognizedAt = testing::utc(2026, 12, 16, 7, n);
    return made;
}

} // namespace tunestead::menu_bar_testing
