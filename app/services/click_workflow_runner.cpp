/*
 * Supplies the two stock values of the click workflow dependency: a live one that fails each run
 * with workflowNotFound, and a test one that reports the call as unimplemented.
 */
#include "app/services/click_workflow_runner.h"

#include "kit/deps/unimplemented.h"

namespace tunestead {

namespace {

QCoro::Task<void> noWorkflows(QString workflowName)
{
    throw ClickWorkflowError(ClickWorkflowError::Kind::workflowNotFound,
        QStringLiteral("The workflow '") + workflowName + QStringLiteral("' could not be found"));
    // Never reached, but it makes this function a coroutine, so the error arrives when the task is
    // awaited instead of at the call.
    co_return;
}

} // namespace

ClickWorkflowRunner ClickWorkflowRunner::liveValue()
{
    return { .run = [](QString workflowName, QByteArray) { return noWorkflows(std::move(workflowName)); } };
}

ClickWorkflowRunner ClickWorkflowRunner::testValue()
{
    return { .run = unimplemented<QCoro::Task<void>(QString, QByteArray)>(QStringLiteral("ShortcutsRunnerClient.run")) };
}

} // namespace tunestead
