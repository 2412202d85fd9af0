/*
 * Surrounds the sending of a listen with its follow-up steps. A failed submission may cost the
 * instance its credentials and is thrown on, whereas a failure to record the accepted listen is
 * logged and returned as a value. The retrying variant repeats the single store, and error
 * tracking is a separate call for a failure already caught.
 */
#include "app/channels/web_service/channel_delivery.h"

#include "app/channels/channel_error.h"
#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/diagnosing/log_line.h"
#include "kit/async/error_description.h"
#include "kit/async/generators.h"

#include <QVariantMap>

namespace tunestead {

namespace ChannelDelivery {

QCoro::Task<void> submit(
    QCoro::Task<void> submission, std::optional<ChannelKeychain> keychain, RevokesCredentials revokes)
{
    std::exception_ptr failure;
    try {
        co_await std::move(submission);
    } catch (...) {
        // Only noted here: emptying the keychain needs `co_await`, which a handler does not allow.
        failure = std::current_exception();
    }
    if (failure) {
        if (revokes(failure))
            co_await ChannelCredentials::clear(std::move(keychain));
        std::rethrow_exception(failure);
    }
}

QCoro::Task<StoreFailure> storePublication(ChannelPublicationPersistence persistence, QUuid listenID,
    ChannelInstanceID instanceID, std::optional<QString> externalID, ChannelLogCategory category,
    SourceLocation location)
{
    std::exception_ptr failure;
    try {
        const std::optional<QString> noMetadata;
        co_await persistence.store(listenID, std::move(instanceID), std::move(externalID), noMetadata);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        writeChannelLog(category, ChannelLogLevel::failure,
            listenPrefix(listenID) + QStringLiteral("Could not store the publication: ") + describe(failure),
            "write", location);
    }
    co_return StoreFailure { failure };
}

QCoro::Task<StoreFailure> storePublicationRetrying(ChannelPublicationPersistence persistence, QUuid listenID,
    ChannelInstanceID instanceID, std::optional<QString> externalID, ChannelLogCategory category,
    std::shared_ptr<Clock> clock, CancellationToken token, int attempts, SourceLocation location)
{
    StoreFailure failure;
    Duration wait = std::chrono::seconds(1);
    // The limit is tested after the store, so even an `attempts` of 0 stores once. With 3 it
    // stores, waits 1 s, stores, waits 2 s, stores, and returns without a further wait.
    for (int attempt = 1;; ++attempt) {
        // The arguments are passed as copies, because `storePublication` moves from its own
        // parameters and the next round needs them again.
        failure = co_await storePublication(persistence, listenID, instanceID, externalID, category, location);
        if (!failure || attempt >= attempts)
            break;
        const bool waited = co_await clock->sleep(wait, token);
        if (!waited)
            break;
        wait *= 2;
    }
    co_return failure;
}

void report(const std::shared_ptr<ErrorTrackingClient> &errorTracking, const std::exception_ptr &failure,
    const QString &channel, const QString &baseURL, const QUuid &listenID)
{
    if (!errorTracking)
        return;
    try {
        // Rethrowing gives access to the exception object, so `failure` must not be null. One that
        // does not derive from `std::exception` ends in the last handler and is not reported.
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        errorTracking->captureError(error,
            QVariantMap { { QStringLiteral("channel"), channel },
                { QStringLiteral("baseURL"), reportableOrigin(baseURL) },
                { QStringLiteral("listenID"), uuidString(listenID) } });
    } catch (...) {
    }
}

} // namespace ChannelDelivery

} // namespace tunestead
