/*
 * Builds the list of channel kinds, makes channels for stored instances and tells whether a type
 * is set up by default. The constructor fills the list once, one entry per type in the fixed
 * order, with a placeholder wherever nothing was installed; later lookups only search that list.
 * Channels are built from it with the shared keychain store, publication client and collaborators.
 * The set-up test does not use the list at all: it reads the keychain and settings directly.
 */
#include "app/channels/channel_factory.h"

#include "app/channels/legacy_channel_settings.h"
#include "app/channels/placeholder_channel.h"
#include "app/channels/spotify_credentials.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <initializer_list>

namespace tunestead {

ChannelFactory::ChannelFactory(QList<ChannelKindPointer> installedKinds, Sources sources)
    : m_sources(std::move(sources))
    , m_collaborators(std::make_unique<InstanceCollaborators>())
{
    for (ChannelType type : kindOrder()) {
        ChannelKindPointer chosen;
        // The loop runs to its end, so of two installed kinds with the same type the later one
        // wins; null entries are skipped. An installed kind whose type is not in the fixed order
        // is never chosen.
        for (const ChannelKindPointer &installed : installedKinds) {
            if (installed && installed->channelType() == type)
                chosen = installed;
        }
        if (!chosen)
            chosen = std::make_shared<PlaceholderChannelKind>(type, m_sources.settings);
        m_kinds.append(std::move(chosen));
    }
}

std::shared_ptr<ChannelFactory> ChannelFactory::live()
{
    return std::make_shared<ChannelFactory>(dependency<InstalledChannelKinds>(),
        Sources {
            dependency<ChannelKeychainStore>(), &Settings::standard(), dependency<ChannelPublicationPersistence>() });
}

const QList<ChannelType> &ChannelFactory::kindOrder()
{
    // A type left out of this list gets no kind, and makeChannel() relies on finding one, so a new
    // channel type needs a line here.
    static const QList<ChannelType> order {
        ChannelType::lastfm,
        ChannelType::listenbrainz,
        ChannelType::lbCompatible,
        ChannelType::appleMusic,
        ChannelType::spotify,
        ChannelType::deezer,
        ChannelType::files,
        ChannelType::shortcuts,
        ChannelType::activitypub,
        ChannelType::bluesky,
        ChannelType::maloja,
        ChannelType::rocksky,
        ChannelType::customRocksky,
    };
    return order;
}

ChannelKindPointer ChannelFactory::kind(ChannelType type) const
{
    for (const ChannelKindPointer &candidate : m_kinds) {
        if (candidate->channelType() == type)
            return candidate;
    }
    return {};
}

ChannelPointer ChannelFactory::makeChannel(const ChannelInstance &instance) const
{
    // The collaborators are lent by raw pointer and belong to the factory, while the keychain is
    // bound to this instance's ID.
    const ChannelBuildContext context { ChannelKeychain(instance.instanceID, m_sources.keychain),
        m_sources.publications, m_collaborators.get() };
    return kind(instance.channelType)->makeChannel(instance, context);
}

bool ChannelFactory::fallbackIsConfigured(ChannelType type) const
{
    // The type's raw value serves as the instance ID, which is how the default instance's entries
    // are addressed.
    const ChannelKeychain keychain(ChannelInstanceID(rawValue(type)), m_sources.keychain);
    // Entries are tested in order and the next is read only when the one before is present.
    const auto present = [&keychain](std::initializer_list<const char *> keys) {
        for (const char *key : keys) {
            if (!keychain.string(QString::fromLatin1(key)))
                return false;
        }
        return true;
    };
    const auto settingPresent = [this](const SettingKey<QString> &setting) {
        return m_sources.settings && isPresent(m_sources.settings->value(setting));
    };

    switch (type) {
    case ChannelType::lastfm:
        return present({ "sessionKey" });
    case ChannelType::listenbrainz:
    case ChannelType::rocksky:
        return present({ "userToken" });
    case ChannelType::lbCompatible:
        // The address is tested first, so without one the keychain is not read.
        return settingPresent(LegacyChannelSettings::lbCompatible1BaseURL()) && present({ "userToken" });
    case ChannelType::appleMusic:
    case ChannelType::deezer:
        return true;
    case ChannelType::files:
        return settingPresent(LegacyChannelSettings::filesExportFolderBookmark());
    case ChannelType::shortcuts:
        return settingPresent(LegacyChannelSettings::shortcutsManualWorkflow());
    case ChannelType::activitypub:
        return present({ "accessToken", "serverURL" });
    case ChannelType::customRocksky:
        return false;
    case ChannelType::bluesky:
        return present({ "accessToken", "handle" });
    case ChannelType::maloja:
        return present({ "apiKey" });
    case ChannelType::spotify:
        return SpotifyCredentials::areStored(keychain);
    }
    return false;
}

} // namespace tunestead
