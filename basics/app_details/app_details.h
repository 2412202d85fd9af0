#pragma once

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>

namespace tunestead {

/// Fixed facts about the running application. Each is computed once, on first use (thread-safe),
/// and never changes afterwards.
class AppDetails
{
public:
    AppDetails() = delete;

    /// The bundle identifier, "notABundle" when the build carries none.
    static QString idString();
    /// The application name, "unknown" when the build carries none.
    static QString name();
    /// The short version, "0.0.0" when the build carries none.
    static QString version();
    /// The build number, "0" when the build carries none.
    static QString build();
    /// "<version> (<build>)", for example "2.1.0 (812)".
    static QString versionWithBuild();
    /// "<idString> / <versionWithBuild> / PID: <pid>".
    static QString details();
    /// When the executable was created; the time of first access when the file system can't tell.
    static QDateTime buildDate();
    /// True when XCODE_RUNNING_FOR_PREVIEWS is exactly "1".
    static bool isPreviewBuild();
    /// True inside a Flatpak or Snap sandbox.
    static bool isSandboxed();

    // The rules behind the facts, applied to explicit sources.
    struct Sources
    {
        QString bundleId;
        QString name;
        QString version;
        QString build;
    };
    struct Facts
    {
        QString idString;
        QString name;
        QString version;
        QString build;
        QString versionWithBuild;
    };
    static Facts factsFrom(const Sources &sources);
    static QString detailsFrom(const Facts &facts, qint64 pid);
    static QDateTime buildDateOf(const QString &executablePath, const QDateTime &fallback);
    static bool isPreviewEnvironment(const QProcessEnvironment &environment);
    /// Flatpak leaves /.flatpak-info and FLATPAK_ID, Snap sets SNAP. `root` stands for "/".
    static bool isSandboxedEnvironment(const QProcessEnvironment &environment, const QString &root);
};

} // namespace tunestead
