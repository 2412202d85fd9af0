#pragma once

#include "kit/settings/setting_key.h"

#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace tunestead {

class Settings;

/// The tray icon: "menubarIconOn" while recognition is on, "menubarIconOff" while it is off,
/// with the tray menu as its menu. Whether the menu is open is mirrored in the in-memory key
/// "isMenuBarMenuPresented", and writing the key opens or closes it (the welcome window's
/// "Open Menu").
class MenuBarIcon : public QObject
{
    Q_OBJECT

public:
    /// "isMenuBarMenuPresented" among the in-memory shared keys, false.
    static SettingKey<bool> isMenuBarMenuPresented();

    MenuBarIcon(QMenu *menu, Settings &sharedKeys, QObject *parent = nullptr);
    ~MenuBarIcon() override;

    /// Shows the icon when the desktop has a tray.
    void show();
    void setListening(bool isListening);

    QSystemTrayIcon *trayIcon() const { return m_tray; }

private:
    void setPresented(bool presented);

    QMenu *m_menu;
    Settings &m_sharedKeys;
    QSystemTrayIcon *m_tray;
};

} // namespace tunestead
