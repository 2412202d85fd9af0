#pragma once

#include "app/ui/settings_window/click_action_options.h"

#include <QGroupBox>

class QComboBox;

namespace tunestead {

class Settings;

/// The "Widgets" section: what a click on the "Now Playing" widget opens. The choices follow
/// the enabled link services and the stored choice; a stored choice stays stored.
class WidgetsSettingsSection : public QGroupBox
{
    Q_OBJECT

public:
    WidgetsSettingsSection(Settings &userDefaults, click_action_options::IsEnabled isEnabled,
        const click_action_options::WaitUntilReady &waitUntilReady, QWidget *parent = nullptr);

    static QString pickerLabel();
    static QString hintText();

private:
    void rebuildOptions();

    Settings &m_userDefaults;
    click_action_options::IsEnabled m_isEnabled;
    QComboBox *m_picker = nullptr;
};

} // namespace tunestead
