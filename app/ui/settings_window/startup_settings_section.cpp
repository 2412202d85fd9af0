/*
 * Builds a group box with a login checkbox and two checkboxes bound to stored settings. The login
 * checkbox has no setting behind it: its state is read from the login item client at construction
 * and again after each toggle. A refused change therefore springs back, and its message appears
 * below the box.
 */
#include "app/ui/settings_window/startup_settings_section.h"

#include "app/music_recognition/recognition_settings.h"
#include "app/services/app_settings.h"
#include "app/ui/settings_window/setting_bindings.h"
#include "app/ui/settings_window/settings_form.h"
#include "basics/app_details/app_details.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tunestead {

StartupSettingsSection::StartupSettingsSection(Settings &userDefaults, LoginItemClient loginItem, QWidget *parent)
    : QGroupBox(QStringLiteral("Startup"), parent)
    , m_loginItem(std::move(loginItem))
{
    setObjectName(QStringLiteral("startupSection"));
    auto *layout = new QVBoxLayout(this);

    m_loginToggle = new QCheckBox(loginItemLabel(AppDetails::name()), this);
    m_loginToggle->setObjectName(QStringLiteral("launchAtLogin"));
    // Set before the signal is connected, so that showing the present state does not itself
    // request a change.
    m_loginToggle->setChecked(m_loginItem.isEnabled());
    connect(m_loginToggle, &QCheckBox::toggled, this, &StartupSettingsSection::setLoginItem);
    layout->addWidget(m_loginToggle);
    m_loginError = settings_form::note(QString(), this);
    m_loginError->setObjectName(QStringLiteral("launchAtLoginError"));
    // Hidden until a request fails, so the empty note takes no room in the layout.
    m_loginError->hide();
    layout->addWidget(m_loginError);

    auto *showWindow = new QCheckBox(QStringLiteral("Show main window on app launch"), this);
    showWindow->setObjectName(QStringLiteral("showWindowOnAppLaunch"));
    setting_bindings::bindSetting(showWindow, userDefaults, AppSettings::showWindowOnAppLaunch());
    layout->addWidget(showWindow);

    auto *startListening = new QCheckBox(QStringLiteral("Auto-start recognizing music on app launch"), this);
    startListening->setObjectName(QStringLiteral("startListeningOnLaunch"));
    setting_bindings::bindSetting(startListening, userDefaults, RecognitionSettings::startListeningOnLaunch());
    layout->addWidget(startListening);
}

QString StartupSettingsSection::loginItemLabel(const QString &appName)
{
    return QStringLiteral("Start ") + appName + QStringLiteral(" at login");
}

void StartupSettingsSection::setLoginItem(bool enabled)
{
    QString error;
    try {
        m_loginItem.setEnabled(enabled);
    } catch (const AutostartError &failure) {
        error = failure.message();
    }
    // The toggle shows what the desktop has, whatever the request did.
    const QSignalBlocker blocker(m_loginToggle);
    // Without the blocker a correction here would emit toggled and enter this slot again: a failed
    // switch-on would at once request a switch-off.
    m_loginToggle->setChecked(m_loginItem.isEnabled());
    // After a success the text is empty, which also clears and hides the message of an earlier
    // failure.
    m_loginError->setText(error);
    m_loginError->setVisible(!error.isEmpty());
}

} // namespace tunestead

#include "moc_startup_settings_section.cpp"
