#pragma once

#include "platform/autostart/autostart_entry.h"

#include <QGroupBox>

class QCheckBox;
class QLabel;

namespace tunestead {

class Settings;

/// The "Startup" section: the login item (the desktop's autostart entry, read and changed
/// directly, never stored as a setting), the main window on launch and recognition on launch.
class StartupSettingsSection : public QGroupBox
{
    Q_OBJECT

public:
    StartupSettingsSection(Settings &userDefaults, LoginItemClient loginItem, QWidget *parent = nullptr);

    /// "Start " + the application's name + " at login".
    static QString loginItemLabel(const QString &appName);

private:
    void setLoginItem(bool enabled);

    LoginItemClient m_loginItem;
    QCheckBox *m_loginToggle = nullptr;
    QLabel *m_loginError = nullptr;
};

} // namespace tunestead
