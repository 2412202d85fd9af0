/*
 * Passes a handled error and its metadata to the ErrorTracking dependency found at call time.
 */
#include "basics/error_tracking/sentry_reporter.h"

#include "basics/error_tracking/error_tracking_dependencies.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

void SentryReporter::handle(const std::exception &error, const QVariantMap &metadata) const
{
    dependency<ErrorTracking>()->captureError(error, metadata);
}

} // namespace tunestead
