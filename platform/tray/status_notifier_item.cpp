/*
 * Puts a tray icon on a D-Bus connection and keeps it registered with whichever process owns the
 * watcher name. start() exports the object and its menu, then registers; a good answer leads to
 * readHost() and checkListed(), and an item that is unlisted or dropped goes through
 * registerAgain() and a timer back to registration. Listeners hear one combined state, m_accepted
 * together with m_hostRegistered, through setRegistered(). The adaptor answers the panel's
 * property reads and turns its method calls into the item's signals. Calls to the watcher are
 * asynchronous, so replies and signals can interleave.
 */
#include "platform/tray/status_notifier_item.h"

#include "platform/tray/dbus_menu_exporter.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <algorithm>

namespace tunestead {

namespace {

QString watcherPath() { return QStringLiteral("/StatusNotifierWatcher"); }
QString watcherInterface() { return QStringLiteral("org.kde.StatusNotifierWatcher"); }

int nextItemNumber()
{
    // Counts per process: with the process id, two items of process 4711 end in -4711-1 and
    // -4711-2.
    static int number = 0;
    return ++number;
}

} // namespace

// The parameter `connection` is moved from, so the exporter gets m_connection; this relies on
// m_connection being declared before m_exporter in the class.
StatusNotifierItem::StatusNotifierItem(QMenu *menu, QString id, QDBusConnection connection, QObject *parent)
    : QObject(parent)
    , m_id(std::move(id))
    , m_connection(std::move(connection))
    , m_serviceName(QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                        .arg(QCoreApplication::applicationPid())
                        .arg(nextItemNumber()))
    , m_exporter(new DBusMenuExporter(menu, m_connection, this))
    , m_adaptor(new StatusNotifierItemAdaptor(this))
{
    registerDBusTrayTypes();
    connect(m_exporter, &DBusMenuExporter::clickTimeChanged, this, &StatusNotifierItem::clickTimeChanged);
    connect(m_exporter, &DBusMenuExporter::clickHandled, this, &StatusNotifierItem::clickHandled);
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    m_retry->setInterval(reregistrationDelay);
    connect(m_retry, &QTimer::timeout, this, &StatusNotifierItem::registerWithWatcher);
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Without a successful start() nothing was put on the bus, so there is nothing to take back.
    if (!m_started)
        return;
    m_connection.unregisterObject(itemPath());
    m_connection.unregisterService(m_serviceName);
}

void StatusNotifierItem::start()
{
    // A disconnected bus leaves m_started false, so a later call can still try.
    if (m_started || !m_connection.isConnected())
        return;
    m_started = true;
    // Object and menu are exported before the name is claimed and the watcher is told, so a panel
    // that reacts at once finds both answering.
    m_connection.registerObject(itemPath(), this, QDBusConnection::ExportAdaptors);
    m_exporter->exportAt(menuPath());
    m_connection.registerService(m_serviceName);
    m_watcher = new QDBusServiceWatcher(
        watcherService(), m_connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &newOwner) {
            // What the old watcher said no longer counts. A pending retry is stopped so that it
            // does not register a second time beside the call below, and the new watcher gets the
            // full number of retries.
            m_accepted = false;
            m_hostRegistered = false;
            m_retry->stop();
            m_reregistered = 0;
            setRegistered(false);
            // The panels build their copies of the menu afresh for the item the new watcher takes.
            m_exporter->forgetReaders();
            // An empty owner means the watcher left the bus; the item then waits for the next
            // owner change.
            if (!newOwner.isEmpty())
                registerWithWatcher();
        });
    // These connections find their slots by signature text at run time, so renaming a slot or
    // changing its parameters still compiles but breaks the delivery.
    m_connection.connect(watcherService(), watcherPath(), watcherInterface(),
        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
    m_connection.connect(watcherService(), watcherPath(), watcherInterface(),
        QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(hostUnregistered()));
    m_connection.connect(watcherService(), watcherPath(), watcherInterface(),
        QStringLiteral("StatusNotifierItemUnregistered"), this, SLOT(itemUnregistered(QString)));
    registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService(), watcherPath(), watcherInterface(), QStringLiteral("RegisterStatusNotifierItem"));
    call << registeredName();
    // Being a child of the item, the pending call goes away with it, and the lambda cannot run on
    // a destroyed item.
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        if (answer->isError())
            return; // no watcher yet: the next one that comes takes the item
        // Must be set before the host is read, since that reply reports the item as registered
        // only when m_accepted holds. Registrations made by the retry timer come through here too
        // and are checked again.
        m_accepted = true;
        readHost();
        checkListed();
    });
}

