/*
 * Posts notifications as Notify calls on D-Bus and turns the server's signals back into signals
 * that carry the caller's identifier. Two hashes hold the state: one leads from the caller's
 * identifier to the server's number, the other from that number to the identifier and its user
 * info. Adding a request fills both after the server has answered, and a close signal takes the
 * entries out again. The calls are awaited, so the object can be destroyed in between, and the
 * coroutines check a guard pointer before they use members again.
 */
#include "platform/notifications/freedesktop_notification_center.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcorodbuspendingcall.h>

namespace tunestead {

namespace {

constexpr const char *kDefaultAction = "default";

QString failureText(const QDBusMessage &reply)
{
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(Options options, QDBusConnection connection, QObject *parent)
    : UserNotificationCenter(parent)
    , m_options(std::move(options))
    , m_connection(std::move(connection))
{
    // QDBusConnection finds the slots by these signature strings, so a changed slot parameter type
    // has to be changed here too. The compiler does not check it.
    m_connection.connect(serviceName(), objectPath(), interfaceName(), QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    m_connection.connect(serviceName(), objectPath(), interfaceName(), QStringLiteral("NotificationClosed"), this,
        SLOT(onNotificationClosed(uint, uint)));
}

std::optional<quint32> FreedesktopNotificationCenter::serverID(const QString &identifier) const
{
    const auto found = m_serverIDs.constFind(identifier);
    if (found == m_serverIDs.constEnd())
        return std::nullopt;
    return *found;
}

QCoro::Task<bool> FreedesktopNotificationCenter::readsMarkup()
{
    if (m_readsMarkup)
        co_return *m_readsMarkup;
    const QPointer<FreedesktopNotificationCenter> guard(this);
    const QDBusMessage call
        = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(), QStringLiteral("GetCapabilities"));
    const QDBusPendingCall pending = m_connection.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    const bool markup = reply.type() == QDBusMessage::ReplyMessage
        && reply.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    // An error reply counts as "no markup" for this request but is not stored, so the next request
    // asks again. A real reply is kept for the object's lifetime.
    if (guard && reply.type() == QDBusMessage::ReplyMessage)
        m_readsMarkup = markup;
    co_return markup;
}

QCoro::Task<void> FreedesktopNotificationCenter::add(UserNotificationRequest request)
{
    const QPointer<FreedesktopNotificationCenter> guard(this);
    // Thrown inside a coroutine, this reaches the caller when the task is awaited, not at the call
    // to add().
    if (!m_connection.isConnected())
        throw UserNotificationError(QStringLiteral("No session bus: ") + m_connection.lastError().message());
    const bool markup = co_await readsMarkup();
    if (!guard)
        throw UserNotificationError(QStringLiteral("The notification centre went away"));

    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"), defaultSoundName());
    if (!m_options.desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_options.desktopEntry);
    if (request.imagePath)
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(*request.imagePath).toString(QUrl::FullyEncoded));
    // A server shows the default action as a button or makes the notification clickable: offered
    // only where a click does something, so no "Open" does nothing.
    const QStringList actions = request.opensOnClick
        ? QStringList { QString::fromLatin1(kDefaultAction), QStringLiteral("Open") }
        : QStringList {};
    // Zero tells the server to make a new notification; another value names the one to replace.
    const quint32 replaces = m_serverIDs.value(request.identifier, 0);

    QDBusMessage call = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(), QStringLiteral("Notify"));
    // The order and the integer types are those of Notify's D-Bus signature, hence the qint32
    // cast. The final -1 leaves the expiry time to the server.
    call << m_options.appName << replaces << m_options.appIcon << request.title
         << (markup ? request.body.toHtmlEscaped() : request.body) << actions << hints << qint32(-1);
    const QDBusPendingCall pending = m_connection.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (!guard)
        throw UserNotificationError(QStringLiteral("The notification centre went away"));
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw UserNotificationError(failureText(reply));

    const quint32 id = reply.arguments().value(0).toUInt();
    // The server may answer with a new number although a replacement was asked for. With 7 asked
    // for and 9 returned, the entry for 7 goes, so a late close of 7 is not reported for the
    // identifier now shown as 9.
    if (replaces != 0 && replaces != id)
        m_shown.remove(replaces);
    m_serverIDs.insert(request.identifier, id);
    m_shown.insert(id, Shown { request.identifier, request.userInfo });
}

void FreedesktopNotificationCenter::forget(quint32 id)
{
    const auto shown = m_shown.constFind(id);
    if (shown == m_shown.constEnd())
        return;
    // The identifier may have moved on to a newer number. Two overlapping adds of one identifier
    // can leave 7 and 8 in m_shown with the identifier pointing to 8; closing 7 must then leave
    // that link alone.
    if (m_serverIDs.value(shown->identifier) == id)
        m_serverIDs.remove(shown->identifier);
    m_shown.erase(shown);
}

void FreedesktopNotificationCenter::onActionInvoked(uint id, const QString &actionKey)
{
    // The signal reaches every client of the server; only our own notifications count.
    const auto shown = m_shown.constFind(id);
    if (shown == m_shown.constEnd())
        return;
    // A copy, because a connected slot may change m_shown and invalidate the iterator while the
    // signal is being emitted.
    const Shown notification = *shown;
    if (actionKey == QLatin1String(kDefaultAction))
        Q_EMIT defaultActionInvoked(notification.identifier, notification.userInfo);
    else
        Q_EMIT actionInvoked(notification.identifier, actionKey);
}

void FreedesktopNotificationCenter::onNotificationClosed(uint id, uint)
{
    const auto shown = m_shown.constFind(id);
    if (shown == m_shown.constEnd())
        return;
    // Copied before forget() erases the entry it lives in. The signal comes last, so a slot that
    // calls serverID() sees the state after the removal.
    const QString identifier = shown->identifier;
    forget(id);
    Q_EMIT notificationRemoved(identifier);
}

} // namespace tunestead

#include "moc_freedesktop_notification_center.cpp"
