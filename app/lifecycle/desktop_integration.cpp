/*
 * Installs a per-user desktop entry that registers the application for its URL scheme.
 * installForUser settles the data folder, writes the text built by desktopEntry, adds the icon,
 * then runs the registration tools through a Runner. The entry has to be on disk first, because
 * xdg-mime is given only its file name and update-desktop-database only its folder. Nothing is
 * kept between calls; the outcome travels in Result.
 */
#include "app/lifecycle/desktop_integration.h"

#include "app/url_scheme_handling/url_scheme.h"
#include "basics/app_details/app_details.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace tunestead {

namespace {

constexpr int kProgramTimeoutMs = 30000;

bool runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // False covers a program that could not be started as well as one still running after 30
    // seconds, which the QProcess destructor then kills.
    if (!process.waitForFinished(kProgramTimeoutMs))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The result of write can be ignored: QSaveFile remembers a write error, and commit then
    // returns false and leaves any previous file in place.
    file.write(contents);
    return file.commit();
}

} // namespace

QString DesktopIntegration::desktopFileName()
{
    return AppDetails::idString() + u".desktop";
}

QString DesktopIntegration::quotedExecArgument(const QString &text)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return reserved.contains(c); });
    // Backslashes go first, or the ones added by the later steps would be escaped again. A double
    // quote gets two backslashes: reading the entry's string value leaves one, and unquoting the
    // Exec argument removes that. A percent sign is doubled because it starts a field code, so
    // /opt/a b/5% becomes "/opt/a b/5%%".
    QString escaped = text;
    // Inside a desktop entry a backslash is itself escaped once more.
    escaped.replace(u'\\', QStringLiteral("\\\\\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\\\""));
    escaped.replace(u'`', QStringLiteral("\\\\`"));
    escaped.replace(u'$', QStringLiteral("\\\\$"));
    escaped.replace(u'%', QStringLiteral("%%"));
    return needsQuotes ? u'"' + escaped + u'"' : escaped;
}

QString DesktopIntegration::desktopEntry(const QString &executable)
{
    const QString name = AppDetails::name();
    // The arg overload with several strings fills all markers in one pass, so a %1 inside an
    // inserted path is not replaced in turn. %u has no digit, so it stays for the launcher to fill
    // with the URL.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "GenericName=Music Recognition\n"
                          "Comment=Recognizes the music playing around you and publishes your listens\n"
                          "Exec=%2 %u\n"
                          "Icon=%3\n"
                          "Terminal=false\n"
                          "Categories=AudioVideo;Audio;\n"
                          "MimeType=%4;\n"
                          "StartupNotify=true\n"
                          // Under X11 the desktop ties the windows to the entry by their
                          // WM_CLASS, whose class Qt takes from the application's name.
                          "StartupWMClass=%1\n")
        .arg(name, quotedExecArgument(executable), AppDetails::idString(), URLScheme::mimeType());
}

DesktopIntegration::Result DesktopIntegration::installForUser(const QString &executable, QString dataHome, Runner run)
{
    if (dataHome.isEmpty())
        dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::home().filePath(QStringLiteral(".local/share"));
    if (!run)
        run = &runProgram;

    Result result;
    const QString applications = QDir(dataHome).filePath(QStringLiteral("applications"));
    const QString entryPath = QDir(applications).filePath(desktopFileName());
    if (!writeFile(entryPath, desktopEntry(executable).toUtf8())) {
        result.messages << u"Could not write " + entryPath;
        return result;
    }
    result.messages << u"Wrote " + entryPath;

    QFile icon(QStringLiteral(":/tunestead/tunestead.svg"));
    const QString iconPath
        = QDir(dataHome).filePath(u"icons/hicolor/scalable/apps/" + AppDetails::idString() + u".svg");
    if (icon.open(QIODevice::ReadOnly) && writeFile(iconPath, icon.readAll()))
        result.messages << u"Wrote " + iconPath;

    // From here only a failed xdg-mime run turns success off; a missing tool or a failed database
    // refresh does not.
    result.succeeded = true;
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) {
        result.messages << QStringLiteral("xdg-mime is not installed: the scheme handler was not made the default");
    } else if (run(xdgMime, { QStringLiteral("default"), desktopFileName(), URLScheme::mimeType() })) {
        result.messages << u"Registered " + desktopFileName() + u" for " + URLScheme::mimeType();
    } else {
        result.messages << u"xdg-mime could not register " + URLScheme::mimeType();
        result.succeeded = false;
    }
    const QString updateDatabase = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (!updateDatabase.isEmpty() && !run(updateDatabase, { applications }))
        result.messages << u"update-desktop-database failed for " + applications;
    return result;
}

} // namespace tunestead
