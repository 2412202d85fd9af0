/*
 * Stands behind channel types that can be listed but not written to. A kind copies an instance's
 * id, name and configuration into a new channel, and that channel answers a write with the
 * ChannelError thrown by notAvailable, which names the type.
 */
#include "app/channels/placeholder_channel.h"

#include "app/channels/channel_error.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/database/channel_type_names.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/settings/settings.h"

namespace tunestead {

namespace {

QCoro::Task<void> notAvailable(ChannelType type)
{
    throw ChannelError(QStringLiteral("This channel type is not available in this version"),
        QStringLiteral("No channel of type ") + rawValue(type) + QStringLiteral(" in this build"), true);
    // Never reached, but it makes the function a coroutine, so the error is kept in the task and
    // raised where the task is awaited. Without it the throw would leave the call itself.
    co_return;
}

} // namespace

PlaceholderChannelKind::PlaceholderChannelKind(ChannelType type, Settings *settings)
    : m_type(type)
    , m_settings(settings)
{
}

QString PlaceholderChannelKind::defaultDisplayName() const
{
    return defaultDisplayName(m_type, m_settings);
}

QString PlaceholderChannelKind::defaultDisplayName(ChannelType type, Settings *settings)
{
    // Without settings, or with a blank stored name, the type's own name below is used.
    if (type == ChannelType::lbCompatible && settings) {
        const QString name = settings->value(LegacyChannelSettings::lbCompatible1DisplayName());
        if (isPresent(name))
            return name;
    }
    // The namespace must be spelled out: inside the class the plain name finds only the two member
    // overloads, and neither takes a type alone.
    return tunestead::defaultDisplayName(type);
}

ChannelPointer PlaceholderChannelKind::makeChannel(const ChannelInstance &instance, const ChannelBuildContext &) const
{
    // Apple Music and Deezer keep no configuration, whatever the record holds.
    const bool keepsConfig = m_type != ChannelType::appleMusic && m_type != ChannelType::deezer;
    return std::make_shared<PlaceholderChannel>(
        instance.instanceID, m_type, instance.displayName, keepsConfig ? instance.config : TextMap());
}

PlaceholderChannel::PlaceholderChannel(
    ChannelInstanceID instanceID, ChannelType type, QString displayName, TextMap config)
    : m_instanceID(std::move(instanceID))
    , m_type(type)
    , m_displayName(std::move(displayName))
    , m_config(std::move(config))
{
}

QCoro::Task<void> PlaceholderChannel::write(TrackWithContext, CancellationToken) const
{
    // The context and the token are ignored, so a cancelled write ends in the same error.
    return notAvailable(m_type);
}

} // namespace tunestead
