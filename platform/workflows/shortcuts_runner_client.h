#pragma once

#include "kit/async/cancellation.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tunestead {

class ShortcutsRunner;

/// How every part of the application runs a workflow (dependency `shortcutsRunnerClient`): the
/// workflow channel, the like, unlike and forget triggers and a notification click.
struct ShortcutsRunnerClient
{
    /// Returns once the workflow has exited; throws `ShortcutsError`, or `CancelledError` when
    /// `token` fired (the run is ended then).
    std::function<QCoro::Task<void>(QString workflowName, QString jsonInput, CancellationToken token)> run;

    static constexpr const char *dependencyName = "shortcutsRunnerClient";
    /// Over `liveRunner()`.
    static ShortcutsRunnerClient liveValue();
    /// The runner of the live value: one `ShortcutsRunner` over its live environment.
    static std::shared_ptr<const ShortcutsRunner> liveRunner();
    /// Reports "ShortcutsRunnerClient.run" as unimplemented and returns without an error.
    static ShortcutsRunnerClient testValue();
    /// Over `runner`, which the client keeps alive.
    static ShortcutsRunnerClient over(std::shared_ptr<const ShortcutsRunner> runner);
};

} // namespace tunestead
