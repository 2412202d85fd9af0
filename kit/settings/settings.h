#pragma once

#include "kit/settings/setting_key.h"
#include "kit/settings/settings_backend.h"

#include <QMutex>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace tunestead {

/// Typed user defaults over a backend (an INI file, or memory for tests and in-memory shared
/// keys). Keys are named constants next to the feature that owns them:
///
///     const SettingKey<bool> showHints{QStringLiteral("showHints"), true};
///     Settings::standard().setValue(showHints, false);
///     Settings::standard().observe(showHints, this, [](bool shown) { ... });
///
/// Anything that keeps settings should take a `Settings &` so a test can hand it
/// `Settings::createInMemory()`; `standard()` and `inMemory()` are for the composition root.
///
/// Values may be read and written from any thread; the backend is touched and the change signals
/// are emitted only on the thread the object lives on (the GUI thread for the default instances),
/// in the order the changes were made. Changes made on another thread are signalled once the
/// owner thread's event loop runs (several changes of one name may then share one signal).
class Settings : public QObject
{
    Q_OBJECT

public:
    explicit Settings(std::unique_ptr<SettingsBackend> backend, QObject *parent = nullptr);
    ~Settings() override;

    /// Settings kept in the INI file at `filePath`.
    static std::unique_ptr<Settings> createFile(const QString &filePath, QObject *parent = nullptr);
    /// Settings kept in memory only, starting with `initial`.
    static std::unique_ptr<Settings> createInMemory(const QVariantMap &initial = {}, QObject *parent = nullptr);

    /// The application's user defaults: the INI file of `ApplicationPaths::settingsFilePath()`, or
    /// memory when QStandardPaths' test mode is on. Made on first use; `setStandard()` replaces it.
    static Settings &standard();
    /// The process's in-memory shared keys (never written anywhere).
    static Settings &inMemory();
    /// Replaces the instance `standard()` answers; nullptr goes back to the built-in one.
    static void setStandard(std::shared_ptr<Settings> settings);
    static void setInMemory(std::shared_ptr<Settings> settings);

    template<typename T> T value(const SettingKey<T> &key) const
    {
        const auto stored = lookup(key.name);
        if (!stored)
            return key.defaultValue;
        auto decoded = SettingCodec<T>::decode(*stored);
        return decoded ? std::move(*decoded) : key.defaultValue;
    }

    template<typename T> void setValue(const SettingKey<T> &key, const T &value)
    {
        if constexpr (IsOptionalSetting<T>::value) {
            if (!value) {
                remove(key.name);
                return;
            }
        }
        setRawValue(key.name, SettingCodec<T>::encode(value));
    }

    template<typename T> void remove(const SettingKey<T> &key) { remove(key.name); }

    void remove(const QString &name);
    bool contains(const QString &name) const;
    QStringList names() const;

    /// The stored form under `name` (invalid when nothing is stored), for migrations of old formats.
    QVariant rawValue(const QString &name) const;
    void setRawValue(const QString &name, const QVariant &value);

    /// Calls `callback` with the new value each time the key changes, until `context` dies.
    template<typename T, typename Callback>
    QMetaObject::Connection observe(const SettingKey<T> &key, QObject *context, Callback callback)
    {
        return connect(
            this, &Settings::valueChanged, context, [this, key, callback = std::move(callback)](const QString &name) {
                if (name == key.name)
                    callback(value(key));
            });
    }

    /// Calls `callback` each time the value under `name` changes, until `context` dies.
    QMetaObject::Connection observe(const QString &name, QObject *context, std::function<void()> callback);

    /// Writes pending changes to the backend now; false when the backend could not write them.
    bool sync();

Q_SIGNALS:
    /// A value was set, changed or removed.
    void valueChanged(const QString &name);

private:
    std::optional<QVariant> lookup(const QString &name) const;
    void changed(const QString &name);
    void persistPending(bool notify = true);

    std::unique_ptr<SettingsBackend> m_backend;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    QStringList m_pending;
};

} // namespace tunestead
