#include "app/lifecycle/menu_bar_extra.h"

#include "app/services/app_settings.h"
#include "app/music_recognition/music_recognition_service.h"

namespace tunestead {

MenuBarExtra::MenuBarExtra(MusicRecognitionService &recognition, Settings &sharedKeys,
    MenuBarMenu::Environment environment, MenuBarMenu::Commands commands, MainWindowOpener *opener,
    MenuBarIcon::OpenActions openActions, std::optional<SystemTray::Options> tray, QObject *parent)
    : QObject(parent)
    , m_recognition(recognition)
    , m_content(new MenuBarMenu(environment, commands, this))
    , m_icon(new MenuBarIcon(m_content->menu(), sharedKeys, opener, std::move(openActions), std::move(tray), this))
{
    connect(m_icon, &MenuBarIcon::windowRequested, this, [showWindow = commands.showWindow] {
        if (showWindow)
            showWindow();
    });
    connect(m_icon, &MenuBarIcon::hasTrayChanged, this, &MenuBarExtra::hasTrayChanged);
    connect(&m_recognition, &MusicRecognitionService::isListeningChanged, this, &MenuBarExtra::update);
    connect(&m_recognition, &MusicRecognitionService::isRecognitionDegradedChanged, this, &MenuBarExtra::update);
    connect(&m_recognition, &MusicRecognitionService::isAudioServerMissingChanged, this, &MenuBarExtra::update);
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

QAction *MenuBarExtra::listeningSwitch() const
{
    return m_content->listeningSwitch();
}

void MenuBarExtra::update()
{
    m_content->setRecognitionStatus(
        m_recognition.isListening(), m_recognition.isRecognitionDegraded(), m_recognition.isAudioServerMissing());
    m_icon->setListening(m_recognition.isListening());
}

} // namespace tunestead

#include "moc_menu_bar_extra.cpp"
