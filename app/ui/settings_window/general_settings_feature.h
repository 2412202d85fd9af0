#pragma once

#include "app/ui/settings_window/workflow_names_client.h"
#include "kit/state/effect.h"

#include <QDebug>
#include <QStringList>

#include <optional>
#include <variant>

namespace tunestead {

/// The workflow list of the general settings section: fetched each time the section comes on
/// screen and on every retry; a failure keeps the list it had and shows its message.
///
/// Dependency: `workflowNamesClient`.
struct GeneralSettingsFeature
{
    static constexpr const char *featureName = "GeneralSettingsFeature";

    struct State
    {
        QStringList availableWorkflows;
        bool isLoadingWorkflows = false;
        std::optional<QString> workflowLoadError;
        bool operator==(const State &) const = default;
    };

    /// The section came on screen, or "Retry" was pressed.
    struct LoadWorkflows
    {
        bool operator==(const LoadWorkflows &) const = default;
    };
    struct WorkflowsLoaded
    {
        QStringList names;
        bool operator==(const WorkflowsLoaded &) const = default;
    };
    struct WorkflowsFailed
    {
        QString message;
        bool operator==(const WorkflowsFailed &) const = default;
    };
    using Action = std::variant<LoadWorkflows, WorkflowsLoaded, WorkflowsFailed>;

    Effect<Action> reduce(State &state, const Action &action) const;
};

QDebug operator<<(QDebug debug, const GeneralSettingsFeature::State &state);

} // namespace tunestead
