#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QDBusObjectPath;
class QDBusServiceWatcher;

namespace tunestead {

/// Follows the Secret Service on the session bus: its name coming, going or changing hands (a
/// keyring started late or restarted), and a keyring made, deleted, locked or unlocked
/// (CollectionCreated, CollectionDeleted, CollectionChanged, a collection's PropertiesChanged).
/// Calls `changed` on the thread it was made on. Without a session bus it follows nothing.
class SecretServiceWatch : public QObject
{
    Q_OBJECT

public:
    explicit SecretServiceWatch(std::function<void()> changed, QObject *parent = nullptr);
    ~SecretServiceWatch() override;

    /// The bus name libsecret talks to: SECRET_SERVICE_BUS_NAME when set (libsecret's own
    /// switch), otherwise org.freedesktop.secrets.
    static QString busName();

private Q_SLOTS:
    void collectionSignal(const QDBusObjectPath &collection);
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    std::function<void()> m_changed;
    QString m_connectionName;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
};

} // namespace tunestead
