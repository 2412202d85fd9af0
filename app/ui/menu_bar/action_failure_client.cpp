/*
 * Builds the two values of the client: the live one forwards notifications to the shared service
 * and errors to the tracking dependency, the test one stubs both calls.
 */
#include "app/ui/menu_bar/action_failure_client.h"

#include "app/services/notification_service.h"
#include "basics/error_tracking/error_tracking_dependencies.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"

#include <stdexcept>

namespace tunestead {

ActionFailureClient ActionFailureClient::liveValue()
{
    return {
        .postNotification
        = [](QString title, QString body) { return NotificationService::shared().postNotification(title, body); },
        .handleError =
            [](std::exception_ptr error, QVariantMap metadata) {
                // Looked up on each call, so the tracking client in force when the failure happens
                // receives it.
                const std::shared_ptr<ErrorTrackingClient> tracking = dependency<ErrorTracking>();
                // Rethrowing a null `exception_ptr` is undefined, so it is turned away here.
                if (!tracking || !error)
                    return;
                try {
                    // An `exception_ptr` cannot be read directly; throwing it again gives the
                    // handlers a typed reference.
                    std::rethrow_exception(error);
                } catch (const std::exception &failure) {
                    tracking->captureError(failure, metadata);
                } catch (...) {
                    tracking->captureError(std::runtime_error("unknown error"), metadata);
                }
            },
    };
}

ActionFailureClient ActionFailureClient::testValue()
{
    return {
        .postNotification = unimplemented<QCoro::Task<void>(QString, QString)>(
            QStringLiteral("ActionFailureClient.postNotification"), returnNormally),
        .handleError = unimplemented<void(std::exception_ptr, QVariantMap)>(
            QStringLiteral("ActionFailureClient.handleError"), returnNormally),
    };
}

} // namespace tunestead
