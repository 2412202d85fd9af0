#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/output_channel.h"

#include <QString>

#include <optional>

namespace tunestead {

/// What each channel of the scrobbling types is built from: the instance it serves, that
/// instance's display name, configuration and keychain (the channel factory fills them from the
/// stored instance). The channel adds its collaborators and the operations.
class InstanceChannel : public OutputChannel
{
public:
    ChannelInstanceID instanceID() const override { return m_instanceID; }
    QString displayName() const override { return m_displayName; }
    TextMap config() const override { return m_config; }
    const std::optional<ChannelKeychain> &keychain() const { return m_keychain; }

protected:
    InstanceChannel(
        ChannelInstanceID instanceID, QString displayName, TextMap config, std::optional<ChannelKeychain> keychain);

    ChannelInstanceID m_instanceID;
    QString m_displayName;
    TextMap m_config;
    std::optional<ChannelKeychain> m_keychain;
};

} // namespace tunestead
