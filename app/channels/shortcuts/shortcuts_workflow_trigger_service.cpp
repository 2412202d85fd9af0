/*
 * Debounces likes and unlikes per track and turns them, and forgets, into workflow runs. A toggle
 * goes through scheduleToggleTrigger, which keeps the wanted state and a cancellable timer in two
 * hashes keyed by track ID. When the delay is over, toggleTimer checks that its toggle still
 * stands, clears both entries and hands over to runWorkflow; a forget reaches runWorkflow
 * directly. The hashes have no lock, so the calls and the resumed coroutines must share one
 * thread.
 */
#include "app/channels/shortcuts/shortcuts_workflow_trigger_service.h"

#include "app/channels/exportable_track.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/shortcuts/shortcuts_channel.h"
#include "basics/diagnosing/log_line.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/async/error_description.h"
#include "kit/async/generators.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "platform/workflows/shortcuts_error.h"

namespace tunestead {

Q_LOGGING_CATEGORY(lcShortcutsWorkflowTriggerService, TUNESTEAD_BUNDLE_ID ".ShortcutsWorkflowTriggerService", QtInfoMsg)

namespace {

const QString kSourceFile = QStringLiteral("App/Channels/Shortcuts Channel/ShortcutsWorkflowTriggerService");

// Callers pass their own function name and line, because values taken here would name this helper
// in every message.
void logInfo(const QString &message, const char *function, int line)
{
    writeLogLine(
        lcShortcutsWorkflowTriggerService, LogLevel::info, LogMark::none, message, kSourceFile, function, line);
}

// Logged at the error level, with only the mark saying warning; the tests therefore expect the
// text to begin with "error: ".
void logWarning(const QString &message, const char *function, int line)
{
    writeLogLine(
        lcShortcutsWorkflowTriggerService, LogLevel::error, LogMark::warning, message, kSourceFile, function, line);
}

QString trackPrefix(const TrackWithContext &track)
{
    return u'[' + uuidString(track.track.id) + QStringLiteral("] ");
}

/// The setting's value when it is set (more than white space), untrimmed.
std::optional<QString> workflowSetting(const Settings *settings, const SettingKey<QString> &key)
{
    if (!settings)
        return std::nullopt;
    const QString value = settings->value(key);
    // A value of three spaces counts as unset, while " On forget " goes to the runner with its
    // spaces.
    if (!isPresent(value))
        return std::nullopt;
    return value;
}

} // namespace

ShortcutsWorkflowTriggerService::Environment ShortcutsWorkflowTriggerService::Environment::live(
    std::function<QCoro::Task<void>(QString, QString)> postUserNotification)
{
    return {
        .activeEnrichmentChannelTypes = dependency<ActiveEnrichmentChannelTypesClientKey>(),
        .clock = std::make_shared<LiveClock>(),
        .shortcutsRunner = dependency<ShortcutsRunnerClient>(),
        .settings = &Settings::standard(),
        .postUserNotification = std::move(postUserNotification),
        .toggleDelay = defaultToggleDelay,
    };
}

ShortcutsWorkflowTriggerService::ShortcutsWorkflowTriggerService(Environment environment)
    : m_environment(std::move(environment))
{
}

// An empty result means nothing is pending, which differs from false, a pending unlike.
std::optional<bool> ShortcutsWorkflowTriggerService::pendingToggleState(const QUuid &trackID) const
{
    const auto found = m_pendingToggleStates.constFind(trackID);
    if (found == m_pendingToggleStates.constEnd())
        return std::nullopt;
    return *found;
}

void ShortcutsWorkflowTriggerService::scheduleToggleTrigger(const TrackWithContext &track, bool isLiked)
{
    // Every listen of one song shares the song's timer.
    const QUuid key = track.track.id;
    // The old timer goes in either case: a repeated like starts a full new delay (likes at 0 s and
    // 2 s run once, at 7 s), and an opposite toggle leaves no timer behind.
    if (const auto timer = m_pendingToggleTasks.constFind(key); timer != m_pendingToggleTasks.constEnd())
        timer->cancel();
    m_pendingToggleTasks.remove(key);

    if (const auto pending = m_pendingToggleStates.constFind(key);
        pending != m_pendingToggleStates.constEnd() && *pending != isLiked) {
        // The new toggle takes the pending one back: neither workflow runs.
        m_pendingToggleStates.remove(key);
        return;
    }
    m_pendingToggleStates.insert(key, isLiked);

    const std::optional<QString> workflow = workflowSetting(m_environment.settings,
        isLiked ? LegacyChannelSettings::shortcutsOnLikeWorkflow() : LegacyChannelSettings::shortcutsOnUnlikeWorkflow());
    if (!workflow) {
        // A state left here would make the next opposite toggle look like a taking back. With only
        // the unlike workflow set, a like at 0 s and an unlike at 2 s must still run the unlike at
        // 7 s.
        m_pendingToggleStates.remove(key);
        return;
    }
    const CancellationSource timer;
    m_pendingToggleTasks.insert(key, timer);
    // The timer holds the service only weakly, so a pending toggle does not keep it alive; this
    // needs a service owned by a shared_ptr. The workflow name is fixed now, so a setting changed
    // during the delay does not affect this run.
    spawn(toggleTimer(weak_from_this(), key, isLiked, track, isLiked ? QStringLiteral("like") : QStringLiteral("unlike"),
              *workflow, m_environment.toggleDelay, m_environment.clock, timer.token()),
        QStringLiteral("ShortcutsWorkflowTriggerService.toggleTimer"));
}

// Static and with parameters by value, so that everything used after the sleep lives in the
// coroutine and not in a service that may be gone.
QCoro::Task<void> ShortcutsWorkflowTriggerService::toggleTimer(std::weak_ptr<ShortcutsWorkflowTriggerService> service,
    QUuid key, bool isLiked, TrackWithContext track, QString action, QString workflow, Duration delay,
    std::shared_ptr<Clock> clock, CancellationToken token)
{
    const bool elapsed = co_await clock->sleep(delay, token);
    const std::shared_ptr<ShortcutsWorkflowTriggerService> self = service.lock();
    // A cancelled timer leaves the hashes alone, since their entries may already belong to a newer
    // toggle.
    if (!elapsed || !self)
        co_return;
    // Tested and cleared in one go: no toggle can come in between.
    if (self->pendingToggleState(key) != std::optional(isLiked))
        co_return;
    // Cleared before the run, so a toggle made from now on counts as new: a like at 0 s and an
    // unlike at 6 s run at 5 s and 11 s.
    self->m_pendingToggleTasks.remove(key);
    self->m_pendingToggleStates.remove(key);
    logInfo(trackPrefix(track) + QStringLiteral("Triggering on-") + action + QStringLiteral(" workflow '") + workflow
            + u'\'',
        "scheduleToggleTrigger(track:isLiked:)", __LINE__);
    QCoro::Task<void> running = self->runWorkflow(workflow, std::move(track), action);
    co_await std::move(running);
}

// Leaves the pending toggles untouched: a like at 0 s still runs at 5 s after a forget at 1 s.
QCoro::Task<void> ShortcutsWorkflowTriggerService::trackForgotten(TrackWithContext track)
{
    const std::optional<QString> workflow
        = workflowSetting(m_environment.settings, LegacyChannelSettings::shortcutsOnForgetWorkflow());
    if (!workflow)
        co_return;
    logInfo(trackPrefix(track) + QStringLiteral("Triggering on-forget workflow '") + *workflow + u'\'',
        "trackForgotten(_:)", __LINE__);
    QCoro::Task<void> running = runWorkflow(*workflow, std::move(track), QStringLiteral("forget"));
    co_await std::move(running);
}

QCoro::Task<void> ShortcutsWorkflowTriggerService::runWorkflow(QString workflow, TrackWithContext track, QString action)
{
    // Copied before the first suspension: the service may be gone by the end.
    const Environment environment = m_environment;
    const QString prefix = trackPrefix(track);
    // The record depends on the enrichment channel types, so the track is passed on as a function
    // of them.
    const auto record = [track](const QList<ChannelType> &types) { return ExportableTrack::from(track, types); };
    QCoro::Task<WorkflowRunOutcome> running = ShortcutsChannel::runSettled(
        environment.shortcutsRunner, environment.activeEnrichmentChannelTypes, workflow, record);
    const WorkflowRunOutcome outcome = co_await std::move(running);
    const std::exception_ptr failure = outcome.failure;
    if (!failure) {
        logInfo(prefix + QStringLiteral("On-") + action + QStringLiteral(" workflow completed"),
            "runWorkflow(_:track:action:)", __LINE__);
        co_return;
    }
    // Failures other than a missing workflow, such as a failed lookup of the enrichment types, end
    // in the log alone.
    if (!outcome.notFound) {
        logWarning(prefix + QStringLiteral("On-") + action + QStringLiteral(" workflow failed: ") + describe(failure),
            "runWorkflow(_:track:action:)", __LINE__);
        co_return;
    }
    logWarning(prefix + QStringLiteral("Workflow '") + workflow + QStringLiteral("' not found"),
        "runWorkflow(_:track:action:)", __LINE__);
    // The callback may be empty, and calling an empty std::function would throw.
    if (!environment.postUserNotification)
        co_return;
    const QString title = QStringLiteral("Workflow Not Found");
    const QString body = QStringLiteral("The workflow '") + workflow
        + QStringLiteral("' could not be found. Check your Workflows channel settings.");
    // A failed notification is kept here and logged below, so it does not reach whoever awaits the
    // run.
    std::exception_ptr postFailure;
    try {
        QCoro::Task<void> posting = environment.postUserNotification(title, body);
        co_await std::move(posting);
    } catch (...) {
        postFailure = std::current_exception();
    }
    if (postFailure)
        logWarning(prefix + QStringLiteral("Could not tell the user: ") + describe(postFailure),
            "runWorkflow(_:track:action:)", __LINE__);
}

} // namespace tunestead
