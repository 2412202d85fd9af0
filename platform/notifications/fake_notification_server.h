/*
 * Plays the desktop's notification service so that tests can see what a client sends and answer as
 * a user would. After start() has exported the object and taken the service name, D-Bus calls
 * arrive at the public slots; Notify stores each accepted request in received and returns its
 * identifier. A test then passes that identifier to click() or close(), which send the matching
 * signal back over the same connection.
 */
#pragma once

// Test support: a small org.freedesktop.Notifications server on the session bus, on a
// connection of its own, that records what it is asked to show and clicks or closes on request.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace tunestead::testing {

// QDBusContext is what lets Notify answer the call being handled with an error.
class FakeNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One accepted Notify call. A replacement is stored as a further entry with the same id, so
    // the list keeps the earlier content too.
    struct Received
    {
        uint id = 0;
        QString appName;
        uint replacesID = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        /// The bytes of the "image-path" file when the request arrived; empty without one.
        QByteArray image;
        QString imagePath;
    };

    /// On the session bus, or on the bus at `busAddress` (a test's private one) when given.
    explicit FakeNotificationServer(
        QStringList capabilities = { QStringLiteral("actions"), QStringLiteral("body") }, const QString &busAddress = {})
        : m_capabilities(std::move(capabilities))
        , m_connection(busAddress.isEmpty()
                  ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, nextConnectionName())
                  : QDBusConnection::connectToBus(busAddress, nextConnectionName()))
    {
    }

    ~FakeNotificationServer() override
    {
        if (m_registered) {
            m_connection.unregisterObject(path());
            m_connection.unregisterService(service());
        }
        // Connections are held by name in a list of QtDBus, so destroying m_connection alone would
        // not close this one.
        QDBusConnection::disconnectFromBus(m_connection.name());
    }

    /// False when there is no session bus or the name is taken.
    bool start()
    {
        if (!m_connection.isConnected())
            return false;
        // The object is exported before the name is taken, so a client that sees the name finds
        // the object already there. ExportAllSlots makes the public slots callable, which is why
        // their names and signatures follow the D-Bus interface.
        if (!m_connection.registerObject(path(), this, QDBusConnection::ExportAllSlots))
            return false;
        m_registered = m_connection.registerService(service());
        return m_registered;
    }

    QList<Received> received;
    /// The next Notify is answered with a D-Bus error.
    bool failNext = false;

    void click(uint id, const QString &actionKey = QStringLiteral("default"))
    {
        // The signal is built by hand because the class declares no Qt signals to export. The id
        // is not checked against received.
        QDBusMessage signal = QDBusMessage::createSignal(path(), service(), QStringLiteral("ActionInvoked"));
        signal << id << actionKey;
        m_connection.send(signal);
    }

    // In the notification specification, reason 2 means dismissed by the user and 3 closed through
    // CloseNotification.
    void close(uint id, uint reason = 2)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path(), service(), QStringLiteral("NotificationClosed"));
        signal << id << reason;
        m_connection.send(signal);
    }

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesID, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        Q_UNUSED(appIcon)
        Q_UNUSED(expireTimeout)
        if (failNext) {
            // Cleared at once, so a single request is refused and the next one is accepted. The
            // refused request is not recorded.
            failNext = false;
            sendErrorReply(QDBusError::Failed, QStringLiteral("notification refused"));
            // The error reply has already been sent, so this value does not reach the client.
            return 0;
        }
        Received request;
        // A replacement keeps the identifier it names; new ones count up from 1, as 0 in
        // replacesID means that nothing is replaced.
        request.id = replacesID != 0 ? replacesID : ++m_lastID;
        request.appName = appName;
        request.replacesID = replacesID;
        request.summary = summary;
        request.body = body;
        request.actions = actions;
        request.hints = hints;
        const QString image = hints.value(QStringLiteral("image-path")).toString();
        if (!image.isEmpty()) {
            // The hint must be a file URL, since toLocalFile gives an empty path for other
            // schemes. The bytes are read now because the client may delete the file after the
            // call.
            request.imagePath = QUrl(image).toLocalFile();
            QFile file(request.imagePath);
            if (file.open(QIODevice::ReadOnly))
                request.image = file.readAll();
        }
        received.append(request);
        return request.id;
    }

    QStringList GetCapabilities() { return m_capabilities; }

    void CloseNotification(uint id) { close(id, 3); }

    // QtDBus sends the non-const reference parameters as further output values after the returned
    // name.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Tunestead tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

private:
    static QString service() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
    // connectToBus returns the existing connection when a name is already in use, so each server
    // needs a name of its own to have a separate connection.
    static QString nextConnectionName()
    {
        static int count = 0;
        return QStringLiteral("tunestead-fake-notifications-%1").arg(++count);
    }

    QStringList m_capabilities;
    QDBusConnection m_connection;
    bool m_registered = false;
    uint m_lastID = 0;
};

} // namespace tunestead::testing
