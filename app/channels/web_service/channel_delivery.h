#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/web_service/channel_log.h"
#include "app/persistence/services/channel_publication_persistence.h"
#include "basics/error_tracking/error_tracking_client.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/deps/source_location.h"

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace tunestead {

/// What the scrobbling channels do around a delivery: reading its failure, recording the
/// publication once the service took the listen, and reporting a failed write.
namespace ChannelDelivery {

/// Whether `failure` is an `Error` of `kind` (`Error` being a service error with a `Kind`).
template<typename Error> bool isError(const std::exception_ptr &failure, typename Error::Kind kind)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &error) {
        return error.kind() == kind;
    } catch (...) {
    }
    return false;
}

/// Whether a failure is the service's word that it no longer takes the instance's credentials.
using RevokesCredentials = bool (*)(const std::exception_ptr &failure);

/// Awaits the submission of a listen. When it fails with what `revokes` recognises, the instance
/// keychain is emptied (a failure of that is ignored) before the failure is thrown on.
QCoro::Task<void> submit(
    QCoro::Task<void> submission, std::optional<ChannelKeychain> keychain, RevokesCredentials revokes);

/// What went wrong when a publication was stored; empty once stored. (A task cannot carry a bare
/// `std::exception_ptr`.)
struct StoreFailure
{
    std::exception_ptr error;

    explicit operator bool() const { return bool(error); }
};

/// Stores the publication of a listen the service has taken, without external metadata. The
/// listen is delivered by then: a failed record must not fail the write, or the outbox would send
/// it again, so the failure is logged under `category` ("Could not store the publication: ...",
/// operation "write") and handed back instead of thrown.
QCoro::Task<StoreFailure> storePublication(ChannelPublicationPersistence persistence, QUuid listenID,
    ChannelInstanceID instanceID, std::optional<QString> externalID, ChannelLogCategory category,
    SourceLocation location = SourceLocation::current());

/// `storePublication` for a listen whose post now exists on the service: a store that fails is
/// tried again here, up to `attempts` times in all, after 1, 2, 4, ... seconds on `clock`, so the
/// record is mended locally and never by posting again. Stops early when `token` fires.
QCoro::Task<StoreFailure> storePublicationRetrying(ChannelPublicationPersistence persistence, QUuid listenID,
    ChannelInstanceID instanceID, std::optional<QString> externalID, ChannelLogCategory category,
    std::shared_ptr<Clock> clock, CancellationToken token, int attempts = 3,
    SourceLocation location = SourceLocation::current());

/// Hands a failed write of an instance with its own server to error tracking (when there is
/// one) with the entries "channel", "baseURL" (the server's scheme and host only) and
/// "listenID" (upper-case UUID text).
void report(const std::shared_ptr<ErrorTrackingClient> &errorTracking, const std::exception_ptr &failure,
    const QString &channel, const QString &baseURL, const QUuid &listenID);

} // namespace ChannelDelivery

} // namespace tunestead
