#include "app/lifecycle/menu_bar_extra.h"

#include "app/services/app_settings.h"
#include "app/music_recognition/music_recognition_service.h"

#include <QPointer>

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
    connect(&m_recognition, &MusicRecognitionService::isSwitchedOnChanged, this, &MenuBarExtra::update);
    connect(&m_recognition, &MusicRecognitionService::isRecognitionDegradedChanged, this, &MenuBarExtra::update);
    connect(&m_recognition, &MusicRecognitionService::isAudioServerMissingChanged, this, &MenuBarExtra::update);
    connect(&m_recognition, &MusicRecognitionService::serviceProblemChanged, this, &MenuBarExtra::update);
    update();
}

MenuBarExtra::~MenuBarExtra() = default;

void MenuBarExtra::show()
{
    // The windows can be opened from now on; the icon comes once the listens are in the menu: a
    // panel's first open would otherwise load them while it shows the menu, which it redraws
    // at its old size, and the program's own first open would grow off the screen.
    m_icon->handOverActions();
    m_content->whenLoaded([icon = QPointer<MenuBarIcon>(m_icon)] {
        if (icon)
            icon->show();
    });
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
        m_recognition.isSwitchedOn(), m_recognition.isRecognitionDegraded(), m_recognition.isAudioServerMissing());
    m_content->setRecognitionServiceProblem(m_recognition.serviceProblem());
    m_icon->setListening(m_recognition.isSwitchedOn());
}

} // namespace tunestead

#include "moc_menu_bar_extra.cpp"
