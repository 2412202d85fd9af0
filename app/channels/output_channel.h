#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/stored_form.h"
#include "app/persistence/database/track_with_context.h"
#include "kit/async/cancellation.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

/// What a channel can tell of a listen that an earlier write may have delivered.
enum class EarlierDelivery
{
    /// The service has the listen: it counts as delivered, and is not sent again.
    found,
    /// The service has no such listen: it is sent.
    notFound,
    /// The channel cannot ask: the listen is sent again, which is safe where the service itself
    /// drops a second copy (a key fixed per listen) and may double it elsewhere.
    cannotTell,
};

/// The instance half of the channel contract: the channel of one configured instance. It is
/// fixed when built (identifier, display name, configuration, collaborators) and holds no
/// mutable state, so one object may serve many tasks at once; whatever changes (credentials,
/// tokens, the service's records) lives in its collaborators. When the user changes an instance
/// the registry builds a new channel.
///
/// The five operations are asynchronous and may fail by throwing, usually a `ChannelError`
/// (see channel_error.h for how publishing tells transient failures from counted ones). They
/// may run concurrently, also on one instance. Each takes a cancellation token: publishing
/// cancels a write when it stops or when the write passes its time limit; pass the token on to
/// HTTP requests and sleeps. A caller keeps the channel alive until the operation has ended.
class OutputChannel
{
public:
    virtual ~OutputChannel() = default;

    virtual ChannelInstanceID instanceID() const = 0;
    /// Always the type-level `ChannelKind::channelType()` of its type.
    virtual ChannelType channelType() const = 0;
    /// The instance's display name, from its record.
    virtual QString displayName() const = 0;
    /// Whether this instance has what it needs (instance keychain, configuration, settings).
    /// Never fails: unreadable credentials answer false.
    virtual bool isConfigured() const = 0;
    /// The instance's configuration as stored ("true"/"false" for Boolean options).
    virtual TextMap config() const = 0;
    /// What the instance lacks before anything can be sent to it (an address, a token), in the
    /// user's words; publishing sends it nothing meanwhile. None when it has it, and when the
    /// keyring cannot be read now (the delivery then waits for the keyring). None by default.
    virtual std::optional<QString> missingRequirement() const { return std::nullopt; }

    /// Publishes or exports the listen; returns once the service has taken it. Every type
    /// supplies it. What only follows an accepted write belongs in `followUp`.
    virtual QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const = 0;
    /// Asked before a listen is written again after a write that may have reached the service
    /// without its answer coming back (a time-out, a connection lost mid-answer, the program
    /// ending during it). Throws like `write` when the service cannot be asked now. Answers
    /// `cannotTell` by default.
    virtual QCoro::Task<EarlierDelivery> findEarlierDelivery(TrackWithContext context, CancellationToken token = {}) const;
    /// What follows a successful write: finding the identifier the service gave the listen,
    /// storing the publication, starting an enrichment. Publishing runs it once the delivery is
    /// recorded, so a crash in here never sends the listen twice. Logs its own failures and does
    /// not throw; the token fires when publishing stops. Does nothing by default.
    virtual QCoro::Task<void> followUp(TrackWithContext context, CancellationToken token = {}) const;
    /// Announces the listen's track as playing now. Does nothing by default.
    virtual QCoro::Task<void> updateNowPlaying(TrackWithContext context, CancellationToken token = {}) const;
    /// Passes a like of the track on. Does nothing by default.
    virtual QCoro::Task<void> like(TrackWithContext context, CancellationToken token = {}) const;
    /// Withdraws a like of the track. Does nothing by default.
    virtual QCoro::Task<void> unlike(TrackWithContext context, CancellationToken token = {}) const;
    /// Removes the listen where the channel published or exported it ("delete"). Does nothing
    /// by default.
    virtual QCoro::Task<void> remove(TrackWithContext context, CancellationToken token = {}) const;
};

using ChannelPointer = std::shared_ptr<const OutputChannel>;

/// `write` and then `followUp`, for a delivery outside the outbox (the manual scrobble action).
/// The instance's outbox entry of the listen, when there is one, is then marked completed, and
/// the listen published (".trackPublished" posted) once none of its entries waits any more.
QCoro::Task<void> writeAndFollowUp(ChannelPointer channel, TrackWithContext context, CancellationToken token = {});

/// Implemented by channels that keep export files (the Files channel): the registry asks the
/// enabled ones to rewrite them.
class ExportFileRegenerating
{
public:
    virtual ~ExportFileRegenerating() = default;
    /// Rewrites the export files of every month that has listens; may fail.
    virtual QCoro::Task<void> regenerateAllMonthFiles() const = 0;
};

} // namespace tunestead
