#include "kit/settings/application_paths.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace tunestead::ApplicationPaths {

namespace {

Q_LOGGING_CATEGORY(lcPaths, TUNESTEAD_BUNDLE_ID ".ApplicationPaths")

QString ensured(const QString &path)
{
    if (!QDir().mkpath(path))
        qCWarning(lcPaths) << "Could not create the folder" << path;
    return path;
}

} // namespace

QString bundleIdentifier()
{
    static const QString id = [] {
        const QString compiled = QStringLiteral(TUNESTEAD_BUNDLE_ID);
        return compiled.isEmpty() ? QStringLiteral("notABundle") : compiled;
    }();
    return id;
}

QString applicationIdentifier(const QString &bundleId)
{
    static const QString widgetSuffix = QStringLiteral(".widget");
    return bundleId.endsWith(widgetSuffix) ? bundleId.chopped(widgetSuffix.size()) : bundleId;
}

QString dataFolder()
{
    const QString overridden = qEnvironmentVariable("TUNESTEAD_DATA_DIR");
    if (!overridden.isEmpty())
        return ensured(QDir::cleanPath(QDir(overridden).absolutePath()));
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return ensured(QDir(base).filePath(applicationIdentifier(bundleIdentifier())));
}

QString configFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return ensured(QDir(base).filePath(QStringLiteral("tunestead")));
}

QString settingsFilePath()
{
    return QDir(configFolder()).filePath(QStringLiteral("settings.ini"));
}

QString sharedSuiteName()
{
    return QStringLiteral("group.") + applicationIdentifier(bundleIdentifier());
}

QString sharedSuiteFilePath()
{
    return QDir(dataFolder()).filePath(sharedSuiteName() + QStringLiteral(".json"));
}

} // namespace tunestead::ApplicationPaths
