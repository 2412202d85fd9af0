#pragma once

// Test support: a StatusNotifierWatcher on a bus of the test's own, as a panel of the D-Bus
// kind puts one up, on a connection of its own; it also calls what a panel calls.

#include "platform/tray/dbus_menu_types.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QStringList>
#include <QTest>

namespace tunestead::testing {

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

    /// Calls `method` on `service` as the panel and waits for the answer.
    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
        const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = m_connection.asyncCall(message, 5000);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 6000);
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
    static QString nextConnectionName()
    {
        static int count = 0;
        return QStringLiteral("fake-status-notifier-watcher-%1").arg(++count);
    }

    QDBusConnection m_connection;
    bool m_running = false;
};

/// The entries of a layout as lines: "id label", "id —" for a separator, "[...]" disabled,
/// "›" a submenu, nested entries indented by two spaces.
inline QStringList layoutLines(const DBusMenuLayout &layout, const QString &indent = {})
{
    QStringList lines;
    for (const DBusMenuLayout &child : layout.children) {
        const QVariantMap &p = child.properties;
        QString text = p.value(QStringLiteral("type")).toString() == u"separator"
            ? QStringLiteral("—")
            : p.value(QStringLiteral("label")).toString();
        if (p.value(QStringLiteral("enabled"), true).toBool() == false)
            text = u'[' + text + u']';
        if (p.value(QStringLiteral("children-display")).toString() == u"submenu")
            text += QStringLiteral(" ›");
        lines << indent + text;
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
