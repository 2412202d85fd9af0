#include "basics/error_tracking/error_handler.h"

namespace tunestead {

void reportError(
    const std::shared_ptr<const ErrorHandler> &handler, const std::exception_ptr &error, const QVariantMap &metadata)
{
    if (!handler || !error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        handler->handle(failure, metadata);
    } catch (...) {
    }
}

} // namespace tunestead
