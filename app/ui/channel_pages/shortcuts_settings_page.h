#pragma once

#include "app/ui/channel_pages/channel_page_frame.h"

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;

namespace tunestead {

class AsyncButton;
class WorkflowListModel;

/// One workflow choice of the workflows page: a picker of the listed workflows for a
/// configuration key ("None" stores empty text), a warning when the stored workflow is no longer
/// listed (it stays selected), and optionally the button that lists the workflows again. While
/// a listing runs it shows progress only, after a failed one the error and "Retry".
class WorkflowPicker : public QWidget
{
    Q_OBJECT

public:
    using Choose = std::function<void(const QString &key, const QString &workflow)>;

    WorkflowPicker(QString key, const QString &label, bool hasRefreshButton, WorkflowListModel *workflows,
        Choose choose, QWidget *parent = nullptr);

    /// Shows the list's state with `current`, the stored choice.
    void render(const QString &current);

    const QString &key() const { return m_key; }
    QProgressBar *progress() const { return m_progress; }
    QWidget *errorView() const { return m_errorView; }
    QLabel *errorText() const { return m_errorText; }
    AsyncButton *retryButton() const { return m_retry; }
    QWidget *pickerView() const { return m_pickerView; }
    QComboBox *comboBox() const { return m_combo; }
    QLabel *warning() const { return m_warning; }
    AsyncButton *refreshButton() const { return m_refresh; }
    /// The offered options' values in order, without a hidden stored one.
    QStringList offeredValues() const;

    static QString notFoundText(const QString &workflow);

private:
    QString m_key;
    WorkflowListModel *m_workflows;
    Choose m_choose;
    QProgressBar *m_progress = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorText = nullptr;
    AsyncButton *m_retry = nullptr;
    QWidget *m_pickerView = nullptr;
    QComboBox *m_combo = nullptr;
    QLabel *m_warning = nullptr;
    AsyncButton *m_refresh = nullptr;
};

/// The settings page of the workflow channel: which of the user's workflows run for every
/// published listen ("autoPublish" off unless "true", "autoWorkflow"), from the track menu
/// ("manualWorkflow") and on a like, an unlike and a forget. The workflows are listed when the
/// page appears and on request; every choice goes to the tab as a configuration change.
class ShortcutsSettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    ShortcutsSettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    WorkflowListModel *workflows() const { return m_workflows; }
    QGroupBox *automaticSection() const { return m_automatic; }
    QGroupBox *manualSection() const { return m_manual; }
    QGroupBox *triggersSection() const { return m_triggers; }
    QCheckBox *autoPublishToggle() const { return m_autoPublish; }
    QWidget *autoWorkflowColumn() const { return m_autoColumn; }
    /// The picker of a configuration key ("autoWorkflow", "manualWorkflow", "onLikeWorkflow", ...).
    WorkflowPicker *picker(const QString &key) const;

    static QString title() { return QStringLiteral("Workflows"); }
    static QString hintText();

protected:
    QString pageTitle(const ChannelInstance &) const override { return title(); }
    QString enableText(const ChannelInstance &) const override;
    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;

private:
    void showWorkflows();
    WorkflowPicker *addPicker(QGroupBox *section, const QString &key, const QString &label, bool hasRefreshButton);

    WorkflowListModel *m_workflows = nullptr;
    QGroupBox *m_automatic = nullptr;
    QGroupBox *m_manual = nullptr;
    QGroupBox *m_triggers = nullptr;
    QCheckBox *m_autoPublish = nullptr;
    QWidget *m_autoColumn = nullptr;
    QList<WorkflowPicker *> m_pickers;
};

} // namespace tunestead
