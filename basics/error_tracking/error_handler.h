#pragma once

#include <QVariantMap>

#include <exception>
#include <memory>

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

/// Hands the error to `handler` with the context map; nothing when either is missing or the
/// error is not a `std::exception`.
void reportError(
    const std::shared_ptr<const ErrorHandler> &handler, const std::exception_ptr &error, const QVariantMap &metadata);

} // namespace tunestead
