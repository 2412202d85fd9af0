#include "app/channels/output_channel.h"

#include "app/channels/channel_track_action.h"

namespace tunestead {

namespace {
QCoro::Task<void> nothingToDo()
{
    co_return;
}

QCoro::Task<EarlierDelivery> cannotTell()
{
    co_return EarlierDelivery::cannotTell;
}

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

QCoro::Task<void> writeAndFollowUp(ChannelPointer channel, TrackWithContext context, CancellationToken token)
{
    QCoro::Task<void> writing = channel->write(context, token);
    co_await std::move(writing);
    QCoro::Task<void> following = channel->followUp(std::move(context), std::move(token));
    co_await std::move(following);
}

std::function<QCoro::Task<QString>(TrackWithContext)> ChannelTrackAction::fixedLabel(QString text)
{
    return [text = std::move(text)](TrackWithContext) { return fixed(text); };
}

} // namespace tunestead
