#pragma once

#include "app/channels/channel_track_action.h"
#include "app/persistence/database/channel_type.h"

#include <QList>
#include <QString>

#include <memory>

namespace tunestead {

class OutputChannel;
struct ChannelBuildContext;
struct ChannelInstance;

/// The type-level half of the channel contract: what a channel type answers without any
/// instance, and how it builds the channel of one instance. One object per type, shared by the
/// registry for the life of the process; every member may be called from any thread.
class ChannelKind
{
public:
    virtual ~ChannelKind() = default;

    /// A constant.
    virtual ChannelType channelType() const = 0;
    /// The type's own name: it heads the type's actions in a track's menu and names the type in
    /// the failure log of the global track actions. Not `displayName(ChannelType)`.
    virtual QString defaultDisplayName() const = 0;
    /// Whether the type's default instance (identifier = the type's raw value) has the
    /// credentials and settings it needs. Never fails: unreadable credentials answer false.
    virtual bool isTypeConfigured() const = 0;
    /// The actions offered in each track's menu, computed at each call.
    virtual QList<ChannelTrackAction> trackActions() const { return {}; }

    /// The channel of `instance`, built from its `instanceID`, `displayName` and `config` and
    /// the collaborators in `context` (clients come from the dependency container in force).
    /// Never fails and never suspends.
    virtual std::shared_ptr<const OutputChannel> makeChannel(
        const ChannelInstance &instance, const ChannelBuildContext &context) const = 0;
};

using ChannelKindPointer = std::shared_ptr<const ChannelKind>;

} // namespace tunestead
