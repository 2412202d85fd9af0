/*
 * Fetches the user's workflow names through the client from the dependency scope and reports
 * progress, result and failure through changed(), emitted once before the fetch and once after it.
 */
#include "app/ui/channel_pages/workflow_list_model.h"

#include "app/ui/channel_pages/channel_validation_state.h"
#include "app/ui/settings_window/workflow_names_client.h"
#include "kit/deps/dependency_scope.h"

#include <QPointer>

#include <exception>

namespace tunestead {

WorkflowListModel::WorkflowListModel(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<void> WorkflowListModel::loadWorkflows()
{
    const WorkflowNamesClient client = dependency<WorkflowNamesClient>();
    const QPointer<WorkflowListModel> guard(this);
    m_isLoadingWorkflows = true;
    m_loadError.reset();
    Q_EMIT changed();
    std::optional<QStringList> names;
    std::exception_ptr failure;
    try {
        QCoro::Task<QStringList> listing = client.fetchWorkflowNames();
        names = co_await std::move(listing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The model can be destroyed while the fetch is suspended, and the coroutine then resumes
    // without it; reading or writing a member before this check would touch freed memory.
    if (!guard)
        co_return;
    if (names)
        m_availableWorkflows = *names;
    else
        m_loadError = localizedDescription(failure);
    m_isLoadingWorkflows = false;
    Q_EMIT changed();
}

} // namespace tunestead

#include "moc_workflow_list_model.cpp"
