#pragma once

#include "platform/notifications/user_notification_center.h"

#include <QDBusConnection>
#include <QHash>
#include <QStringList>

#include <optional>

namespace tunestead {

/// User notifications through the desktop's notification server, org.freedesktop.Notifications
/// on the session bus: the title is the summary, the picture goes as the "image-path" hint, the
/// default sound as "sound-name", and a click on the notification is its "default" action
/// (ActionInvoked). A request with an identifier already shown replaces that notification
/// ("replaces_id"). Body text is escaped for servers that read markup, so a track title can
/// never become a link or formatting.
class FreedesktopNotificationCenter : public UserNotificationCenter
{
    Q_OBJECT

public:
    struct Options
    {
        /// The application's name, as the server shows it.
        QString appName;
        /// The application's desktop entry (its identifier), for servers that group by it.
        QString desktopEntry;
        QString appIcon;
    };

    static QString serviceName() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString objectPath() { return QStringLiteral("/org/freedesktop/Notifications"); }
    static QString interfaceName() { return QStringLiteral("org.freedesktop.Notifications"); }
    /// The sound theme's name of the default notification sound.
    static QString defaultSoundName() { return QStringLiteral("message-new-instant"); }

    explicit FreedesktopNotificationCenter(
        Options options, QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    QCoro::Task<void> add(UserNotificationRequest request) override;

    /// The server's identifier of a shown notification, if any.
    std::optional<quint32> serverID(const QString &identifier) const;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown
    {
        QString identifier;
        QVariantMap userInfo;
    };

    QCoro::Task<bool> readsMarkup();
    void forget(quint32 id);

    Options m_options;
    QDBusConnection m_connection;
    std::optional<bool> m_readsMarkup;
    QHash<QString, quint32> m_serverIDs;
    QHash<quint32, Shown> m_shown;
};

} // namespace tunestead
