#pragma once

#include "app/channels/channel_registry.h"
#include "app/music_recognition/recognition_channel_registry.h"
#include "app/music_recognition/recognition_publishing.h"

#include <memory>

namespace tunestead {

class PublishingService;

/// How the recognition loop reaches the channel framework: the narrow clients it declares, over
/// the real registry and publishing service.
namespace RecognitionWiring {

/// The enabled instances' channels, in the registry's order, for now-playing announcements.
RecognitionChannelRegistry channels(ChannelRegistry registry);
/// Hands each saved listen to `service`, which creates its outbox entries.
RecognitionPublishing publishing(std::shared_ptr<PublishingService> service);

} // namespace RecognitionWiring

} // namespace tunestead
