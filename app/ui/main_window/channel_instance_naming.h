#pragma once

#include "app/persistence/database/channel_instance.h"

#include <QList>
#include <QString>

#include <optional>

namespace tunestead {

class Settings;

/// How the Channels tab names new instances, picks the selection after a deletion, and keeps
/// the user defaults that older readers still use (`enabledChannels` and the per-type keys of
/// the versions before channel instances) in step with the instances. Main thread; nothing here
/// fails.
namespace ChannelInstanceNaming {

/// Spaces and tabs off both ends; line breaks stay.
QString trimmedBlanks(const QString &text);

/// The type's display name, or the first of "<name> 2", "<name> 3", ... that no instance of any
/// type uses (compared trimmed and lower-cased).
QString uniqueDisplayName(ChannelType type, const QList<ChannelInstance> &instances);

/// The instance after the deleted one, else the one before it, else none.
std::optional<ChannelInstanceID> nextSelectionAfterDelete(
    const ChannelInstanceID &deleted, const QList<ChannelInstance> &instances);

/// Appends the identifier to `enabledChannels` unless present, or removes every copy of it.
void updateEnabledChannels(Settings &settings, const ChannelInstanceID &instanceID, bool enabled);

/// Copies one configuration change into the type's legacy key, when it has one.
void mirrorConfigToAppStorage(Settings &settings, ChannelType type, const QString &key, const QString &value);

/// Copies a new ListenBrainz-compatible display name into "lbCompatible1DisplayName".
void mirrorDisplayNameToAppStorage(Settings &settings, ChannelType type, const QString &name);

} // namespace ChannelInstanceNaming

} // namespace tunestead
