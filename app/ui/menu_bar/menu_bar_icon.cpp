#include "app/ui/menu_bar/menu_bar_icon.h"

#include "app/services/app_settings.h"

#include "basics/app_details/app_details.h"
#include "kit/events/assets.h"
#include "kit/settings/settings.h"

#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QScreen>
#include <QWindow>

namespace tunestead {

SettingKey<bool> MenuBarIcon::isMenuBarMenuPresented()
{
    return AppSettings::isMenuBarMenuPresented();
}

MenuBarIcon::MenuBarIcon(QMenu *menu, Settings &sharedKeys, MainWindowOpener *opener, OpenActions actions,
    std::optional<SystemTray::Options> tray, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_sharedKeys(sharedKeys)
    , m_opener(opener)
    , m_actions(std::move(actions))
    , m_tray(new SystemTray(menu, tray ? *tray : SystemTray::Options::live(AppDetails::name().toLower()), this))
{
    m_tray->setTitle(AppDetails::name());
    connect(m_tray, &SystemTray::activated, this, [this] {
        // On an XEmbed tray the left click opens the menu; a panel that sends `Activate` instead
        // of opening the menu it has gets the main window, and nothing floats.
        if (m_tray->drawsOwnMenu())
            m_sharedKeys.setValue(isMenuBarMenuPresented(), true);
        else
            Q_EMIT windowRequested();
    });
    // The panel's token goes with the click that follows it, to the window that click brings up.
    connect(m_tray, &SystemTray::activationTokenProvided, this, [this](const QString &token) {
        if (m_opener)
            m_opener->setActivationToken(token);
    });
    // On X11 the click's time, with which the window it brings up may take the focus.
    connect(m_tray, &SystemTray::clickTimeChanged, this, [this](uint timestamp) {
        if (m_opener)
            m_opener->setUserActionTime(timestamp);
    });
    connect(m_tray, &SystemTray::clickHandled, this, [this] {
        if (m_opener)
            m_opener->clearUserActionTime();
    });
    connect(m_tray, &SystemTray::kindChanged, this, [this] {
        m_panelShowsMenu = false;
        Q_EMIT hasTrayChanged(hasTray());
    });
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        // Not popped up by the program: the panel opens its copy of the menu.
        if (!m_popping && !m_menu->isVisible() && !m_tray->drawsOwnMenu())
            m_panelShowsMenu = true;
        m_sharedKeys.setValue(isMenuBarMenuPresented(), true);
    });
    connect(m_menu, &QMenu::aboutToHide, this, [this] {
        m_panelShowsMenu = false;
        m_sharedKeys.setValue(isMenuBarMenuPresented(), false);
    });
    m_sharedKeys.observe(isMenuBarMenuPresented(), this, [this](bool presented) { setPresented(presented); });
    // Qt places a popup by the size it has when it opens; one that grows while open (a cover
    // or a listen that arrives) keeps its place and would reach past the screen's edge.
    m_menu->installEventFilter(this);
    setListening(false);
}

MenuBarIcon::~MenuBarIcon() = default;

void MenuBarIcon::show()
{
    handOverActions();
    m_tray->show();
}

void MenuBarIcon::handOverActions()
{
    if (m_opener) {
        m_opener->openWindow = m_actions.openWindow;
        m_opener->openSettings = m_actions.openSettings;
    }
}

QString MenuBarIcon::stateText(bool isListening)
{
    return AppDetails::name()
        + (isListening ? QStringLiteral(" \u2014 listening") : QStringLiteral(" \u2014 not listening"));
}

void MenuBarIcon::setListening(bool isListening)
{
    // Before the icon: a panel reads what the icon says when told of the new icon.
    m_tray->setToolTip(stateText(isListening));
    m_tray->setIcon(Assets::icon(isListening ? Assets::menubarIconOn() : Assets::menubarIconOff()));
}

bool MenuBarIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_menu && event->type() == QEvent::Resize && m_menu->isVisible())
        keepOnScreen();
    return QObject::eventFilter(watched, event);
}

void MenuBarIcon::keepOnScreen()
{
    const QScreen *screen = m_menu->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    QRect placed = m_menu->geometry();
    if (placed.right() > room.right())
        placed.moveRight(room.right());
    if (placed.bottom() > room.bottom())
        placed.moveBottom(room.bottom());
    if (placed.left() < room.left())
        placed.moveLeft(room.left());
    if (placed.top() < room.top())
        placed.moveTop(room.top());
    if (placed.topLeft() != m_menu->pos())
        m_menu->move(placed.topLeft());
}

void MenuBarIcon::setPresented(bool presented)
{
    if (presented && !m_menu->isVisible() && !m_panelShowsMenu) {
        const QRect icon = m_tray->geometry();
        QPoint place = QCursor::pos();
        if (icon.isValid()) {
            place = icon.bottomLeft();
        } else if (m_anchor) {
            place = m_anchor->mapToGlobal(QPoint(0, m_anchor->height()));
            // Placed relative to that window; under Wayland a popup without one is not shown.
            m_menu->winId();
            if (QWindow *parent = m_anchor->window()->windowHandle())
                m_menu->windowHandle()->setTransientParent(parent);
        }
        m_popping = true;
        m_menu->popup(place);
        m_popping = false;
    } else if (!presented && m_menu->isVisible()) {
        m_menu->hide();
    }
}

void MenuBarIcon::openMenuUnder(QWidget *anchor)
{
    // The click on the button closed whatever menu a panel had open, whether it said so or not.
    m_panelShowsMenu = false;
    m_anchor = anchor;
    if (m_sharedKeys.value(isMenuBarMenuPresented()))
        setPresented(true);
    else
        m_sharedKeys.setValue(isMenuBarMenuPresented(), true);
    m_anchor = nullptr;
}

} // namespace tunestead

#include "moc_menu_bar_icon.cpp"
