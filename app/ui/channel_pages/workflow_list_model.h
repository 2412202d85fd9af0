#pragma once

#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tunestead {

/// The user's workflows as the workflows page lists them, shared by all its pickers: the names
/// of the last listing that succeeded, whether a listing runs, and why the last one failed.
/// Starts loading; the page lists once when it appears and again on request.
class WorkflowListModel : public QObject
{
    Q_OBJECT

public:
    explicit WorkflowListModel(QObject *parent = nullptr);

    const QStringList &availableWorkflows() const { return m_availableWorkflows; }
    bool isLoadingWorkflows() const { return m_isLoadingWorkflows; }
    const std::optional<QString> &loadError() const { return m_loadError; }

    /// Lists the workflows through the `workflowNamesClient` dependency. A failed listing keeps
    /// the names listed before.
    QCoro::Task<void> loadWorkflows();

Q_SIGNALS:
    void changed();

private:
    QStringList m_availableWorkflows;
    bool m_isLoadingWorkflows = true;
    std::optional<QString> m_loadError;
};

} // namespace tunestead
