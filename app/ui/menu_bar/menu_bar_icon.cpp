#include "app/ui/menu_bar/menu_bar_icon.h"

#include "app/services/app_settings.h"

#include "basics/app_details/app_details.h"
#include "kit/events/assets.h"
#include "kit/settings/settings.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tunestead {

SettingKey<bool> MenuBarIcon::isMenuBarMenuPresented()
{
    return AppSettings::isMenuBarMenuPresented();
}

MenuBarIcon::MenuBarIcon(
    QMenu *menu, Settings &sharedKeys, MainWindowOpener *opener, OpenActions actions, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_sharedKeys(sharedKeys)
    , m_opener(opener)
    , m_actions(std::move(actions))
    , m_tray(new QSystemTrayIcon(this))
{
    m_tray->setToolTip(AppDetails::name());
    m_tray->setContextMenu(m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_sharedKeys.setValue(isMenuBarMenuPresented(), true);
    });
    connect(m_menu, &QMenu::aboutToShow, this, [this] { m_sharedKeys.setValue(isMenuBarMenuPresented(), true); });
    connect(m_menu, &QMenu::aboutToHide, this, [this] { m_sharedKeys.setValue(isMenuBarMenuPresented(), false); });
    m_sharedKeys.observe(isMenuBarMenuPresented(), this, [this](bool presented) { setPresented(presented); });
    setListening(false);
}

MenuBarIcon::~MenuBarIcon() = default;

void MenuBarIcon::show()
{
    if (m_opener) {
        m_opener->openWindow = m_actions.openWindow;
        m_opener->openSettings = m_actions.openSettings;
    }
    m_tray->show();
}

void MenuBarIcon::setListening(bool isListening)
{
    m_tray->setIcon(Assets::icon(isListening ? Assets::menubarIconOn() : Assets::menubarIconOff()));
}

void MenuBarIcon::setPresented(bool presented)
{
    if (presented && !m_menu->isVisible()) {
        const QRect icon = m_tray->geometry();
        m_menu->popup(icon.isValid() ? icon.bottomLeft() : QCursor::pos());
    } else if (!presented && m_menu->isVisible()) {
        m_menu->hide();
    }
}

} // namespace tunestead

#include "moc_menu_bar_icon.cpp"
