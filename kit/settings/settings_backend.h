#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class QSettings;

namespace tunestead {

/// Where a `Settings` object keeps its values. `Settings` holds every value in memory and calls
/// the backend only from its own thread: once to load, then for each change.
class SettingsBackend
{
public:
    virtual ~SettingsBackend() = default;
    virtual QVariantMap load() = 0;
    virtual void store(const QString &name, const QVariant &value) = 0;
    virtual void erase(const QString &name) = 0;
    /// Writes pending changes out; false when they could not be written.
    virtual bool sync() { return true; }
};

/// Keeps nothing beyond the process: the store for tests and for in-memory shared keys.
class MemorySettingsBackend : public SettingsBackend
{
public:
    explicit MemorySettingsBackend(QVariantMap initial = {})
        : m_initial(std::move(initial))
    {
    }
    QVariantMap load() override { return m_initial; }
    void store(const QString &, const QVariant &) override { }
    void erase(const QString &) override { }

private:
    QVariantMap m_initial;
};

/// An INI file through QSettings.
class IniSettingsBackend : public SettingsBackend
{
public:
    explicit IniSettingsBackend(const QString &filePath);
    ~IniSettingsBackend() override;

    QVariantMap load() override;
    void store(const QString &name, const QVariant &value) override;
    void erase(const QString &name) override;
    bool sync() override;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace tunestead
