#pragma once

#include "basics/error_tracking/error_handler.h"

namespace tunestead {

/// Reports a non-fatal error to error tracking, with its context map attached to that event
/// only. Does nothing while error tracking is off.
class SentryReporter : public ErrorHandler
{
public:
    void handle(const std::exception &error, const QVariantMap &metadata) const override;
};

} // namespace tunestead
