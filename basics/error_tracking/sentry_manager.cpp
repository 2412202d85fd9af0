/*
 * Builds the error-tracking options from the DSN and build flags, registers one shared client as
 * the ErrorTracking dependency and then, if asked, sends the launch message. The client is
 * registered even when the DSN is unusable, only without a transport, so later lookups still find
 * one. The launch ping looks the client up again, so it has to come after the registration.
 */
#include "basics/error_tracking/sentry_manager.h"

#include "basics/error_tracking/error_tracking_dependencies.h"
#include "basics/error_tracking/error_tracking_options.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcSentryManager, TUNESTEAD_BUNDLE_ID ".SentryManager")
}

SentryManager::SentryManager(QString dsnValue, bool devBuild, bool betaBuild, QString version, bool sendLaunchPing,
                             QMap<QString, QString> tags)
    : dsn(std::move(dsnValue))
    , isDevBuild(devBuild)
    , isBetaBuild(betaBuild)
    , appVersion(std::move(version))
{
    ErrorTrackingOptions options = ErrorTrackingOptions::make(dsn, isDevBuild, isBetaBuild);
    options.tags = std::move(tags);
    const bool usable = SentryDSN::parse(options.dsn).has_value();
    // A blank DSN turns tracking off silently; only a non-blank one that fails to parse is logged.
    if (!options.dsn.trimmed().isEmpty() && !usable)
        qCWarning(lcSentryManager, "Error tracking is off: the DSN setting is not a valid DSN");
    auto transport = usable ? dependency<ErrorEventTransportDependency>() : nullptr;
    provideDependency<ErrorTracking>(std::make_shared<ErrorTrackingClient>(options, std::move(transport)),
                                     currentDependencyContext());
    if (sendLaunchPing)
        sendLaunchPingIfNew();
}

SettingKey<QString> SentryManager::lastPingToSentryForVersion()
{
    return {QStringLiteral("48ae42df"), QString()};
}

QString SentryManager::launchPingMessage()
{
    return QStringLiteral("Initial launch after install/update");
}

void SentryManager::sendLaunchPingIfNew()
{
    const auto client = dependency<ErrorTracking>();
    // With tracking off nothing is sent, so the version is not recorded either.
    if (!client->isEnabled())
        return;
    Settings &settings = Settings::standard();
    if (settings.value(lastPingToSentryForVersion()) == appVersion)
        return;
    client->captureMessage(launchPingMessage());
    // Stored after the capture, so the next launch with the same version returns early above.
    settings.setValue(lastPingToSentryForVersion(), appVersion);
}

} // namespace tunestead
