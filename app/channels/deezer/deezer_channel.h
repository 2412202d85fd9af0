#pragma once

#include "app/channels/channel_kind.h"

#include <QUrl>

#include <optional>

namespace tunestead {

/// The Deezer channel type: its track actions open the track's Deezer page (the link of its
/// "deezer" enrichment, whatever the enrichment's state) and copy its link. Install it with
/// `InstalledChannelKinds`.
namespace DeezerChannel {

/// The link of the track's Deezer enrichment, if it has one.
std::optional<QUrl> link(const TrackWithContext &context);
/// "Deezer", with "Show track in Deezer" and "Copy Deezer track link".
ChannelKindPointer makeKind();

} // namespace DeezerChannel

} // namespace tunestead
