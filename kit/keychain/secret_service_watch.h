#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDBusMessage;
class QDBusServiceWatcher;

namespace tunestead {

/// Follows the Secret Service on the session bus: its name coming, going or changing hands (a
/// keyring started late or restarted), and every change signal the Secret Service API defines
/// (the Service's CollectionCreated, CollectionDeleted and CollectionChanged, a Collection's
/// ItemCreated, ItemDeleted and ItemChanged, and PropertiesChanged of any of its objects). Stores
/// differ in which they send for a lock or an unlock: KeePassXC and KWallet send CollectionChanged
/// only, gnome-keyring also PropertiesChanged. KWallet opened in its own window by another
/// program sends none of these, only its own walletOpened (and keeps the Secret Service's
/// collection Locked until a client asks to unlock it, which then needs no window): that calls
/// `changed` too. Calls back on the thread it was made on. Without a
/// session bus it follows nothing.
class SecretServiceWatch : public QObject
{
    Q_OBJECT

public:
    explicit SecretServiceWatch(std::function<void()> changed, QObject *parent = nullptr);
    ~SecretServiceWatch() override;

    /// The bus name libsecret talks to: SECRET_SERVICE_BUS_NAME when set (libsecret's own
    /// switch), otherwise org.freedesktop.secrets.
    static QString busName();
    /// Whether every signal is subscribed to (false without a session bus).
    bool isFollowing() const { return m_following; }

private Q_SLOTS:
    // The whole message, whatever its arguments: a slot typed by the arguments connects only when
    // each type is known to QtDBus by name at that moment.
    void serviceSignal(const QDBusMessage &message);

private:
    std::function<void()> m_changed;
    QString m_connectionName;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    bool m_following = false;
};

} // namespace tunestead
