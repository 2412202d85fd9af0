#pragma once

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// Lists the user's workflows for the notification-click choice (dependency
/// `workflowNamesClient`). The composition root supplies it from the workflow runner; until
/// that exists no workflow is listed.
struct WorkflowNamesClient
{
    /// The names in the runner's order; throws when the list cannot be read (the error's
    /// what() is shown).
    std::function<QCoro::Task<QStringList>()> fetchWorkflowNames;

    static constexpr const char *dependencyName = "workflowNamesClient";
    static WorkflowNamesClient liveValue();
    /// Reports "WorkflowNamesClient.fetchWorkflowNames" as unimplemented and fails.
    static WorkflowNamesClient testValue();
};

} // namespace tunestead
