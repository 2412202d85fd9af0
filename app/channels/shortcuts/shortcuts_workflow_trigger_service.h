#pragma once

#include "app/dependencies/active_enrichment_channel_types_client.h"
#include "app/persistence/database/track_with_context.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "platform/workflows/shortcuts_runner_client.h"

#include <QHash>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

class Settings;

/// Runs the workflows the user chose for track events: "shortcutsOnLikeWorkflow" and
/// "shortcutsOnUnlikeWorkflow" 5 seconds after a like or unlike, per track, so a like taken back
/// at once runs nothing; "shortcutsOnForgetWorkflow" at once when a listen is forgotten. Each
/// workflow gets the listen's JSON. Failures are logged; a missing workflow is also told to the
/// user. GUI thread; never throws.
class ShortcutsWorkflowTriggerService : public std::enable_shared_from_this<ShortcutsWorkflowTriggerService>
{
public:
    static constexpr Duration defaultToggleDelay = std::chrono::seconds(5);

    struct Environment
    {
        ActiveEnrichmentChannelTypesClient activeEnrichmentChannelTypes;
        /// Times the debounce.
        std::shared_ptr<Clock> clock;
        ShortcutsRunnerClient shortcutsRunner;
        /// The application settings; must outlive the service.
        Settings *settings = nullptr;
        /// Shows a plain user notification.
        std::function<QCoro::Task<void>(QString title, QString body)> postUserNotification;
        Duration toggleDelay = defaultToggleDelay;

        /// The container's clients, the live clock and the standard settings; notifications go
        /// to `postUserNotification`.
        static Environment live(std::function<QCoro::Task<void>(QString, QString)> postUserNotification);
    };

    explicit ShortcutsWorkflowTriggerService(Environment environment);

    /// Records a like (true) or an unlike of the listen's track and, where its workflow is set,
    /// starts the track's timer; an opposite toggle still pending cancels both. Returns at once.
    void scheduleToggleTrigger(const TrackWithContext &track, bool isLiked);
    /// Runs the forget workflow, when one is set, and returns once it has ended.
    QCoro::Task<void> trackForgotten(TrackWithContext track);

    /// The toggle the track's timer will act on, if one is pending.
    std::optional<bool> pendingToggleState(const QUuid &trackID) const;
    /// How many tracks have a timer running.
    int pendingToggleCount() const { return int(m_pendingToggleTasks.size()); }

private:
    static QCoro::Task<void> toggleTimer(std::weak_ptr<ShortcutsWorkflowTriggerService> service, QUuid key,
        bool isLiked, TrackWithContext track, QString action, QString workflow, Duration delay,
        std::shared_ptr<Clock> clock, CancellationToken token);
    QCoro::Task<void> runWorkflow(QString workflow, TrackWithContext track, QString action);

    Environment m_environment;
    QHash<QUuid, CancellationSource> m_pendingToggleTasks;
    QHash<QUuid, bool> m_pendingToggleStates;
};

} // namespace tunestead
