#pragma once

#include "app/ui/settings_window/click_action_options.h"
#include "app/ui/settings_window/general_settings_feature.h"
#include "kit/state/store.h"

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tunestead {

class Settings;

/// The "General" section: track notifications, what a click on one does (nothing, open the
/// track on an enabled link service, or run a workflow) and the hints. The click choices follow
/// the enabled channels; the workflow list is fetched each time the section comes on screen.
class GeneralSettingsSection : public QGroupBox
{
    Q_OBJECT

public:
    /// `isEnabled` answers for the channel types (the registry's test) once `waitUntilReady`
    /// has completed.
    GeneralSettingsSection(Settings &userDefaults, click_action_options::IsEnabled isEnabled,
        const click_action_options::WaitUntilReady &waitUntilReady, QWidget *parent = nullptr);

    Store<GeneralSettingsFeature> &store() { return m_store; }

    static QString hintText();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildClickOptions();
    void render();

    Settings &m_userDefaults;
    click_action_options::IsEnabled m_isEnabled;
    Store<GeneralSettingsFeature> m_store;
    QWidget *m_clickControls = nullptr;
    QComboBox *m_clickPicker = nullptr;
    QWidget *m_workflowControl = nullptr;
    QProgressBar *m_workflowProgress = nullptr;
    QWidget *m_workflowError = nullptr;
    QLabel *m_workflowErrorText = nullptr;
    QWidget *m_workflowPickerRow = nullptr;
    QComboBox *m_workflowPicker = nullptr;
};

} // namespace tunestead
