/*
 * Describes the Apple Music channel as plain data, its texts plus a pointer to a lookup function,
 * and hands that to the shared link channel kind, which builds the track actions from it.
 */
#include "app/channels/apple_music/apple_music_channel.h"

#include "app/channels/web_service/link_channel.h"

namespace tunestead {

namespace AppleMusicChannel {

std::optional<QUrl> link(const TrackWithContext &context)
{
    return context.track.appleMusicURL;
}

ChannelKindPointer makeKind()
{
    return std::make_shared<const LinkChannelKind>(LinkChannelTraits {
        .type = ChannelType::appleMusic,
        .name = QStringLiteral("Apple Music"),
        .openLabel = QStringLiteral("Show track in Apple Music"),
        .copyLabel = QStringLiteral("Copy Apple Music track link"),
        .link = &link,
    });
}

} // namespace AppleMusicChannel

} // namespace tunestead
