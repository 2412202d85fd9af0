#pragma once

#include "kit/settings/setting_key.h"

#include <QMap>
#include <QString>

namespace tunestead {

/// Starts error tracking once at launch and sends the launch ping once per version.
class SentryManager
{
public:
    /// Starts the client with the options for `dsn` and the build flags (an empty DSN leaves
    /// error tracking off), then sends the launch ping when `sendLaunchPing` is set. `tags` go
    /// with every event; the DSN is used as given.
    SentryManager(QString dsn, bool isDevBuild, bool isBetaBuild, QString appVersion, bool sendLaunchPing,
                  QMap<QString, QString> tags = {});

    const QString dsn;
    const bool isDevBuild;
    const bool isBetaBuild;
    const QString appVersion;

    /// The version the launch ping was last sent for ("48ae42df", empty by default).
    static SettingKey<QString> lastPingToSentryForVersion();
    /// "Initial launch after install/update".
    static QString launchPingMessage();

private:
    void sendLaunchPingIfNew();
};

} // namespace tunestead
