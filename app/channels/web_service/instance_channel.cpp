/*
 * Moves the instance's identity, settings and optional keychain into the base of the concrete
 * channels; an absent keychain stays none.
 */
#include "app/channels/web_service/instance_channel.h"

namespace tunestead {

InstanceChannel::InstanceChannel(
    ChannelInstanceID instanceID, QString displayName, TextMap config, std::optional<ChannelKeychain> keychain)
    : m_instanceID(std::move(instanceID))
    , m_displayName(std::move(displayName))
    , m_config(std::move(config))
    , m_keychain(std::move(keychain))
{
}

} // namespace tunestead
