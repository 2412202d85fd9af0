/*
 * Finds the folders and files the program keeps, and holds them private to the user. The folder
 * getters pass through ensured(), so asking for a path also creates its folder and tightens its
 * mode; the file getters build on them. Failures along that path are logged, and the path is
 * returned all the same.
 */
#include "kit/settings/application_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace tunestead::ApplicationPaths {

namespace {

Q_LOGGING_CATEGORY(lcPaths, TUNESTEAD_BUNDLE_ID ".ApplicationPaths")

QString ensured(const QString &path)
{
    if (!ensurePrivateFolder(path))
        qCWarning(lcPaths) << "Could not create the folder" << path;
    return path;
}

/// Takes the group's and others' access from `path` when it has any.
void tighten(const QString &path, mode_t wanted)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    // A link is not followed: what it points to is not the program's to change.
    if (::lstat(native.constData(), &status) != 0 || S_ISLNK(status.st_mode) || (status.st_mode & 077) == 0)
        return;
    // Checking the owner first means that even a process running as root leaves another user's
    // file as it is and only warns.
    if (status.st_uid != ::geteuid() || ::chmod(native.constData(), wanted) != 0)
        qCWarning(lcPaths) << "Could not make" << path << "private to the user; others may read it";
}

} // namespace

bool ensurePrivateFolder(const QString &path)
{
    // mkdir with 0700, so the folder is never open to others, not even for a moment.
    if (::mkdir(QFile::encodeName(path).constData(), S_IRWXU) != 0 && errno != EEXIST) {
        // Missing parents are made by mkpath() with the default permissions; only the last folder
        // gets 0700, from the second mkdir.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        if (::mkdir(QFile::encodeName(path).constData(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes back for a plain file of that name. A link to a folder passes this check,
    // but tighten() leaves it alone.
    if (!QFileInfo(path).isDir())
        return false;
    tighten(path, S_IRWXU);
    return true;
}

void keepPrivate(const QString &path)
{
    // A missing file is silently left alone, and one already closed to others keeps its mode: 0700
    // stays 0700, while 0644 becomes 0600.
    tighten(path, S_IRUSR | S_IWUSR);
}

void keepPrivateWithin(const QString &folder)
{
    tighten(folder, S_IRWXU);
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        struct stat status {};
        // An entry can vanish after it was listed, so a failed lstat only skips it. With the mask
        // below, 0755 ends as 0700 and 0640 as 0600.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        // Only the group's and others' access goes: the owner's is the user's choice, and a
        // workflow without its execute bit no longer runs.
        if (S_ISDIR(status.st_mode) || S_ISREG(status.st_mode))
            tighten(path, status.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IRWXU));
    }
}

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
    // A relative override is resolved against the current working directory on each call.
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
