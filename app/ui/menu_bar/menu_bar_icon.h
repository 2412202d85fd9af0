#pragma once

#include "app/ui/main_window/main_window_opener.h"
#include "kit/settings/setting_key.h"

#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace tunestead {

class Settings;

/// The tray icon: "menubarIconOn" while recognition is on, "menubarIconOff" while it is off,
/// with the tray menu as its menu. Whether the menu is open is mirrored in the in-memory key
/// "isMenuBarMenuPresented", and writing the key opens or closes it (the welcome window's
/// "Open Menu"). Each time it comes on screen it hands the window opener the actions that open
/// a window scene and the settings window, so code outside the windows can open them.
class MenuBarIcon : public QObject
{
    Q_OBJECT

public:
    /// "isMenuBarMenuPresented" among the in-memory shared keys, false.
    static SettingKey<bool> isMenuBarMenuPresented();

    /// What the icon hands to the opener.
    struct OpenActions
    {
        MainWindowOpener::OpenWindowAction openWindow;
        MainWindowOpener::OpenSettingsAction openSettings;
    };

    /// `opener` may be null (no capture); it must outlive the icon.
    MenuBarIcon(QMenu *menu, Settings &sharedKeys, MainWindowOpener *opener = nullptr, OpenActions actions = {},
        QObject *parent = nullptr);
    ~MenuBarIcon() override;

    /// Shows the icon when the desktop has a tray, and hands the opener its actions.
    void show();
    void setListening(bool isListening);

    QSystemTrayIcon *trayIcon() const { return m_tray; }

private:
    void setPresented(bool presented);

    QMenu *m_menu;
    Settings &m_sharedKeys;
    MainWindowOpener *m_opener;
    OpenActions m_actions;
    QSystemTrayIcon *m_tray;
};

} // namespace tunestead
