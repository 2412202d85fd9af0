#pragma once

#include "app/persistence/database/channel_type.h"

#include <QString>

namespace tunestead {

/// The kind's own name, which heads its actions in a track's menu: the display name, except
/// "Files" for files. (The ListenBrainz-compatible kind's own name follows a setting; this is the
/// name it has without one.) Defined beside `displayName` in channel_type.cpp: one table holds
/// both.
QString defaultDisplayName(ChannelType type);

} // namespace tunestead
