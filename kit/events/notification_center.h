#pragma once

#include "kit/async/cancellation.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

namespace detail {
struct NotificationCenterState;
}

/// One posted notification: its name, an optional object and optional user info.
struct Notification
{
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

/// Keeps an observer registered; removes it when reset or destroyed.
class NotificationObservation
{
public:
    NotificationObservation() = default;
    NotificationObservation(std::weak_ptr<detail::NotificationCenterState> state, quint64 id);
    NotificationObservation(NotificationObservation &&other) noexcept;
    NotificationObservation &operator=(NotificationObservation &&other) noexcept;
    NotificationObservation(const NotificationObservation &) = delete;
    NotificationObservation &operator=(const NotificationObservation &) = delete;
    ~NotificationObservation();

    void reset();
    bool isActive() const;

private:
    std::weak_ptr<detail::NotificationCenterState> m_state;
    quint64 m_id = 0;
};

/// The in-process notification centre: components announce changes by name, and observers
/// react on the centre's thread (the GUI thread for the default centre).
///
/// Delivery order: a post made on the centre's thread reaches every observer before `post()`
/// returns, in the order the observers were added. A post made on another thread is queued to the
/// centre's thread; posts queued from one thread are delivered in the order they were made. An
/// observer added or removed while a notification is being delivered does not get that one.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    using Observer = std::function<void(const Notification &)>;

    explicit NotificationCenter(QObject *parent = nullptr);
    ~NotificationCenter() override;

    /// The application's centre, made on first use on the GUI thread; `setDefaultCenter()`
    /// replaces it (tests install their own).
    static NotificationCenter &defaultCenter();
    /// nullptr goes back to the built-in centre.
    static void setDefaultCenter(std::shared_ptr<NotificationCenter> center);

    void post(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {});
    void post(const Notification &notification);

    /// Calls `observer` for each notification named `name` until `context` is destroyed or
    /// `removeObservers(context)` is called.
    void addObserver(const QString &name, QObject *context, Observer observer);
    void removeObservers(QObject *context);

    /// Calls `observer` for each notification named `name` while the result lives.
    [[nodiscard]] NotificationObservation observe(const QString &name, Observer observer);

    /// The next notification named `name` posted after this call; nullopt when `token` was
    /// cancelled first or the centre went away.
    QCoro::Task<std::optional<Notification>> next(QString name, CancellationToken token = {});

    int observerCount(const QString &name) const;

private:
    quint64 add(const QString &name, QObject *context, Observer observer, std::function<void()> onClose);
    void deliver(const Notification &notification);

    std::shared_ptr<detail::NotificationCenterState> m_state;
};

} // namespace tunestead
