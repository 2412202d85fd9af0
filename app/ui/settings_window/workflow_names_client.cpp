/*
 * The live client completes with an empty list and no error; the test client's call goes to
 * unimplemented under its own name.
 */
#include "app/ui/settings_window/workflow_names_client.h"

#include "kit/deps/unimplemented.h"

namespace tunestead {

WorkflowNamesClient WorkflowNamesClient::liveValue()
{
    return { .fetchWorkflowNames = []() -> QCoro::Task<QStringList> { co_return QStringList(); } };
}

WorkflowNamesClient WorkflowNamesClient::testValue()
{
    return { .fetchWorkflowNames
        = unimplemented<QCoro::Task<QStringList>()>(QStringLiteral("WorkflowNamesClient.fetchWorkflowNames")) };
}

} // namespace tunestead