bool StatusNotifierItem::namesThis(const QString &entry) const
{
    // Watchers list an item by the name it registered, some with its object's path after it
    // (KDE's: "NAME/StatusNotifierItem", GNOME's AppIndicator extension: "NAME@/StatusNotifierItem").
    const QString unique = m_connection.baseService();
    // The slash after the name keeps item -4711-1 from matching an entry such as
    // "...-4711-12/StatusNotifierItem".
    return entry == m_serviceName || entry.startsWith(m_serviceName + u'/') || entry == unique
        || entry == unique + itemPath() || entry == unique + u'@' + itemPath();
}

void StatusNotifierItem::checkListed()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService(), watcherPath(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherInterface() << QStringLiteral("RegisteredStatusNotifierItems");
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answer;
        // A watcher that cannot say is taken at its word that it took the item.
        if (reply.isError())
            return;
        // An empty list counts as not listed, because none_of is true over no entries. m_accepted
        // stays as it is while the item registers again.
        const QStringList listed = reply.value().variant().toStringList();
        if (std::none_of(listed.cbegin(), listed.cend(), [this](const QString &entry) { return namesThis(entry); }))
            registerAgain();
    });
}

void StatusNotifierItem::itemUnregistered(const QString &service)
{
    // The watcher dropped the item while it is still on the bus: no panel draws it any more.
    if (!namesThis(service) || !m_accepted)
        return;
    m_accepted = false;
    setRegistered(false);
    registerAgain();
}

void StatusNotifierItem::registerAgain()
{
    // checkListed() and itemUnregistered() may both ask within the same second; they then share
    // one timer run and one count. The count goes back to 0 only with a new watcher owner, so one
    // watcher sees at most the first registration and five more.
    if (m_retry->isActive() || m_reregistered >= reregistrations)
        return;
    ++m_reregistered;
    m_retry->start();
}

void StatusNotifierItem::readHost()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService(), watcherPath(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherInterface() << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answer;
        // A watcher that cannot say is taken at its word that someone draws the items.
        m_hostRegistered = m_hostRegistered || reply.isError() || reply.value().variant().toBool();
        // m_accepted is read when the reply comes, as the watcher may have dropped the item or
        // gone since the question was sent.
        setRegistered(m_accepted && m_hostRegistered);
    });
}

void StatusNotifierItem::hostRegistered()
{
    // Remembered even before the watcher has accepted the item; readHost() then keeps it when
    // acceptance comes.
    m_hostRegistered = true;
    setRegistered(m_accepted);
}

void StatusNotifierItem::hostUnregistered()
{
    // Another host may remain, so the watcher is asked again. The flag has to be cleared first, or
    // the OR in readHost() would keep it true. The reported state changes only with the reply.
    m_hostRegistered = false;
    if (m_accepted)
        readHost();
}

void StatusNotifierItem::setRegistered(bool registered)
{
    if (registered == m_registered)
        return;
    // Stored before the signal, since SystemTray::update() calls isRegistered() from it.
    m_registered = registered;
    Q_EMIT registeredChanged(registered);
}

void StatusNotifierItem::setIcon(const QIcon &icon)
{
    // QIcon has no equality operator, so each call announces a new icon, unlike the title and
    // tooltip. The adaptor converts the images before NewIcon, so a panel reading on that signal
    // gets the new ones.
    m_icon = icon;
    m_adaptor->setIcon(icon);
    Q_EMIT m_adaptor->NewIcon();
}

void StatusNotifierItem::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    // Stored first: the signal carries no text, and the panel reads the property in answer to it.
    m_title = title;
    Q_EMIT m_adaptor->NewTitle();
}

void StatusNotifierItem::setToolTip(const QString &toolTip)
{
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    // The accessible description has no signal of its own: panels read it again with the icon,
    // which changes with it.
    Q_EMIT m_adaptor->NewToolTip();
}

// As a child of the item the adaptor is found by ExportAdaptors in start(), and m_item stays valid
// for its whole life.
StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem *item)
    : QDBusAbstractAdaptor(item)
    , m_item(item)
{
}

void StatusNotifierItemAdaptor::ContextMenu(int x, int y)
{
    Q_EMIT m_item->contextMenuRequested(QPoint(x, y));
}

void StatusNotifierItemAdaptor::Activate(int x, int y)
{
    Q_EMIT m_item->activated(QPoint(x, y));
}

void StatusNotifierItemAdaptor::SecondaryActivate(int x, int y)
{
    Q_EMIT m_item->secondaryActivated(QPoint(x, y));
}

void StatusNotifierItemAdaptor::Scroll(int delta, const QString &orientation)
{
    // Case is ignored, so "Horizontal" gives Qt::Horizontal; other text, the empty string
    // included, counts as vertical.
    Q_EMIT m_item->scrolled(delta, orientation.compare(u"horizontal", Qt::CaseInsensitive) == 0 ? Qt::Horizontal
                                                                                               : Qt::Vertical);
}

void StatusNotifierItemAdaptor::ProvideXdgActivationToken(const QString &token)
{
    Q_EMIT m_item->activationTokenProvided(token);
}

} // namespace tunestead

#include "moc_status_notifier_item.cpp"
