/*
 * Supplies the default answers of a channel's optional operations and the sequence for a delivery
 * made by hand. That sequence writes, records the delivery in the outbox and then runs the
 * channel's follow-up. A failed write ends it before anything is recorded, while a failure to
 * record is logged and the follow-up still runs.
 */
#include "app/channels/output_channel.h"

#include "app/channels/channel_track_action.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/recognition_persistence.h"
#include "kit/async/error_description.h"
#include "kit/deps/dependencies.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcManualDelivery, TUNESTEAD_BUNDLE_ID ".ManualDelivery")

/// A listen delivered by hand is delivered: the instance's outbox row (failed, say) says so, and
/// the listen is published once no row of it waits any more.
QCoro::Task<void> recordDeliveredByHand(const OutputChannel &channel, const TrackWithContext &context)
{
    // The entry comes from the context the caller fetched, not from a fresh read. Without an
    // entry, or with one already completed, nothing is marked, published or posted here.
    const std::optional<ChannelOutbox> entry = context.outboxEntry(channel.instanceID());
    if (!entry || entry->status == OutboxStatus::completed)
        co_return;
    const QUuid listenID = context.listen.id;
    // The service already has the listen at this point. An exception leaving here would look like
    // a failed delivery to the caller and would skip the follow-up.
    try {
        const OutboxPersistence outbox = dependency<OutboxPersistence>();
        QCoro::Task<void> marking = outbox.markCompleted(entry->id);
        co_await std::move(marking);
        // Asked after the marking, so this instance's row is seen as completed; a row still queued
        // would hold back the publication.
        QCoro::Task<bool> checking = outbox.allEntriesTerminal(listenID);
        const bool terminal = co_await std::move(checking);
        if (!terminal)
            co_return;
        // The listen is stored as published before the notification goes out, so an observer that
        // reads the store finds the new state.
        const RecognitionPersistence persistence = dependency<RecognitionPersistence>();
        QCoro::Task<void> publishing = persistence.markPublished(listenID);
        co_await std::move(publishing);
        NotificationCenter::defaultCenter().post(NotificationName::trackPublished(), QVariant::fromValue(listenID));
    } catch (const std::exception &error) {
        // The listen went; only its record lags, which the next look at the row shows.
        qCWarning(lcManualDelivery).noquote()
            << "the listen" << listenID.toString(QUuid::WithoutBraces) << "was delivered by hand to"
            << channel.displayName() << "but its outbox entry could not be marked:" << describe(error);
    }
}

QCoro::Task<void> nothingToDo()
{
    co_return;
}

QCoro::Task<EarlierDelivery> cannotTell()
{
    co_return EarlierDelivery::cannotTell;
}

// `text` is a by-value parameter, so the task owns its copy and does not depend on the lambda that
// called it.
QCoro::Task<QString> fixed(QString text)
{
    co_return text;
}
} // namespace

QCoro::Task<EarlierDelivery> OutputChannel::findEarlierDelivery(TrackWithContext, CancellationToken) const
{
    return cannotTell();
}

QCoro::Task<void> OutputChannel::followUp(TrackWithContext, CancellationToken) const
{
    return nothingToDo();
}

QCoro::Task<void> OutputChannel::updateNowPlaying(TrackWithContext, CancellationToken) const
{
    return nothingToDo();
}

QCoro::Task<void> OutputChannel::like(TrackWithContext, CancellationToken) const
{
    return nothingToDo();
}

QCoro::Task<void> OutputChannel::unlike(TrackWithContext, CancellationToken) const
{
    return nothingToDo();
}

QCoro::Task<void> OutputChannel::remove(TrackWithContext, CancellationToken) const
{
    return nothingToDo();
}

// The frame owns `channel` and `context` until the end, which keeps the references lent to
// `recordDeliveredByHand` valid. The write gets a copy of the context because both later steps
// need it; only the last step may move it away.
QCoro::Task<void> writeAndFollowUp(ChannelPointer channel, TrackWithContext context, CancellationToken token)
{
    QCoro::Task<void> writing = channel->write(context, token);
    co_await std::move(writing);
    QCoro::Task<void> recording = recordDeliveredByHand(*channel, context);
    co_await std::move(recording);
    QCoro::Task<void> following = channel->followUp(std::move(context), std::move(token));
    co_await std::move(following);
}

// The label ignores the listen it is given. The lambda keeps the text and copies it into a new
// task on each call, so it can be called repeatedly.
std::function<QCoro::Task<QString>(TrackWithContext)> ChannelTrackAction::fixedLabel(QString text)
{
    return [text = std::move(text)](TrackWithContext) { return fixed(text); };
}

} // namespace tunestead
