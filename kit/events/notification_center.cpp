/*
 * Delivers named notifications to registered callbacks within one process, on the thread the
 * centre lives on. Registrations are entries in a mutex-guarded state that the centre owns;
 * observation handles and context connections hold it weakly, so they can outlive the centre.
 * Posting copies the matching entries under the lock, then runs the callbacks without it,
 * rechecking each registration just before its call. A coroutine waiting for a single notification
 * uses the same entries, plus a close callback that wakes it when the centre is destroyed.
 */
#include "kit/events/notification_center.h"

#include "kit/async/suspension.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <vector>

namespace tunestead {

namespace detail {

struct NotificationCenterState
{
    struct Entry
    {
        quint64 id = 0;
        QString name;
        QObject *contextKey = nullptr; // only compared, never dereferenced
        QPointer<QObject> context;
        // Shared so that deliver() can keep the callable alive while it runs, even if its entry is
        // erased meanwhile.
        std::shared_ptr<NotificationCenter::Observer> observer;
        // Filled in by next() alone and run only by the centre's destructor; remove() drops it
        // without calling it.
        std::function<void()> onClose;
        QMetaObject::Connection contextConnection;
    };

    mutable QMutex mutex;
    // Ids start at 1, leaving 0 for empty and moved-from observations, which then match no entry.
    quint64 nextId = 1;
    std::vector<Entry> entries;

    bool isRegistered(quint64 id) const
    {
        QMutexLocker lock(&mutex);
        return std::any_of(entries.begin(), entries.end(), [id](const Entry &e) { return e.id == id; });
    }

    void remove(quint64 id)
    {
        // The connection is copied out because erase() destroys the entry, and is cut after the
        // lock is released. An id already gone returns early, so removing twice does nothing.
        QMetaObject::Connection connection;
        {
            QMutexLocker lock(&mutex);
            const auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry &e) { return e.id == id; });
            if (it == entries.end())
                return;
            connection = it->contextConnection;
            entries.erase(it);
        }
        QObject::disconnect(connection);
    }
};

} // namespace detail

namespace {

struct DefaultCenters
{
    QMutex mutex;
    QPointer<NotificationCenter> builtIn;
    std::shared_ptr<NotificationCenter> installed;
};

DefaultCenters &defaults()
{
    static DefaultCenters all;
    return all;
}

} // namespace

NotificationObservation::NotificationObservation(std::weak_ptr<detail::NotificationCenterState> state, quint64 id)
    : m_state(std::move(state))
    , m_id(id)
{
}

