#include "app/lifecycle/menu_bar_extra.h"

#include "app/services/app_settings.h"
#include "app/music_recognition/music_recognition_service.h"

namespace tunestead {

MenuBarExtra::MenuBarExtra(MusicRecognitionService &recognition, Settings &sharedKeys,
    MenuBarMenu::Environment environment, MenuBarMenu::Commands commands, MainWindowOpener *opener,
    MenuBarIcon::OpenActions openActions, QObject *parent)
    : QObject(parent)
    , m_recognition(recognition)
    , m_content(new MenuBarMenu(std::move(environment), std::move(commands), this))
    , m_icon(new MenuBarIcon(m_content->menu(), sharedKeys, opener, std::move(openActions), this))
{
    connect(&m_recognition, &MusicRecognitionService::isListeningChanged, this, &MenuBarExtra::update);
    connect(&m_recognition, &MusicRecognitionService::isRecognitionDegradedChanged, this, &MenuBarExtra::update);
    update();
}

MenuBarExtra::~MenuBarExtra() = default;

void MenuBarExtra::show()
{
    m_icon->show();
}

QMenu *MenuBarExtra::menu() const
{
    return m_content->menu();
}

QSystemTrayIcon *MenuBarExtra::trayIcon() const
{
    return m_icon->trayIcon();
}

QAction *MenuBarExtra::listeningSwitch() const
{
    return m_content->listeningSwitch();
}

void MenuBarExtra::update()
{
    m_content->setRecognitionStatus(m_recognition.isListening(), m_recognition.isRecognitionDegraded());
    m_icon->setListening(m_recognition.isListening());
}

} // namespace tunestead

#include "moc_menu_bar_extra.cpp"
