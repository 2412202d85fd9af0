/*
 * Builds the two variants of the client: one forwards each command to the shared service, the
 * other completes without touching anything.
 */
#include "app/services/track_action_client.h"

#include "app/services/global_track_action_service.h"

namespace tunestead {

namespace {
// A default outcome has no store failure and no channel failures, so succeeded() is true.
QCoro::Task<TrackActionOutcome> nothingDone(TrackWithContext)
{
    co_return TrackActionOutcome {};
}
} // namespace

TrackActionClient TrackActionClient::liveValue()
{
    // The shared service is looked up at each call, not when the client is built.
    return {
        .likeTrack
        = [](TrackWithContext context) { return GlobalTrackActionService::shared()->likeTrack(std::move(context)); },
        .unlikeTrack
        = [](TrackWithContext context) { return GlobalTrackActionService::shared()->unlikeTrack(std::move(context)); },
        .forgetTrack
        = [](TrackWithContext context) { return GlobalTrackActionService::shared()->forgetTrack(std::move(context)); },
    };
}

TrackActionClient TrackActionClient::testValue()
{
    return { .likeTrack = nothingDone, .unlikeTrack = nothingDone, .forgetTrack = nothingDone };
}

} // namespace tunestead
