#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace tunestead {

/// One notification to show the user.
struct UserNotificationRequest
{
    /// The caller's identifier; a later request with the same one replaces the notification.
    QString identifier;
    QString title;
    QString body;
    /// A picture shown with the notification: an image file the caller keeps until the
    /// notification is removed.
    std::optional<QString> imagePath;
    /// Kept with the notification and handed back with a click; never shown or sent anywhere.
    QVariantMap userInfo;
    /// A click on it does something (opens a page, runs a workflow, or says why it cannot): only
    /// then does the notification offer to be opened.
    bool opensOnClick = false;
};

/// The notification server refused or failed a request.
class UserNotificationError : public std::exception
{
public:
    explicit UserNotificationError(QString description)
        : m_description(std::move(description))
        , m_what(m_description.toUtf8())
    {
    }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};

/// The desktop's user notifications: posting them, and the clicks on them. GUI thread.
class UserNotificationCenter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Shows the notification with the default sound; throws `UserNotificationError` when the
    /// server refuses it or cannot be reached.
    virtual QCoro::Task<void> add(UserNotificationRequest request) = 0;
    /// Linux grants notifications to every application.
    virtual QCoro::Task<bool> requestAuthorization();

Q_SIGNALS:
    /// The user clicked the notification itself.
    void defaultActionInvoked(const QString &identifier, const QVariantMap &userInfo);
    /// Any other action of the notification.
    void actionInvoked(const QString &identifier, const QString &actionKey);
    /// The notification is gone (dismissed, expired or replaced); its picture may go too.
    void notificationRemoved(const QString &identifier);
};

} // namespace tunestead
