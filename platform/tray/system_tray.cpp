/*
 * Chooses between a D-Bus item and Qt's XEmbed icon and switches as trays come and go. show() sets
 * up the sources: the watcher name's owner, the item's registration and the X11 tray watch. Each
 * change in them ends in update(), which works out the kind from scratch and creates or deletes
 * the XEmbed icon. Icon, title and tooltip are kept here, so an icon made later starts with the
 * current values.
 */
#include "platform/tray/system_tray.h"

#include "platform/tray/status_notifier_item.h"
#include "platform/tray/x11_tray_watch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace tunestead {

SystemTray::Options SystemTray::Options::live(const QString &id)
{
    // DISPLAY may also be set in a Wayland session, so the platform name decides. It is known only
    // once the QGuiApplication exists.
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
    // QObject would delete this child too, but only after the members of SystemTray are gone.
    delete m_xembed;
}

void SystemTray::show()
{
    if (m_shown)
        return;
    m_shown = true;
    // Asks about the watcher before the item registers on the same connection. Without a bus there
    // can be no watcher, so false is set at once and XEmbed is allowed.
    if (m_options.bus.isConnected())
        followWatcher();
    else
        m_watcherPresent = false;
    if (m_options.bus.isConnected()) {
        m_item = new StatusNotifierItem(m_menu, m_options.id, m_options.bus, this);
        // Filled and connected before start(), so that the first panel to read the item finds its
        // values and no signal is missed.
        m_item->setIcon(m_icon);
        m_item->setTitle(m_title);
        m_item->setToolTip(m_toolTip);
        connect(m_item, &StatusNotifierItem::registeredChanged, this, &SystemTray::update);
        connect(m_item, &StatusNotifierItem::activated, this, &SystemTray::activated);
        connect(m_item, &StatusNotifierItem::activationTokenProvided, this, &SystemTray::activationTokenProvided);
        connect(m_item, &StatusNotifierItem::clickTimeChanged, this, &SystemTray::clickTimeChanged);
        connect(m_item, &StatusNotifierItem::clickHandled, this, &SystemTray::clickHandled);
        m_item->start();
    }
    if (!m_options.x11Display.isEmpty()) {
        m_x11 = new X11TrayWatch(m_options.x11Display, this);
        connect(m_x11, &X11TrayWatch::trayAvailableChanged, this, &SystemTray::update);
    }
    // Catches a tray already known to the X11 watch. With a bus, XEmbed still waits for the answer
    // about the watcher.
    update();
}

void SystemTray::setIcon(const QIcon &icon)
{
    // Both are updated whichever is shown: the D-Bus item lives on beside an XEmbed icon and may
    // take over later.
    m_icon = icon;
    if (m_item)
        m_item->setIcon(icon);
    if (m_xembed)
        m_xembed->setIcon(icon);
}

void SystemTray::setTitle(const QString &title)
{
    m_title = title;
    if (m_item)
        m_item->setTitle(title);
}

void SystemTray::setToolTip(const QString &toolTip)
{
    m_toolTip = toolTip;
    if (m_item)
        m_item->setToolTip(toolTip);
    if (m_xembed)
        m_xembed->setToolTip(toolTip);
}

QRect SystemTray::geometry() const
{
    return m_xembed ? m_xembed->geometry() : QRect();
}

void SystemTray::followWatcher()
{
    const QString watcher = StatusNotifierItem::watcherService();
    auto *owner = new QDBusServiceWatcher(watcher, m_options.bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // Connected before the question is sent, so no owner change falls between the two.
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &newOwner) {
            m_watcherPresent = !newOwner.isEmpty();
            update();
        });
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << watcher;
    auto *pending = new QDBusPendingCallWatcher(m_options.bus.asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        const QDBusPendingReply<bool> reply = *answer;
        // The bus sends a change it saw before this answer ahead of it: the answer is the newest.
        m_watcherPresent = !reply.isError() && reply.value();
        update();
    });
}

void SystemTray::update()
{
    Kind next = Kind::none;
    // A registered item wins. The XEmbed branch compares with false on purpose: an optional that
    // is still empty is not equal to false, whereas `!m_watcherPresent` would take "unknown" for
    // "absent". A watcher without a host gives Kind::none, even when an XEmbed tray is there.
    if (m_item && m_item->isRegistered())
        next = Kind::statusNotifierItem;
    else if (m_x11 && m_x11->isTrayAvailable() && m_watcherPresent == false)
        next = Kind::xembed;
    // An unchanged kind keeps the existing icon and sends no signal.
    if (next == m_kind)
        return;
    m_kind = next;
    // Made only while an XEmbed tray takes it and no watcher is on the bus (asked before the
    // item's registration is answered): without a tray Qt's icon cannot work, and beside a
    // watcher it would register a second item of its own, as GNOME's legacy tray answers first.
    delete m_xembed;
    // The QPointer became null with the delete, so on the other kinds geometry() and the setters
    // see no icon.
    if (next == Kind::xembed) {
        m_xembed = new QSystemTrayIcon(m_icon, this);
        m_xembed->setToolTip(m_toolTip);
        // Qt does not take ownership of the menu; the D-Bus item uses the same one.
        m_xembed->setContextMenu(m_menu);
        connect(m_xembed, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as Context for a right click, are not passed on as a left click.
            if (reason == QSystemTrayIcon::Trigger)
                Q_EMIT activated();
        });
        m_xembed->show();
    }
    // Sent last, so listeners find kind() and xembedIcon() already up to date.
    Q_EMIT kindChanged(next);
}

} // namespace tunestead

#include "moc_system_tray.cpp"
