/*
 * Puts a `ShortcutsRunner` behind a struct with one `std::function`, so callers need not know the
 * runner. The function shares ownership of the runner and passes each call on to a coroutine.
 */
#include "platform/workflows/shortcuts_runner_client.h"

#include "kit/deps/unimplemented.h"
#include "platform/workflows/shortcuts_runner.h"

namespace tunestead {

namespace {

// Takes the runner by value, so the coroutine's frame keeps it alive until the run ends, even if
// the client is gone. A lambda that was itself the coroutine would read its capture from a closure
// that may be destroyed by then.
QCoro::Task<void> runWith(
    std::shared_ptr<const ShortcutsRunner> runner, QString workflowName, QString jsonInput, CancellationToken token)
{
    QCoro::Task<void> running = runner->run(std::move(workflowName), std::move(jsonInput), std::move(token));
    co_await std::move(running);
}

} // namespace

ShortcutsRunnerClient ShortcutsRunnerClient::liveValue()
{
    return over(liveRunner());
}

std::shared_ptr<const ShortcutsRunner> ShortcutsRunnerClient::liveRunner()
{
    return std::make_shared<const ShortcutsRunner>(ShortcutsRunner::Environment::live());
}

ShortcutsRunnerClient ShortcutsRunnerClient::testValue()
{
    return { .run = unimplemented<QCoro::Task<void>(QString, QString, CancellationToken)>(
                 QStringLiteral("ShortcutsRunnerClient.run"), returnNormally) };
}

ShortcutsRunnerClient ShortcutsRunnerClient::over(std::shared_ptr<const ShortcutsRunner> runner)
{
    return { .run = [runner](QString workflowName, QString jsonInput, CancellationToken token) {
        return runWith(runner, std::move(workflowName), std::move(jsonInput), std::move(token));
    } };
}

} // namespace tunestead
