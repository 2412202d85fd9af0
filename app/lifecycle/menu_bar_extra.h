#pragma once

#include "app/ui/menu_bar/menu_bar_icon.h"
#include "app/ui/menu_bar/menu_bar_menu.h"

#include <QObject>

#include <functional>

class QAction;
class QMenu;

namespace tunestead {

class MusicRecognitionService;
class Settings;

/// The application's tray: the tray icon with the tray menu as its menu, both following the
/// recognition service (the icon shows whether it listens, the menu's switch turns it on and
/// off). The open state of the menu is the in-memory key "isMenuBarMenuPresented". Showing it
/// hands `opener` the actions that open the windows. A panel's left click that opens no menu
/// runs the menu's "Show window" command.
class MenuBarExtra : public QObject
{
    Q_OBJECT

public:
    MenuBarExtra(MusicRecognitionService &recognition, Settings &sharedKeys, MenuBarMenu::Environment environment,
        MenuBarMenu::Commands commands, MainWindowOpener *opener = nullptr, MenuBarIcon::OpenActions openActions = {},
        std::optional<SystemTray::Options> tray = std::nullopt, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    /// Shows the icon wherever the desktop has a tray, now or once one comes, as soon as the
    /// recent listens are in the menu (`MenuBarMenu::whenLoaded`); hands the opener its actions now.
    void show();

    MenuBarMenu &content() const { return *m_content; }
    MenuBarIcon &icon() const { return *m_icon; }
    QMenu *menu() const;
    QAction *listeningSwitch() const;
    /// Whether the icon is in a tray now, through which the program stays reachable.
    bool hasTray() const { return m_icon->hasTray(); }

Q_SIGNALS:
    void hasTrayChanged(bool hasTray);

private:
    void update();

    MusicRecognitionService &m_recognition;
    MenuBarMenu *m_content;
    MenuBarIcon *m_icon;
};

} // namespace tunestead
