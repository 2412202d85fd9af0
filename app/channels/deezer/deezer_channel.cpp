/*
 * Describes the Deezer channel to the shared link-channel code as fixed texts plus one look-up
 * function, which that code is given as a pointer.
 */
#include "app/channels/deezer/deezer_channel.h"

#include "app/channels/web_service/link_channel.h"

namespace tunestead {

namespace DeezerChannel {

std::optional<QUrl> link(const TrackWithContext &context)
{
    const auto found = context.enrichments.constFind(ChannelType::deezer);
    // A track without a Deezer entry ends here, because the end iterator must not be dereferenced.
    if (found == context.enrichments.constEnd())
        return std::nullopt;
    return found->url;
}

ChannelKindPointer makeKind()
{
    return std::make_shared<const LinkChannelKind>(LinkChannelTraits {
        .type = ChannelType::deezer,
        .name = QStringLiteral("Deezer"),
        .openLabel = QStringLiteral("Show track in Deezer"),
        .copyLabel = QStringLiteral("Copy Deezer track link"),
        .link = &link,
    });
}

} // namespace DeezerChannel

} // namespace tunestead
