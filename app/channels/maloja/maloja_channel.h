#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/channel_kind.h"
#include "app/channels/maloja/maloja_client.h"
#include "app/channels/web_service/instance_channel.h"
#include "app/persistence/services/channel_publication_persistence.h"

#include <optional>

namespace tunestead {

/// The channel of the Maloja instance ("maloja"): each listen becomes one scrobble on the
/// server named by the configuration's "baseURL", with the instance keychain's "apiKey".
class MalojaChannel : public InstanceChannel
{
public:
    struct Dependencies
    {
        ChannelPublicationPersistence publicationPersistence;
        MalojaClient client;

        /// The client of the container in force, with `publications`.
        static Dependencies resolve(ChannelPublicationPersistence publications);
    };

    MalojaChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
        std::optional<ChannelKeychain> keychain, Dependencies dependencies);

    ChannelType channelType() const override { return ChannelType::maloja; }
    /// A "baseURL" that is not blank and a readable "apiKey".
    bool isConfigured() const override;
    /// No address, or a key the keychain answered it does not hold.
    std::optional<QString> missingRequirement() const override;

    /// Scrobbles; done once the server accepted it.
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Stores the publication; a failure is only logged.
    QCoro::Task<void> followUp(TrackWithContext context, CancellationToken token = {}) const override;

    /// The scrobble of a listen: one artist, the title, the album (the track's, else Last.fm's),
    /// the length and the recognition time cut to whole seconds.
    static MalojaScrobblePayload payloadFor(const TrackWithContext &context);

private:
    Dependencies m_dependencies;
};

/// The Maloja channel type: one instance, "maloja", no track actions. Install it with
/// `InstalledChannelKinds`.
class MalojaChannelKind : public ChannelKind
{
public:
    static ChannelKindPointer make();

    ChannelType channelType() const override { return ChannelType::maloja; }
    QString defaultDisplayName() const override { return QStringLiteral("Maloja"); }
    /// The "maloja" keychain holds a readable "apiKey"; the address is not looked at.
    bool isTypeConfigured() const override;
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;
};

} // namespace tunestead
