/*
 * Adapts the channel registry and the publishing service to the two client structs the recognition
 * loop calls. The closures capture by value, and the asynchronous ones go through a small
 * coroutine that awaits the real method. Enabled channels are looked up anew at each call, not
 * when the client is made.
 */
#include "app/lifecycle/recognition_wiring.h"

#include "app/channels/publishing_service.h"

namespace tunestead {

namespace {

// A by-value parameter lives in the coroutine frame, so the pointer is held until the awaited call
// ends.
QCoro::Task<void> forwardNowPlaying(ChannelPointer channel, TrackWithContext context)
{
    co_await channel->updateNowPlaying(std::move(context));
}

QCoro::Task<void> forwardListen(std::shared_ptr<PublishingService> service, ListenEvent listen)
{
    co_await service->enqueue(std::move(listen));
}

} // namespace

RecognitionChannelRegistry RecognitionWiring::channels(ChannelRegistry registry)
{
    return { .enabledInstances = [registry] {
        QList<NowPlayingChannel> channels;
        for (const ChannelPointer &channel : registry.enabledInstances()) {
            channels.append({
                .channelType = channel->channelType(),
                .displayName = channel->displayName(),
                .isConfigured = [channel] { return channel->isConfigured(); },
                .updateNowPlaying
                = [channel](TrackWithContext context) { return forwardNowPlaying(channel, std::move(context)); },
            });
        }
        return channels;
    } };
}

RecognitionPublishing RecognitionWiring::publishing(std::shared_ptr<PublishingService> service)
{
    return { .enqueue = [service](ListenEvent listen) { return forwardListen(service, std::move(listen)); } };
}

} // namespace tunestead
