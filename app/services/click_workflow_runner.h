#pragma once

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace tunestead {

/// A workflow run that did not succeed.
class ClickWorkflowError : public std::exception
{
public:
    enum class Kind
    {
        /// No workflow has the name.
        workflowNotFound,
        /// The workflow could not be started or failed.
        executionFailed,
    };

    ClickWorkflowError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
        , m_what(m_message.toUtf8())
    {
    }
    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};

/// Runs the user's workflow with a track as JSON input, for a click on a notification
/// (dependency `clickWorkflowRunner`). The composition root supplies it from the workflow
/// runner; until then no workflow can be found.
struct ClickWorkflowRunner
{
    /// Waits for the run to end; throws `ClickWorkflowError`.
    std::function<QCoro::Task<void>(QString workflowName, QByteArray inputJSON)> run;

    static constexpr const char *dependencyName = "clickWorkflowRunner";
    static ClickWorkflowRunner liveValue();
    /// Reports "ShortcutsRunnerClient.run" as unimplemented and fails.
    static ClickWorkflowRunner testValue();
};

} // namespace tunestead
