#include "platform/tray/system_tray.h"

#include "platform/tray/status_notifier_item.h"
#include "platform/tray/x11_tray_watch.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace tunestead {

SystemTray::Options SystemTray::Options::live(const QString &id)
{
    const bool x11 = QGuiApplication::platformName() == u"xcb";
    return { .bus = QDBusConnection::sessionBus(), .x11Display = x11 ? qgetenv("DISPLAY") : QByteArray(), .id = id };
}

SystemTray::SystemTray(QMenu *menu, Options options, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_options(std::move(options))
{
}

SystemTray::~SystemTray()
{
    delete m_xembed;
}

void SystemTray::show()
{
    if (m_shown)
        return;
    m_shown = true;
    if (m_options.bus.isConnected()) {
        m_item = new StatusNotifierItem(m_menu, m_options.id, m_options.bus, this);
        m_item->setIcon(m_icon);
        m_item->setTitle(m_toolTip);
        connect(m_item, &StatusNotifierItem::registeredChanged, this, &SystemTray::update);
        connect(m_item, &StatusNotifierItem::activated, this, &SystemTray::activated);
        connect(m_item, &StatusNotifierItem::activationTokenProvided, this, &SystemTray::activationTokenProvided);
        m_item->start();
    }
    if (!m_options.x11Display.isEmpty()) {
        m_x11 = new X11TrayWatch(m_options.x11Display, this);
        connect(m_x11, &X11TrayWatch::trayAvailableChanged, this, &SystemTray::update);
    }
    update();
}

void SystemTray::setIcon(const QIcon &icon)
{
    m_icon = icon;
    if (m_item)
        m_item->setIcon(icon);
    if (m_xembed)
        m_xembed->setIcon(icon);
}

void SystemTray::setToolTip(const QString &toolTip)
{
    m_toolTip = toolTip;
    if (m_item)
        m_item->setTitle(toolTip);
    if (m_xembed)
        m_xembed->setToolTip(toolTip);
}

QRect SystemTray::geometry() const
{
    return m_xembed ? m_xembed->geometry() : QRect();
}

void SystemTray::update()
{
    Kind next = Kind::none;
    if (m_item && m_item->isRegistered())
        next = Kind::statusNotifierItem;
    else if (m_x11 && m_x11->isTrayAvailable())
        next = Kind::xembed;
    if (next == m_kind)
        return;
    m_kind = next;
    // Made only while an XEmbed tray takes it: without one Qt's icon cannot work, and while a
    // watcher is on the bus it would register a second item of its own.
    delete m_xembed;
    if (next == Kind::xembed) {
        m_xembed = new QSystemTrayIcon(m_icon, this);
        m_xembed->setToolTip(m_toolTip);
        m_xembed->setContextMenu(m_menu);
        connect(m_xembed, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                Q_EMIT activated();
        });
        m_xembed->show();
    }
    Q_EMIT kindChanged(next);
}

} // namespace tunestead

#include "moc_system_tray.cpp"
