#pragma once

#include "app/channels/channel_registry.h"
#include "app/channels/output_channel.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/database/track_with_context.h"
#include "app/services/track_action_outcome.h"
#include "kit/async/generators.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tunestead {

class ErrorHandler;
class NotificationCenter;
class ShortcutsWorkflowTriggerService;

/// The workflow triggers run after a like, an unlike and a forget: the calls into the workflow
/// trigger service.
struct TrackActionHooks
{
    /// Returns once the trigger has recorded the new state (the workflow runs after a debounce).
    std::function<QCoro::Task<void>(TrackWithContext)> trackLiked;
    std::function<QCoro::Task<void>(TrackWithContext)> trackUnliked;
    /// Returns after the workflow has run.
    std::function<QCoro::Task<void>(TrackWithContext)> trackForgotten;

    static constexpr const char *dependencyName = "trackActionHooks";
    /// Over the process's one trigger service, which tells the user through `NotificationService`.
    static TrackActionHooks liveValue();
    /// Like and unlike schedule `triggers`' toggle, forget awaits its forget workflow.
    static TrackActionHooks over(std::shared_ptr<ShortcutsWorkflowTriggerService> triggers);
    /// Reports the unimplemented calls "ShortcutsWorkflowTriggerService.scheduleToggleTrigger"
    /// and "ShortcutsWorkflowTriggerService.trackForgotten" and returns.
    static TrackActionHooks testValue();
};

/// The track commands that belong to no single channel: like a track, unlike it, forget a
/// listen. Each changes the store, passes the change to one channel of every enabled and
/// configured type (the registry's channel of the type), runs its workflow hook and posts its
/// notification. Failures are logged, reported to error tracking where they concern the store,
/// and given back in the outcome. GUI thread.
class GlobalTrackActionService
{
public:
    struct Environment
    {
        std::function<QCoro::Task<std::shared_ptr<TrackDatabase>>()> database;
        ChannelRegistry registry;
        /// The time a like is set at.
        DateGenerator date;
        TrackActionHooks hooks;
        /// Where ".trackSentimentChanged" and ".trackDeleted" are posted; must outlive the service.
        NotificationCenter *notificationCenter = nullptr;
        std::shared_ptr<const ErrorHandler> errorHandler;
        /// Told of each listen forgotten, once it is gone from the store (the widget's record).
        std::function<QCoro::Task<void>(ListenEvent)> listenForgotten = {};

        /// The shared database, the container's registry and hooks, the live date, the default
        /// notification centre and error tracking.
        static Environment live();
    };

    explicit GlobalTrackActionService(Environment environment);

    /// The one service of the process, made on first use.
    static std::shared_ptr<GlobalTrackActionService> shared();

    /// Stores the like (its time overwritten when the track is already liked), then the channels'
    /// `like(_:)`, the liked hook and ".trackSentimentChanged". A like every channel asked refused
    /// is put back to what the track had (`putBack`), without the hook.
    QCoro::Task<TrackActionOutcome> likeTrack(TrackWithContext context);
    /// Removes the like (none is no failure), then `unlike(_:)`, the unliked hook and the same
    /// notification.
    QCoro::Task<TrackActionOutcome> unlikeTrack(TrackWithContext context);
    /// Deletes the listen (its outbox entries and publications go with it), then the channels'
    /// `remove(_:)` with the context as the caller held it, deletes the track when it has no
    /// listen left, tells `listenForgotten`, runs the forgotten hook and posts ".trackDeleted".
    QCoro::Task<TrackActionOutcome> forgetTrack(TrackWithContext context);

private:
    using ChannelOperation = std::function<QCoro::Task<void>(ChannelPointer)>;
    /// `asked`: set to the number of channels the operation goes to.
    QCoro::Task<QList<TrackActionOutcome::ChannelFailure>> pushToChannels(
        ChannelOperation operation, const char *function, int *asked = nullptr);

    Environment m_env;
};

} // namespace tunestead
