/*
 * Keeps the settings in a map loaded once from the backend and writes changes back from the
 * owner's thread. A write updates m_values under m_mutex, then changed() queues the name in
 * m_pending and persistPending() stores the latest value and emits valueChanged. Reads use the map
 * alone, so they see a change before the backend does. The process-wide instances sit behind a
 * mutex of their own, where an installed one takes precedence over the built-in one.
 */
#include "kit/settings/settings.h"

#include "kit/settings/application_paths.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcSettings, TUNESTEAD_BUNDLE_ID ".Settings")

struct Instances
{
    QMutex mutex;
    // These clear themselves when the application object deletes its children, so a later call
    // builds a new instance instead of using a dead one.
    QPointer<Settings> builtInStandard;
    QPointer<Settings> builtInMemory;
    std::shared_ptr<Settings> standard;
    std::shared_ptr<Settings> memory;
};

Instances &instances()
{
    static Instances all;
    return all;
}

// The built-in instances belong to the application object, so they are flushed and gone before
// Qt's own globals are torn down, and they live on the GUI thread whoever asks first.
Settings *adoptBuiltIn(std::unique_ptr<Settings> settings)
{
    if (auto *app = QCoreApplication::instance()) {
        // moveToThread() must be called from the object's current thread and before it has a
        // parent; both hold for an instance just created by the caller.
        if (settings->thread() != app->thread())
            settings->moveToThread(app->thread());
        // setParent() has to run on the application's thread: at once when already there, queued
        // otherwise. The QPointer covers an instance deleted before the queued call runs.
        QMetaObject::invokeMethod(
            app,
            [s = QPointer<Settings>(settings.get()), app] {
                if (s)
                    s->setParent(app);
            },
            Qt::AutoConnection);
    }
    return settings.release();
}

} // namespace

// m_values is filled from m_backend, so m_backend must stay declared before it in the class.
Settings::Settings(std::unique_ptr<SettingsBackend> backend, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_values(m_backend->load())
{
}

Settings::~Settings()
{
    // Changes queued by other threads may still be waiting, and their queued calls die with the
    // object. They are stored here without signals, as observers must not be called back into an
    // object being destroyed.
    persistPending(false);
    if (!m_backend->sync())
        qCWarning(lcSettings) << "Could not write the settings";
}

std::unique_ptr<Settings> Settings::createFile(const QString &filePath, QObject *parent)
{
    return std::make_unique<Settings>(std::make_unique<IniSettingsBackend>(filePath), parent);
}

std::unique_ptr<Settings> Settings::createInMemory(const QVariantMap &initial, QObject *parent)
{
    return std::make_unique<Settings>(std::make_unique<MemorySettingsBackend>(initial), parent);
}

Settings &Settings::standard()
{
    auto &all = instances();
    QMutexLocker lock(&all.mutex);
    if (all.standard)
        return *all.standard;
    if (!all.builtInStandard) {
        // Tests never touch the user's settings file, even when they forget to install their own.
        all.builtInStandard = adoptBuiltIn(
            QStandardPaths::isTestModeEnabled() ? createInMemory() : createFile(ApplicationPaths::settingsFilePath()));
    }
    return *all.builtInStandard;
}

Settings &Settings::inMemory()
{
    auto &all = instances();
    QMutexLocker lock(&all.mutex);
    if (all.memory)
        return *all.memory;
    if (!all.builtInMemory)
        all.builtInMemory = adoptBuiltIn(createInMemory());
    return *all.builtInMemory;
}

void Settings::setStandard(std::shared_ptr<Settings> settings)
{
    auto &all = instances();
    QMutexLocker lock(&all.mutex);
    // The previous instance is released here, so references taken from standard() earlier last
    // only as long as another owner holds it.
    all.standard = std::move(settings);
}

void Settings::setInMemory(std::shared_ptr<Settings> settings)
{
    auto &all = instances();
    QMutexLocker lock(&all.mutex);
    all.memory = std::move(settings);
}

void Settings::remove(const QString &name)
{
    {
        // The lock ends with this block because changed() takes the same non-recursive mutex.
        QMutexLocker lock(&m_mutex);
        if (!m_values.contains(name))
            return;
        m_values.remove(name);
    }
    changed(name);
}

bool Settings::contains(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(name);
}

QStringList Settings::names() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

QVariant Settings::rawValue(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(name);
}

std::optional<QVariant> Settings::lookup(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    // An empty optional means nothing is stored, which differs from a stored invalid variant: the
    // latter still goes to the codec, where it can mean an empty list.
    const auto it = m_values.constFind(name);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

void Settings::setRawValue(const QString &name, const QVariant &value)
{
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_values.constFind(name);
        // The types are compared too, since variants holding the int 1 and the double 1.0 count as
        // equal although their stored form differs.
        if (it != m_values.cend() && it->metaType() == value.metaType() && *it == value)
            return;
        m_values.insert(name, value);
    }
    changed(name);
}

QMetaObject::Connection Settings::observe(const QString &name, QObject *context, std::function<void()> callback)
{
    return connect(this, &Settings::valueChanged, context, [name, callback = std::move(callback)](const QString &n) {
        if (n == name)
            callback();
    });
}

bool Settings::sync()
{
    // Must be called on the owner's thread, because the backend is used without a lock.
    persistPending();
    return m_backend->sync();
}

void Settings::changed(const QString &name)
{
    {
        QMutexLocker lock(&m_mutex);
        // Each name waits once, at the place of its first change: a, b, a is handled as a, b.
        if (!m_pending.contains(name))
            m_pending.append(name);
    }
    if (QThread::currentThread() == thread())
        persistPending();
    else
        QMetaObject::invokeMethod(
            this, [this] { persistPending(); }, Qt::QueuedConnection);
}

void Settings::persistPending(bool notify)
{
    QStringList names;
    QVariantMap current;
    {
        QMutexLocker lock(&m_mutex);
        // Swapping empties the list under the lock, so a change made by an observer later on
        // starts a new list.
        names.swap(m_pending);
        // The latest value, not the one a queued change carried: a later change made on this
        // thread must not be overwritten by an older one from another thread.
        for (const auto &name : std::as_const(names)) {
            const auto it = m_values.constFind(name);
            if (it != m_values.cend())
                current.insert(name, *it);
        }
    }
    for (const auto &name : std::as_const(names)) {
        const auto it = current.constFind(name);
        // A name missing from the snapshot was removed after it was queued, so setting and then
        // removing it before this runs ends in an erase.
        if (it != current.cend())
            m_backend->store(name, *it);
        else
            m_backend->erase(name);
    }
    if (!notify)
        return;
    // Signals go out after all the stores and without the lock, so observers can read and write
    // settings freely.
    for (const auto &name : std::as_const(names))
        Q_EMIT valueChanged(name);
}

} // namespace tunestead

#include "moc_settings.cpp"
