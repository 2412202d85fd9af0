#pragma once

#include <QMap>
#include <QString>

namespace tunestead {

/// How the error-tracking client is configured at start.
struct ErrorTrackingOptions
{
    bool debug = false;
    /// The distribution: the build number.
    QString dist;
    /// The project's DSN; empty or unusable means error tracking is off.
    QString dsn;
    QString environment;
    double tracesSampleRate = 0.25;
    /// "<versionWithBuild> Linux".
    QString releaseName;
    /// Sent with every event (the system's and the application's versions, say).
    QMap<QString, QString> tags;

    /// The options the application starts with for `dsn` and the two build flags.
    static ErrorTrackingOptions make(const QString &dsn, bool isDevBuild, bool isBetaBuild);
    /// "Dev Beta", "Dev", "Beta" or "Production".
    static QString environmentFor(bool isDevBuild, bool isBetaBuild);
    /// 1.0 for beta builds that are not development builds, 0.25 otherwise.
    static double tracesSampleRateFor(bool isDevBuild, bool isBetaBuild);
};

} // namespace tunestead
