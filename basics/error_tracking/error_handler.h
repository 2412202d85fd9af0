#pragma once

#include <QVariantMap>

#include <exception>

namespace tunestead {

/// Something that takes non-fatal errors with a little context, so a component can be handed
/// any handler instead of the error-tracking reporter itself.
class ErrorHandler
{
public:
    virtual ~ErrorHandler() = default;
    /// Takes the error and its context map; never throws.
    virtual void handle(const std::exception &error, const QVariantMap &metadata) const = 0;
};

} // namespace tunestead
