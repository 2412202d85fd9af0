#pragma once

#include "app/channels/channel_kind.h"

#include <QList>

namespace tunestead {

/// The channel types built into the program, made over the dependencies in force: the
/// composition root makes them once the keychain store and the clients they capture are provided.
QList<ChannelKindPointer> builtInChannelKinds();

} // namespace tunestead
