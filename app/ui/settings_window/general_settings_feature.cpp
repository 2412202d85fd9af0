/*
 * Loads the workflow names in two steps: a request marks the state as loading and returns an
 * effect, and the effect's outcome comes back as a second action that clears the mark. The
 * coroutine never touches the state and reports through send alone.
 */
#include "app/ui/settings_window/general_settings_feature.h"

#include "kit/async/error_description.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/feature.h"

namespace tunestead {

Effect<GeneralSettingsFeature::Action> GeneralSettingsFeature::reduce(State &state, const Action &action) const
{
    return std::visit(
        Overloaded {
            [&](const LoadWorkflows &) {
                // availableWorkflows is left alone, so the earlier names survive a reload that
                // fails.
                state.isLoadingWorkflows = true;
                state.workflowLoadError.reset();
                // The client is looked up during reduce() and copied into the effect, which must
                // not hold references to state or action because it may outlast this call.
                const WorkflowNamesClient client = dependency<WorkflowNamesClient>();
                return Effect<Action>::run(
                    [client](Send<Action> send, CancellationToken) -> QCoro::Task<void> {
                        const QStringList names = co_await client.fetchWorkflowNames();
                        send(WorkflowsLoaded { names });
                    },
                    [](std::exception_ptr error, const Send<Action> &send) {
                        // An exception from the fetch becomes an action too, so the loading mark
                        // is also cleared on failure.
                        send(WorkflowsFailed { describe(error) });
                    });
            },
            [&](const WorkflowsLoaded &loaded) {
                state.availableWorkflows = loaded.names;
                state.isLoadingWorkflows = false;
                return Effect<Action>::none();
            },
            [&](const WorkflowsFailed &failed) {
                state.workflowLoadError = failed.message;
                state.isLoadingWorkflows = false;
                return Effect<Action>::none();
            },
        },
        action);
}

QDebug operator<<(QDebug debug, const GeneralSettingsFeature::State &state)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "GeneralSettingsFeature::State(" << state.availableWorkflows << ", loading "
                    << state.isLoadingWorkflows << ", error " << state.workflowLoadError.value_or(QStringLiteral("none"))
                    << ')';
    return debug;
}

} // namespace tunestead
