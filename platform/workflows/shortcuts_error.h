#pragma once

#include "kit/async/error_description.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace tunestead {

/// The failures of listing and running workflows. Each carries one text; `what()` and
/// `description()` give the user-facing description.
class ShortcutsError : public std::exception, public DescribedError
{
public:
    enum class Kind
    {
        /// The workflows folder could not be read; the text says why.
        listFailed,
        /// No workflow has the name; the text is the name as the caller passed it.
        workflowNotFound,
        /// The workflow failed, ran too long or could not be handed its input; the text says
        /// what happened.
        executionFailed,
        /// The workflow's file is there but could not be started (not executable, say); the text
        /// says why. The user mends it, so it is told apart from a run that failed.
        launchFailed,
    };

    ShortcutsError(Kind kind, QString text);

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    /// "Failed to list workflows: " + text, "Workflow '" + name + "' not found", or
    /// "Workflow execution failed: " + text (also for `launchFailed`).
    QString description() const override { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_text;
    QString m_description;
    QByteArray m_what;
};

} // namespace tunestead
