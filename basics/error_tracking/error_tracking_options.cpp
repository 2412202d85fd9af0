#include "basics/error_tracking/error_tracking_options.h"

#include "basics/app_details/app_details.h"

namespace tunestead {

ErrorTrackingOptions ErrorTrackingOptions::make(const QString &dsn, bool isDevBuild, bool isBetaBuild)
{
    ErrorTrackingOptions options;
    options.debug = false;
    options.dist = AppDetails::build();
    options.dsn = dsn;
    options.environment = environmentFor(isDevBuild, isBetaBuild);
    options.tracesSampleRate = tracesSampleRateFor(isDevBuild, isBetaBuild);
    options.releaseName = AppDetails::versionWithBuild() + u" Linux";
    return options;
}

QString ErrorTrackingOptions::environmentFor(bool isDevBuild, bool isBetaBuild)
{
    if (isDevBuild)
        return isBetaBuild ? QStringLiteral("Dev Beta") : QStringLiteral("Dev");
    return isBetaBuild ? QStringLiteral("Beta") : QStringLiteral("Production");
}

double ErrorTrackingOptions::tracesSampleRateFor(bool isDevBuild, bool isBetaBuild)
{
    return isBetaBuild && !isDevBuild ? 1.0 : 0.25;
}

} // namespace tunestead
