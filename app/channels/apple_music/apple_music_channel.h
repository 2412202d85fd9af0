#pragma once

#include "app/channels/channel_kind.h"

#include <QUrl>

#include <optional>

namespace tunestead {

/// The Apple Music channel type: its track actions open the track's Apple Music page (the
/// `appleMusicURL` of the track record) and copy its link. Install it with
/// `InstalledChannelKinds`.
namespace AppleMusicChannel {

/// The track's Apple Music page, if the record has one.
std::optional<QUrl> link(const TrackWithContext &context);
/// "Apple Music", with "Show track in Apple Music" and "Copy Apple Music track link".
ChannelKindPointer makeKind();

} // namespace AppleMusicChannel

} // namespace tunestead
