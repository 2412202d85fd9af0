#include "app/channels/placeholder_channel.h"

#include "app/channels/channel_error.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/persistence/database/channel_instance.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/settings/settings.h"

namespace tunestead {

namespace {

QCoro::Task<void> notAvailable(ChannelType type)
{
    throw ChannelError(QStringLiteral("This channel type is not available in this version"),
        QStringLiteral("No channel of type ") + rawValue(type) + QStringLiteral(" in this build"), true);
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
    switch (type) {
    case ChannelType::lastfm:
        return QStringLiteral("Last.fm");
    case ChannelType::listenbrainz:
        return QStringLiteral("ListenBrainz");
    case ChannelType::lbCompatible: {
        const QString name = settings ? settings->value(LegacyChannelSettings::lbCompatible1DisplayName()) : QString();
        return isPresent(name) ? name : QStringLiteral("ListenBrainz-compatible");
    }
    case ChannelType::appleMusic:
        return QStringLiteral("Apple Music");
    case ChannelType::deezer:
        return QStringLiteral("Deezer");
    case ChannelType::files:
        return QStringLiteral("Files");
    case ChannelType::shortcuts:
        return QStringLiteral("Shortcuts");
    case ChannelType::activitypub:
        return QStringLiteral("Mastodon / ActivityPub");
    case ChannelType::rocksky:
        return QStringLiteral("Rocksky");
    case ChannelType::customRocksky:
        return QStringLiteral("Custom Rocksky instance");
    case ChannelType::bluesky:
        return QStringLiteral("Bluesky");
    case ChannelType::maloja:
        return QStringLiteral("Maloja");
    case ChannelType::spotify:
        return QStringLiteral("Spotify");
    }
    return rawValue(type);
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
    return notAvailable(m_type);
}

} // namespace tunestead