NotificationObservation::NotificationObservation(NotificationObservation &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

NotificationObservation &NotificationObservation::operator=(NotificationObservation &&other) noexcept
{
    // Without this test a self-move would remove the registration it should keep. The reset comes
    // first because the old observer would otherwise stay registered with no handle to remove it.
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

NotificationObservation::~NotificationObservation()
{
    reset();
}

void NotificationObservation::reset()
{
    if (auto state = m_state.lock())
        state->remove(m_id);
    m_state.reset();
    m_id = 0;
}

bool NotificationObservation::isActive() const
{
    auto state = m_state.lock();
    return state && state->isRegistered(m_id);
}

NotificationCenter::NotificationCenter(QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<detail::NotificationCenterState>())
{
}

NotificationCenter::~NotificationCenter()
{
    std::vector<detail::NotificationCenterState::Entry> entries;
    {
        // Swapping the entries out lets the close callbacks run unlocked: a waiter resumed from
        // next() resets its observation, which takes this same mutex. The emptied state also stops
        // a delivery still under way.
        QMutexLocker lock(&m_state->mutex);
        entries.swap(m_state->entries);
    }
    for (auto &entry : entries) {
        QObject::disconnect(entry.contextConnection);
        if (entry.onClose)
            entry.onClose();
    }
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    auto &all = defaults();
    QMutexLocker lock(&all.mutex);
    if (all.installed)
        return *all.installed;
    if (!all.builtIn) {
        auto *center = new NotificationCenter;
        // Owned by the application object and living on its thread, whoever asks first.
        if (auto *app = QCoreApplication::instance()) {
            // Only an object's current thread may move it elsewhere, and setParent() needs parent
            // and child on one thread. So the move happens here and the parenting on the
            // application's thread, at once or queued; the QPointer covers a centre deleted before
            // then.
            center->moveToThread(app->thread());
            QMetaObject::invokeMethod(
                app,
                [c = QPointer<NotificationCenter>(center), app] {
                    if (c)
                        c->setParent(app);
                },
                Qt::AutoConnection);
        }
        all.builtIn = center;
    }
    return *all.builtIn;
}

void NotificationCenter::setDefaultCenter(std::shared_ptr<NotificationCenter> center)
{
    auto &all = defaults();
    QMutexLocker lock(&all.mutex);
    all.installed = std::move(center);
}

void NotificationCenter::post(const QString &name, const QVariant &object, const QVariantMap &userInfo)
{
    post(Notification { name, object, userInfo });
}

void NotificationCenter::post(const Notification &notification)
{
    // The queued call carries a copy of the notification and has the centre as its receiver, so Qt
    // drops it if the centre is destroyed first.
    if (QThread::currentThread() == thread())
        deliver(notification);
    else
        QMetaObject::invokeMethod(
            this, [this, notification] { deliver(notification); }, Qt::QueuedConnection);
}

void NotificationCenter::addObserver(const QString &name, QObject *context, Observer observer)
{
    Q_ASSERT(context);
    add(name, context, std::move(observer), {});
}

void NotificationCenter::removeObservers(QObject *context)
{
    std::vector<quint64> ids;
    {
        QMutexLocker lock(&m_state->mutex);
        for (const auto &entry : m_state->entries) {
            // Entries from observe() and next() have a null key; without the null test, passing
            // nullptr would remove them all.
            if (context && entry.contextKey == context)
                ids.push_back(entry.id);
        }
    }
    for (const quint64 id : ids)
        m_state->remove(id);
}

NotificationObservation NotificationCenter::observe(const QString &name, Observer observer)
{
    return NotificationObservation(m_state, add(name, nullptr, std::move(observer), {}));
}

// Name and token are taken by value so the coroutine frame owns them across the suspension. A
// matching post fires true; a cancelled token or a closing centre fires false.
QCoro::Task<std::optional<Notification>> NotificationCenter::next(QString name, CancellationToken token)
{
    auto suspension = detail::Suspension::create();
    auto received = std::make_shared<std::optional<Notification>>();
    // Registered before the first suspension, so a post right after this call is not missed.
    NotificationObservation observation(m_state,
        add(
            name, nullptr,
            [suspension, received](const Notification &notification) {
                // Keeps the first notification when several arrive before the coroutine resumes,
                // and ignores one that comes after a cancellation.
                if (!received->has_value() && !suspension->isFired()) {
                    *received = notification;
                    suspension->fire(true);
                }
            },
            [suspension] { suspension->fire(false); }));
    auto subscription = token.onCancel([suspension] { suspension->fire(false); });
    const bool delivered = co_await detail::Suspension::wait(suspension);
    observation.reset();
    if (!delivered)
        co_return std::nullopt;
    co_return *received;
}

int NotificationCenter::observerCount(const QString &name) const
{
    QMutexLocker lock(&m_state->mutex);
    return int(std::count_if(
        m_state->entries.begin(), m_state->entries.end(), [&name](const auto &entry) { return entry.name == name; }));
}

quint64 NotificationCenter::add(const QString &name, QObject *context, Observer observer, std::function<void()> onClose)
{
    detail::NotificationCenterState::Entry entry;
    entry.name = name;
    entry.contextKey = context;
    entry.context = context;
    entry.observer = std::make_shared<Observer>(std::move(observer));
    entry.onClose = std::move(onClose);
    {
        QMutexLocker lock(&m_state->mutex);
        // The id is drawn before the entry is stored because the destroyed handler below has to
        // capture it.
        entry.id = m_state->nextId++;
    }
    const quint64 id = entry.id;
    if (context) {
        // Direct, so the observer is gone the moment its context is, on whichever thread.
        std::weak_ptr<detail::NotificationCenterState> weak = m_state;
        entry.contextConnection = connect(context, &QObject::destroyed, [weak, id] {
            if (auto state = weak.lock())
                state->remove(id);
        });
    }
    QMutexLocker lock(&m_state->mutex);
    m_state->entries.push_back(std::move(entry));
    return id;
}

void NotificationCenter::deliver(const Notification &notification)
{
    // Callbacks work from this snapshot without the lock, so they may add, remove or post. With A,
    // B and C registered, if A removes B and adds D, then B fails the check below, C is called,
    // and D is not in the list.
    std::vector<std::pair<quint64, std::shared_ptr<Observer>>> targets;
    {
        QMutexLocker lock(&m_state->mutex);
        for (const auto &entry : m_state->entries) {
            if (entry.name == notification.name)
                targets.emplace_back(entry.id, entry.observer);
        }
    }
    // The state outlives an observer that deletes this centre while it runs.
    const auto state = m_state;
    for (const auto &[id, observer] : targets) {
        if (state->isRegistered(id))
            (*observer)(notification);
    }
}

} // namespace tunestead

#include "moc_notification_center.cpp"
