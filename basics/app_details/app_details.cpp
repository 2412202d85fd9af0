/*
 * Gathers facts about the running application from build macros, the executable file and the
 * environment. The functions that take arguments hold the rules and keep no state; the accessors
 * without arguments feed them the live sources. Results are kept in function-local statics, so
 * later changes to the environment or the file go unnoticed.
 */
#include "basics/app_details/app_details.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tunestead {

namespace {

const AppDetails::Facts &facts()
{
    // The macros must expand to string literals, since QStringLiteral builds its data at compile
    // time. An empty one is replaced in factsFrom.
    static const AppDetails::Facts value = AppDetails::factsFrom({
        QStringLiteral(TUNESTEAD_BUNDLE_ID),
        QStringLiteral(TUNESTEAD_APP_NAME),
        QStringLiteral(TUNESTEAD_VERSION),
        QStringLiteral(TUNESTEAD_BUILD_NUMBER),
    });
    return value;
}

QString orFallback(const QString &value, const QString &fallback)
{
    return value.isEmpty() ? fallback : value;
}

QString executablePath()
{
    // applicationFilePath needs an application object. Before one exists, the Linux link
    // /proc/self/exe is resolved to the real file.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

qint64 processId()
{
    return QCoreApplication::applicationPid();
}

} // namespace

AppDetails::Facts AppDetails::factsFrom(const Sources &sources)
{
    Facts result;
    result.idString = orFallback(sources.bundleId, QStringLiteral("notABundle"));
    result.name = orFallback(sources.name, QStringLiteral("unknown"));
    result.version = orFallback(sources.version, QStringLiteral("0.0.0"));
    result.build = orFallback(sources.build, QStringLiteral("0"));
    // Joined after the fallbacks are in place, so a build with neither value reads "0.0.0 (0)".
    result.versionWithBuild = result.version + u" (" + result.build + u')';
    return result;
}

QString AppDetails::detailsFrom(const Facts &values, qint64 pid)
{
    return values.idString + u" / " + values.versionWithBuild + u" / PID: " + QString::number(pid);
}

QDateTime AppDetails::buildDateOf(const QString &path, const QDateTime &fallback)
{
    if (!path.isEmpty()) {
        // The birth time is invalid when the file is missing or its file system does not record
        // one.
        const QDateTime created = QFileInfo(path).birthTime();
        if (created.isValid())
            return created;
    }
    return fallback;
}

bool AppDetails::isPreviewEnvironment(const QProcessEnvironment &environment)
{
    // An unset variable reads as an empty string and so gives false.
    return environment.value(QStringLiteral("XCODE_RUNNING_FOR_PREVIEWS")) == u"1";
}

bool AppDetails::isSandboxedEnvironment(const QProcessEnvironment &environment, const QString &root)
{
    if (QFileInfo::exists(QDir(root).filePath(QStringLiteral(".flatpak-info"))))
        return true;
    // A variable set to nothing counts as unset.
    return !environment.value(QStringLiteral("FLATPAK_ID")).isEmpty()
        || !environment.value(QStringLiteral("SNAP")).isEmpty();
}

QString AppDetails::idString() { return facts().idString; }
QString AppDetails::name() { return facts().name; }
QString AppDetails::version() { return facts().version; }
QString AppDetails::build() { return facts().build; }
QString AppDetails::versionWithBuild() { return facts().versionWithBuild; }

QString AppDetails::details()
{
    // Holds the process ID of the first call; a child forked later without exec would inherit the
    // parent's text.
    static const QString value = detailsFrom(facts(), processId());
    return value;
}

QDateTime AppDetails::buildDate()
{
    // Storing the result also freezes the fallback: without the static, the current time would
    // differ from call to call.
    static const QDateTime value = buildDateOf(executablePath(), QDateTime::currentDateTime());
    return value;
}

bool AppDetails::isPreviewBuild()
{
    static const bool value = isPreviewEnvironment(QProcessEnvironment::systemEnvironment());
    return value;
}

bool AppDetails::isSandboxed()
{
    static const bool value = isSandboxedEnvironment(QProcessEnvironment::systemEnvironment(), QStringLiteral("/"));
    return value;
}

} // namespace tunestead
