#pragma once

// Test support: a StatusNotifierWatcher on a bus of the test's own, as a panel of the D-Bus
// kind puts one up, on a connection of its own; it also calls what a panel calls.

#include "platform/tray/dbus_menu_types.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTest>

namespace tunestead::testing {

/// How long the panel waits for an answer: D-Bus's own default, which a program on a busy
/// machine answers within; D-Bus ends the call with an error there.
inline constexpr int kPanelAnswerMs = 25000;

class FakeStatusNotifierWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    /// A connection of the panel's own to the bus at `address`.
    explicit FakeStatusNotifierWatcher(const QString &address)
        : m_connection(QDBusConnection::connectToBus(address, nextConnectionName()))
    {
        registerDBusTrayTypes();
    }

    ~FakeStatusNotifierWatcher() override
    {
        stop();
        QDBusConnection::disconnectFromBus(m_connection.name());
    }

    /// Takes the watcher's name. False when it is taken or there is no bus.
    bool start()
    {
        if (!m_connection.isConnected())
            return false;
        if (!m_connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                    | QDBusConnection::ExportAllSignals))
            return false;
        m_running = m_connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        return m_running;
    }

    /// Gives the name up, as a panel that ends does.
    void stop()
    {
        if (!m_running)
            return;
        m_connection.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        m_connection.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        m_running = false;
        items.clear();
    }

    QStringList registeredItems() const { return items; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QDBusConnection connection() const { return m_connection; }

    /// The services of the items registered so far.
    QStringList items;
    /// How many registrations to come are answered and not kept, as GNOME's AppIndicator
    /// extension answers one whose properties it then fails to read: it lists it no more.
    int registrationsToLose = 0;
    /// Every registration so far, kept or not.
    int registrations = 0;
    /// The item's properties as read right after its latest registration (GetAll, as GNOME's
    /// AppIndicator extension reads them); empty until answered, or when the read failed.
    QVariantMap propertiesAtRegistration;
    /// The name of that latest registration, as given.
    QString registeredAs;

    /// Drops the item `service` as that extension does when it gives the item up: it leaves the
    /// list, and StatusNotifierItemUnregistered says so.
    void drop(const QString &service)
    {
        items.removeAll(service);
        Q_EMIT StatusNotifierItemUnregistered(service);
    }

    /// Calls `method` on `service` as the panel and waits for the answer.
    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
        const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = m_connection.asyncCall(message, kPanelAnswerMs);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, kPanelAnswerMs + 1000);
        return pending.reply();
    }

    QDBusMessage callMenu(const QString &method, const QVariantList &arguments = {})
    {
        return call(items.value(0), QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), method,
            arguments);
    }

    QDBusMessage callItem(const QString &method, const QVariantList &arguments = {})
    {
        return call(items.value(0), QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
            method, arguments);
    }

    /// The item's property `name`.
    QVariant itemProperty(const QString &name)
    {
        const QDBusMessage answer = call(items.value(0), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
            { QStringLiteral("org.kde.StatusNotifierItem"), name });
        return answer.arguments().value(0).value<QDBusVariant>().variant();
    }

    /// The whole menu, as a panel reads it before it draws it.
    DBusMenuLayout layout(uint *revision = nullptr)
    {
        const QDBusMessage answer = callMenu(QStringLiteral("GetLayout"), { 0, -1, QStringList() });
        if (revision)
            *revision = answer.arguments().value(0).toUInt();
        DBusMenuLayout layout;
        answer.arguments().value(1).value<QDBusArgument>() >> layout;
        return layout;
    }

    /// "clicked" on the entry `id`; whether the call was answered without an error.
    bool click(int id)
    {
        return callMenu(QStringLiteral("Event"),
                   { id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u })
                   .type()
            == QDBusMessage::ReplyMessage;
    }

    bool aboutToShow(int id = 0)
    {
        return callMenu(QStringLiteral("AboutToShow"), { id }).arguments().value(0).toBool();
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // An item may name its object path only; then it is its sender.
        const QString name = service.startsWith(u'/') ? message().service() : service;
        ++registrations;
        // What a panel reads of the item as soon as it is registered.
        readAtRegistration(name, service.startsWith(u'/') ? service : QStringLiteral("/StatusNotifierItem"));
        if (registrationsToLose > 0) {
            --registrationsToLose;
            return;
        }
        if (!items.contains(name))
            items.append(name);
        Q_EMIT StatusNotifierItemRegistered(name);
    }

    void RegisterStatusNotifierHost(const QString &) { }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    void readAtRegistration(const QString &name, const QString &path)
    {
        propertiesAtRegistration.clear();
        registeredAs = name;
        QDBusMessage getAll = QDBusMessage::createMethodCall(
            name, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        getAll << QStringLiteral("org.kde.StatusNotifierItem");
        auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(getAll), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
            answer->deleteLater();
            const QDBusPendingReply<QVariantMap> reply = *answer;
            if (!reply.isError())
                propertiesAtRegistration = reply.value();
        });
    }

    static QString nextConnectionName()
    {
        static int count = 0;
        return QStringLiteral("fake-status-notifier-watcher-%1").arg(++count);
    }

    QDBusConnection m_connection;
    bool m_running = false;
};

