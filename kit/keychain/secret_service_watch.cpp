#include "kit/keychain/secret_service_watch.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QUuid>

namespace tunestead {

namespace {
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kSecretInterfaces = QStringLiteral("org.freedesktop.Secret.");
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
    struct Subscription
    {
        const QString &interface;
        const char *member;
    };
    // Any path: KeePassXC sends a collection's signals from its alias's path as well.
    const Subscription subscriptions[] = {
        { kServiceInterface, "CollectionCreated" },
        { kServiceInterface, "CollectionDeleted" },
        { kServiceInterface, "CollectionChanged" },
        { kCollectionInterface, "ItemCreated" },
        { kCollectionInterface, "ItemDeleted" },
        { kCollectionInterface, "ItemChanged" },
        { kPropertiesInterface, "PropertiesChanged" },
    };
    m_following = true;
    for (const Subscription &subscription : subscriptions) {
        m_following = bus.connect(name, QString(), subscription.interface, QString::fromLatin1(subscription.member),
                          this, SLOT(serviceSignal(QDBusMessage)))
            && m_following;
    }
    // kwalletd5 owns the Secret Service's name too, so its signals come from that owner.
    m_following = bus.connect(name, QString(), QStringLiteral("org.kde.KWallet"), QStringLiteral("walletOpened"), this,
                      SLOT(serviceSignal(QDBusMessage)))
        && m_following;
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

void SecretServiceWatch::serviceSignal(const QDBusMessage &message)
{
    // Only the Secret Service's own objects: a store may serve other interfaces' properties too.
    if (message.interface() == kPropertiesInterface
        && !message.arguments().value(0).toString().startsWith(kSecretInterfaces))
        return;
    m_changed();
}

} // namespace tunestead
