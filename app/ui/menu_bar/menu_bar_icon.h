#pragma once

#include "app/ui/main_window/main_window_opener.h"
#include "kit/settings/setting_key.h"
#include "platform/tray/system_tray.h"

#include <QObject>
#include <QPointer>

#include <optional>

class QMenu;
class QWidget;

namespace tunestead {

class Settings;

/// The tray icon: "menubarIconOn" while recognition is on, "menubarIconOff" while it is off (its
/// tooltip says which), with the tray menu as its menu, in whatever tray the desktop has (a panel
/// that draws the exported menu itself, or an XEmbed tray where the program draws it, kept on the
/// screen as it grows while open). Whether the menu is open
/// is mirrored in the in-memory key "isMenuBarMenuPresented", and writing the key opens or closes
/// it (the welcome window's "Open Menu"), except while a panel shows it: then nothing pops up
/// over the panel's menu. A left click on an XEmbed tray opens the menu; a panel's `Activate`
/// (a left click where the panel does not open the menu itself) asks for the main window; the
/// activation token a panel hands over before a click goes to the opener, for the window that
/// click brings up. Each time it comes on screen it hands the window opener the actions that
/// open a window scene and the settings window, so code outside the windows can open them.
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

    /// `opener` may be null (no capture); it must outlive the icon. `tray` says where to look
    /// for trays; by default the session bus and, on X11, the display.
    MenuBarIcon(QMenu *menu, Settings &sharedKeys, MainWindowOpener *opener = nullptr, OpenActions actions = {},
        std::optional<SystemTray::Options> tray = std::nullopt, QObject *parent = nullptr);
    ~MenuBarIcon() override;

    /// Shows the icon wherever the desktop has a tray, now or later, and hands the opener its actions.
    void show();
    /// Hands the opener its actions only; `show` does too.
    void handOverActions();
    void setListening(bool isListening);
    /// The tooltip, which screen readers also say of the icon: "Tunestead — listening" or
    /// "Tunestead — not listening".
    static QString stateText(bool isListening);

    QIcon icon() const { return m_tray->icon(); }
    SystemTray *tray() const { return m_tray; }
    /// Whether the icon is in a tray now.
    bool hasTray() const { return m_tray->isAvailable(); }
    /// Opens the menu as a popup of `anchor`'s window, under it (the welcome window's "Open
    /// Menu"): a panel's menu cannot be opened from the program, and under Wayland a popup needs
    /// a window of the program's own. On an XEmbed tray it opens at the icon, as a click does.
    void openMenuUnder(QWidget *anchor);

Q_SIGNALS:
    void hasTrayChanged(bool hasTray);
    /// A panel's left click that opened no menu: the main window comes up.
    void windowRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setPresented(bool presented);
    /// Moves the program's own menu back onto its screen where it grew past an edge.
    void keepOnScreen();

    QMenu *m_menu;
    Settings &m_sharedKeys;
    MainWindowOpener *m_opener;
    OpenActions m_actions;
    SystemTray *m_tray;
    /// A panel draws the menu from its exported copy and has it open now.
    bool m_panelShowsMenu = false;
    bool m_popping = false;
    /// What the next popup opens under, while `openMenuUnder` asks for it.
    QPointer<QWidget> m_anchor;
};

} // namespace tunestead
