#include "kit/settings/settings_backend.h"

#include "kit/settings/application_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcSettingsFile, TUNESTEAD_BUNDLE_ID ".IniSettingsBackend")

/// The settings are the user's alone: a new file is made 0600 before QSettings writes it (its
/// rewrites keep the mode of the file they replace), and an older one open to others is tightened.
const QString &madePrivate(const QString &filePath)
{
    QFile file(filePath);
    if (file.exists())
        ApplicationPaths::keepPrivate(filePath);
    else if (QFileInfo(filePath).absoluteDir().exists())
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner);
    return filePath;
}

} // namespace

IniSettingsBackend::IniSettingsBackend(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(madePrivate(filePath), QSettings::IniFormat))
{
    if (m_settings->status() == QSettings::FormatError)
        qCWarning(lcSettingsFile) << "The settings file is malformed; unreadable lines are ignored:" << filePath;
}

IniSettingsBackend::~IniSettingsBackend()
{
    sync();
}

QVariantMap IniSettingsBackend::load()
{
    QVariantMap values;
    const QStringList keys = m_settings->allKeys();
    for (const auto &key : keys)
        values.insert(key, m_settings->value(key));
    return values;
}

void IniSettingsBackend::store(const QString &name, const QVariant &value)
{
    m_settings->setValue(name, value);
}

void IniSettingsBackend::erase(const QString &name)
{
    m_settings->remove(name);
}

bool IniSettingsBackend::sync()
{
    m_settings->sync();
    if (m_settings->status() == QSettings::AccessError) {
        qCWarning(lcSettingsFile) << "Could not write the settings file" << m_settings->fileName();
        return false;
    }
    return true;
}

} // namespace tunestead
