#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/channel_kind.h"
#include "app/channels/instance_collaborators.h"
#include "app/channels/output_channel.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/services/channel_publication_persistence.h"

#include <QList>

#include <memory>

namespace tunestead {

class KeychainStore;
class Settings;

/// What the factory hands a channel type when it builds a channel.
struct ChannelBuildContext
{
    /// The keychain of the instance being built.
    ChannelKeychain keychain;
    /// The client through which channels record their publications.
    ChannelPublicationPersistence publications;
    /// Per-instance objects kept across rebuilds (token providers): `collaborators->obtain<T>(...)`.
    InstanceCollaborators *collaborators = nullptr;
};

/// The channel types built into the application, handed to the factory by the composition
/// root (each channel type's library supplies its `ChannelKind`). A type without an installed
/// kind is served by a placeholder whose channels are never configured.
struct InstalledChannelKinds
{
    using Value = QList<ChannelKindPointer>;
    static constexpr const char *dependencyName = "installedChannelKinds";
    static Value liveValue() { return {}; }
    static Value testValue() { return {}; }
};

/// Knows every channel type by name: the fixed list of channel kinds, the building of an
/// instance's channel, and the per-type test of whether a type is set up before any instance
/// is loaded.
class ChannelFactory
{
public:
    struct Sources
    {
        std::shared_ptr<KeychainStore> keychain;
        /// The application settings read by the configured checks; must outlive the factory.
        Settings *settings = nullptr;
        ChannelPublicationPersistence publications;
    };

    ChannelFactory(QList<ChannelKindPointer> installedKinds, Sources sources);

    /// Over the installed kinds, the keychain store, the standard settings and the publication
    /// client of the dependency container in force.
    static std::shared_ptr<ChannelFactory> live();

    /// The order of `availableChannels`: lastfm, listenbrainz, lbCompatible, appleMusic, spotify,
    /// deezer, files, shortcuts, activitypub, bluesky, maloja, rocksky, customRocksky.
    static const QList<ChannelType> &kindOrder();

    /// The 13 kinds in `kindOrder()`, the same list at every call.
    const QList<ChannelKindPointer> &availableChannels() const { return m_kinds; }
    ChannelKindPointer kind(ChannelType type) const;

    /// The channel of the instance's type, with the instance's keychain. Never fails.
    ChannelPointer makeChannel(const ChannelInstance &instance) const;

    /// Whether a type is set up, judged from its default instance's keychain and the settings.
    bool fallbackIsConfigured(ChannelType type) const;

    InstanceCollaborators &collaborators() const { return *m_collaborators; }
    const Sources &sources() const { return m_sources; }

private:
    QList<ChannelKindPointer> m_kinds;
    Sources m_sources;
    std::unique_ptr<InstanceCollaborators> m_collaborators;
};

} // namespace tunestead