/// An entry as the layout lines write it: its label, "—" for a separator, "[...]" disabled, " ›"
/// after a submenu.
inline QString entryLine(const QVariantMap &properties)
{
    QString text = properties.value(QStringLiteral("type")).toString() == u"separator"
        ? QStringLiteral("—")
        : properties.value(QStringLiteral("label")).toString();
    if (!properties.value(QStringLiteral("enabled"), true).toBool())
        text = u'[' + text + u']';
    if (properties.value(QStringLiteral("children-display")).toString() == u"submenu")
        text += QStringLiteral(" ›");
    return text;
}

/// A panel that keeps a copy of the menu as Plasma's does: it reads a menu one level deep when
/// it first opens it, when `AboutToShow` says so, and when a `LayoutUpdated` names it (once the
/// event loop ran, as Plasma does on a timer); it applies `ItemsPropertiesUpdated` to the
/// entries it holds and clicks by the ids it holds. It never reads the whole menu again. It reads
/// over the watcher's connection, or over one of its own (a panel apart from the watcher, as
/// plasmashell is from kded's watcher). With `Reads::openedMenus` it reads on a signal only the
/// menus it has opened: a panel that fills a submenu only as it opens.
class CachingPanel : public QObject
{
    Q_OBJECT

public:
    enum class Reads
    {
        namedMenus,
        openedMenus,
    };

    explicit CachingPanel(FakeStatusNotifierWatcher &watcher, Reads reads = Reads::namedMenus)
        : CachingPanel(watcher, watcher.connection(), reads)
    {
    }

    CachingPanel(FakeStatusNotifierWatcher &watcher, QDBusConnection reader, Reads reads = Reads::namedMenus)
        : m_service(watcher.items.value(0))
        , m_bus(std::move(reader))
        , m_reads(reads)
    {
        m_bus.connect(m_service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("LayoutUpdated"), this, SLOT(layoutUpdated(uint, int)));
        m_bus.connect(m_service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("ItemsPropertiesUpdated"), this, SLOT(propertiesUpdated(QDBusMessage)));
    }

