#include "kit/keychain/secret_service_watch.h"

#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QUuid>

namespace tunestead {

namespace {
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
} // namespace

SecretServiceWatch::SecretServiceWatch(std::function<void()> changed, QObject *parent)
    : QObject(parent)
    , m_changed(std::move(changed))
{
    // A connection of its own, to the bus in force now: the program-wide one is made once and
    // would keep whatever bus (or none) it first found.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return;
    m_connectionName = QStringLiteral("tunestead-secret-service-watch-") + QUuid::createUuid().toString(QUuid::Id128);
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!bus.isConnected())
        return;
    const QString name = busName();
    m_watcher = std::make_unique<QDBusServiceWatcher>(name, bus, QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { m_changed(); });
    for (const char *signal : { "CollectionCreated", "CollectionDeleted", "CollectionChanged" }) {
        bus.connect(name, QStringLiteral("/org/freedesktop/secrets"), kServiceInterface, QString::fromLatin1(signal),
            this, SLOT(collectionSignal(QDBusObjectPath)));
    }
    bus.connect(name, QString(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

SecretServiceWatch::~SecretServiceWatch()
{
    m_watcher.reset();
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

QString SecretServiceWatch::busName()
{
    const QString name = qEnvironmentVariable("SECRET_SERVICE_BUS_NAME");
    return name.isEmpty() ? QStringLiteral("org.freedesktop.secrets") : name;
}

void SecretServiceWatch::collectionSignal(const QDBusObjectPath &)
{
    m_changed();
}

void SecretServiceWatch::propertiesChanged(
    const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    if (interface != kCollectionInterface)
        return;
    if (changed.contains(QStringLiteral("Locked")) || invalidated.contains(QStringLiteral("Locked")))
        m_changed();
}

} // namespace tunestead
