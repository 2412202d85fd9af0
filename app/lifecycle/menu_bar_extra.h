#pragma once

#include "app/ui/menu_bar/menu_bar_icon.h"
#include "app/ui/menu_bar/menu_bar_menu.h"

#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tunestead {

class MusicRecognitionService;
class Settings;

/// The application's tray: the tray icon with the tray menu as its menu, both following the
/// recognition service (the icon shows whether it listens, the menu's switch turns it on and
/// off). The open state of the menu is the in-memory key "isMenuBarMenuPresented". Showing it
/// hands `opener` the actions that open the windows.
class MenuBarExtra : public QObject
{
    Q_OBJECT

public:
    MenuBarExtra(MusicRecognitionService &recognition, Settings &sharedKeys, MenuBarMenu::Environment environment,
        MenuBarMenu::Commands commands, MainWindowOpener *opener = nullptr, MenuBarIcon::OpenActions openActions = {},
        QObject *parent = nullptr);
    ~MenuBarExtra() override;

    /// Shows the icon when the desktop has a tray.
    void show();

    MenuBarMenu &content() const { return *m_content; }
    QMenu *menu() const;
    QSystemTrayIcon *trayIcon() const;
    QAction *listeningSwitch() const;

private:
    void update();

    MusicRecognitionService &m_recognition;
    MenuBarMenu *m_content;
    MenuBarIcon *m_icon;
};

} // namespace tunestead