    /// Opens the menu `id` as the user would: `AboutToShow`, then, when its answer comes, a read
    /// if it said so or the copy has none of the menu's entries yet; then "opened".
    void open(int id = 0)
    {
        m_opened.insert(id);
        settle();
        QDBusMessage ask = QDBusMessage::createMethodCall(
            m_service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("AboutToShow"));
        ask << id;
        bool answered = false;
        auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
        // As Plasma does: the answer is handled in the order the bus delivers it, before a
        // signal sent after it.
        const auto answer = [this, id, &answered](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<bool> reply = *call;
            if (reply.isValid() && (reply.value() || m_children.value(id).isEmpty())) {
                m_refreshedByAboutToShow.insert(id);
                refresh(id);
            }
            answered = true;
        };
        connect(pending, &QDBusPendingCallWatcher::finished, this, answer);
        (void)QTest::qWaitFor([&answered] { return answered; }, kPanelAnswerMs + 1000);
        callMenu(
            QStringLiteral("Event"), { id, QStringLiteral("opened"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u });
        settle();
    }

    /// Reads what the signals sent before now name. The exporter's answer to a call comes after
    /// every signal it sent before it, and after those of the work it had queued by then, on any
    /// machine: one call to it, and the signals are all here.
    void settle()
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(m_service, QStringLiteral("/MenuBar"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        ask << QStringLiteral("com.canonical.dbusmenu") << QStringLiteral("Version");
        (void)waitForAnswer(m_bus.asyncCall(ask, kPanelAnswerMs));
        // The signals were handed to this thread before the answer was: deliver them.
        QCoreApplication::sendPostedEvents();
        const QList<int> pending(m_pending.cbegin(), m_pending.cend());
        m_pending.clear();
        for (const int id : pending)
            refresh(id);
    }

    /// The copy of the menu `id` as `layoutLines` writes it, down to the submenus read so far.
    QStringList lines(int id = 0, const QString &indent = {}) const
    {
        QStringList made;
        for (const int child : m_children.value(id)) {
            made << indent + entryLine(m_properties.value(child));
            made << lines(child, indent + QStringLiteral("  "));
        }
        return made;
    }

    /// The held id of the entry labelled `label` in the copy of the menu `parent`; -1 when none.
    int idOf(const QString &label, int parent = 0) const
    {
        for (const int child : m_children.value(parent)) {
            if (m_properties.value(child).value(QStringLiteral("label")).toString() == label)
                return child;
        }
        return -1;
    }

    /// The property `name` of the entry `id` as the copy holds it; invalid when it holds none.
    QVariant entryProperty(int id, const QString &name) const { return m_properties.value(id).value(name); }

    bool click(int id)
    {
        return callMenu(QStringLiteral("Event"),
                   { id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u })
                   .type()
            == QDBusMessage::ReplyMessage;
    }

    /// How many `LayoutUpdated` came so far, and the parents they named.
    QList<int> announced;
    /// The menus read so far, in order, by their ids.
    QList<int> readMenus;

private Q_SLOTS:
    void layoutUpdated(uint, int parent)
    {
        announced.append(parent);
        if (m_refreshedByAboutToShow.remove(parent))
            return;
        if (m_reads == Reads::openedMenus && !m_opened.contains(parent))
            return;
        m_pending.insert(parent);
    }

    void propertiesUpdated(const QDBusMessage &message)
    {
        DBusMenuItemPropertiesList updated;
        message.arguments().value(0).value<QDBusArgument>() >> updated;
        DBusMenuItemRemovedPropertiesList removed;
        message.arguments().value(1).value<QDBusArgument>() >> removed;
        for (const DBusMenuItemProperties &item : std::as_const(updated)) {
            if (!m_properties.contains(item.id))
                continue;
            for (auto it = item.properties.cbegin(); it != item.properties.cend(); ++it)
                m_properties[item.id].insert(it.key(), it.value());
        }
        for (const DBusMenuItemRemovedProperties &item : std::as_const(removed)) {
            if (!m_properties.contains(item.id))
                continue;
            for (const QString &name : item.names)
                m_properties[item.id].remove(name);
        }
    }

private:
    void refresh(int id)
    {
        // A menu the copy does not hold (its entry went) is not asked for.
        if (id != 0 && !m_properties.contains(id))
            return;
        readMenus.append(id);
        const QDBusMessage answer = callMenu(QStringLiteral("GetLayout"), { id, 1, QStringList() });
        if (answer.type() != QDBusMessage::ReplyMessage)
            return;
        DBusMenuLayout layout;
        answer.arguments().value(1).value<QDBusArgument>() >> layout;
        QList<int> children;
        for (const DBusMenuLayout &child : std::as_const(layout.children)) {
            children.append(child.id);
            // Plasma updates the entries it holds with what came, and keeps what did not.
            for (auto it = child.properties.cbegin(); it != child.properties.cend(); ++it)
                m_properties[child.id].insert(it.key(), it.value());
        }
        for (const int gone : m_children.value(id)) {
            if (!children.contains(gone))
                drop(gone);
        }
        m_children.insert(id, children);
    }

    QDBusMessage callMenu(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            m_service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), method);
        message.setArguments(arguments);
        return waitForAnswer(m_bus.asyncCall(message, kPanelAnswerMs));
    }

    static QDBusMessage waitForAnswer(QDBusPendingCall pending)
    {
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, kPanelAnswerMs + 1000);
        return pending.reply();
    }

    void drop(int id)
    {
        for (const int child : m_children.take(id))
            drop(child);
        m_properties.remove(id);
    }

    QString m_service;
    QDBusConnection m_bus;
    Reads m_reads;
    QSet<int> m_opened;
    QHash<int, QVariantMap> m_properties;
    /// The entries of each menu the copy holds, by id; a submenu not read yet has none.
    QHash<int, QList<int>> m_children;
    QSet<int> m_pending;
    QSet<int> m_refreshedByAboutToShow;
};

/// The entries of a layout as lines: "id label", "id —" for a separator, "[...]" disabled,
/// "›" a submenu, nested entries indented by two spaces.
inline QStringList layoutLines(const DBusMenuLayout &layout, const QString &indent = {})
{
    QStringList lines;
    for (const DBusMenuLayout &child : layout.children) {
        lines << indent + entryLine(child.properties);
        lines << layoutLines(child, indent + QStringLiteral("  "));
    }
    return lines;
}

/// The id of the first entry labelled `label`, at any depth; -1 when there is none.
inline int entryID(const DBusMenuLayout &layout, const QString &label)
{
    for (const DBusMenuLayout &child : layout.children) {
        if (child.properties.value(QStringLiteral("label")).toString() == label)
            return child.id;
        const int inner = entryID(child, label);
        if (inner >= 0)
            return inner;
    }
    return -1;
}

} // namespace tunestead::testing
