#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/async/generators.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace tunestead {

class ErrorHandler;

/// Runs the user's workflows: executables in the workflows folder, one file per workflow, named
/// as the workflow. A run starts the file itself (no shell) with "--input-path" and a JSON file
/// that exists only while the run lasts, and returns once the process has exited. Standard output
/// stays the application's; standard error is read for the failure text, of which the first
/// `errorOutputLimit` bytes are kept.
///
/// Failures are thrown as `ShortcutsError`: `workflowNotFound` when the folder holds no such
/// file, `launchFailed` for a file that cannot be started, `executionFailed` for a name that is no
/// plain file name, an input file that cannot be written, a non-zero exit or a run past the time
/// limit. A run past the limit, or whose token fires, is ended with its whole process group; a
/// cancelled run throws `CancelledError`. Any number of runs may overlap; each has its own input file.
class ShortcutsRunner
{
public:
    static constexpr Duration defaultTimeLimit = std::chrono::minutes(5);
    /// The most of a run's standard error that is kept; the rest is read and dropped.
    static constexpr qsizetype errorOutputLimit = 64 * 1024;

    struct Environment
    {
        /// The workflows: one executable file per workflow.
        QString workflowsFolder;
        /// Holds each run's input file; made private to the user (mode 0700) before each use.
        QString inputFolder;
        /// Names the input files.
        UUIDGenerator uuid;
        /// Times the limit below.
        std::shared_ptr<Clock> clock;
        Duration timeLimit = defaultTimeLimit;
        /// Takes the failures to write the input file or to start the workflow.
        std::shared_ptr<const ErrorHandler> errorHandler;

        /// The default folders, new UUIDs, the live clock and error tracking.
        static Environment live();
    };

    explicit ShortcutsRunner(Environment environment);

    /// How long a run may last before it is ended.
    Duration timeLimit() const { return m_environment.timeLimit; }

    /// "$XDG_CONFIG_HOME/tunestead/workflows" (XDG_CONFIG_HOME when absolute, else ~/.config).
    static QString defaultWorkflowsFolder();
    /// A folder of this user's own in the runtime folder (else in the temporary folder).
    static QString defaultInputFolder();
    /// Whether `name` can only mean a file right inside the workflows folder: not empty, not "."
    /// or "..", and without "/" or NUL.
    static bool isPlainFileName(const QString &name);

    /// Runs the workflow named exactly `workflowName` with `jsonInput` (written as UTF-8) as its
    /// input file.
    QCoro::Task<void> run(QString workflowName, QString jsonInput, CancellationToken token = {}) const;

private:
    Environment m_environment;
};

} // namespace tunestead
