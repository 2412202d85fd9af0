#pragma once

#include "app/channels/channel_kind.h"
#include "app/channels/output_channel.h"

namespace tunestead {

class Settings;

/// Stands in for a channel type that this build does not carry yet. Its channels are never
/// configured, and a write fails as a passing failure, so the outbox keeps the listen for the
/// build that brings the type.
class PlaceholderChannelKind : public ChannelKind
{
public:
    /// `settings` (which must outlive the kind) names the ListenBrainz-compatible type.
    PlaceholderChannelKind(ChannelType type, Settings *settings);

    ChannelType channelType() const override { return m_type; }
    QString defaultDisplayName() const override;
    bool isTypeConfigured() const override { return false; }
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;

    /// The type's own name (`defaultDisplayName(ChannelType)`, channel_type_names.h); for the
    /// ListenBrainz-compatible type the setting "lbCompatible1DisplayName" when it is not blank.
    static QString defaultDisplayName(ChannelType type, Settings *settings);

private:
    ChannelType m_type;
    Settings *m_settings;
};

class PlaceholderChannel : public OutputChannel
{
public:
    PlaceholderChannel(ChannelInstanceID instanceID, ChannelType type, QString displayName, TextMap config);

    ChannelInstanceID instanceID() const override { return m_instanceID; }
    ChannelType channelType() const override { return m_type; }
    QString displayName() const override { return m_displayName; }
    bool isConfigured() const override { return false; }
    TextMap config() const override { return m_config; }
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;

private:
    ChannelInstanceID m_instanceID;
    ChannelType m_type;
    QString m_displayName;
    TextMap m_config;
};

} // namespace tunestead
