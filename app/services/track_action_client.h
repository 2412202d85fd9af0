#pragma once

#include "app/persistence/database/track_with_context.h"
#include "app/services/track_action_outcome.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// The dependency `trackActionClient`: the global track commands as the menu and the windows
/// call them. The live value (also the preview value) hands them to the shared service; the
/// test value does nothing and answers success.
struct TrackActionClient
{
    std::function<QCoro::Task<TrackActionOutcome>(TrackWithContext)> likeTrack;
    std::function<QCoro::Task<TrackActionOutcome>(TrackWithContext)> unlikeTrack;
    std::function<QCoro::Task<TrackActionOutcome>(TrackWithContext)> forgetTrack;

    static constexpr const char *dependencyName = "trackActionClient";
    static TrackActionClient liveValue();
    static TrackActionClient testValue();
};

} // namespace tunestead
