#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tunestead {

class MusicRecognitionService;
class Settings;

/// The tray icon and its menu: the listening switch, "Show window" and "Quit Tunestead". The
/// icon shows whether recognition is on. Whether the menu is open is kept in the in-memory key
/// "isMenuBarMenuPresented"; setting the key opens or closes it.
class MenuBarExtra : public QObject
{
    Q_OBJECT

public:
    struct Actions
    {
        /// Switches recognition on (once the channel instances are loaded).
        std::function<void()> startListening;
        std::function<void()> stopListening;
        std::function<void()> showWindow;
        std::function<void()> quit;
    };

    MenuBarExtra(
        MusicRecognitionService &recognition, Settings &sharedKeys, Actions actions, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    /// Shows the icon when the desktop has a tray.
    void show();

    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QAction *listeningSwitch() const { return m_listening; }

    /// "Restarting listening…", "Stop listening" or "Start listening".
    static QString listeningSwitchText(bool isRecognitionDegraded, bool isListening);

private:
    void update();
    void toggleListening();
    void setPresented(bool presented);

    MusicRecognitionService &m_recognition;
    Settings &m_sharedKeys;
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_tray = nullptr;
    QAction *m_listening = nullptr;
    bool m_wasListening = false;
};

} // namespace tunestead
