#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/rocksky/rocksky_client.h"
#include "app/channels/web_service/enrichment_trigger.h"
#include "app/channels/web_service/instance_channel.h"
#include "app/persistence/services/channel_publication_persistence.h"

#include <memory>
#include <optional>

namespace tunestead {

/// The channel of the Rocksky instance ("rocksky"). A write submits the listen, records the
/// publication and, when the account is known, has enrichment look the track's page up at once.
/// Credentials: the instance keychain's "userToken", "did" and "username".
class RockskyChannel : public InstanceChannel
{
public:
    struct Dependencies
    {
        RockskyClient client;
        ChannelPublicationPersistence publicationPersistence;
        EnrichmentTrigger enrichment;

        /// The client and the enrichment trigger of the container in force, with `publications`.
        static Dependencies resolve(ChannelPublicationPersistence publications);
    };

    RockskyChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
        std::optional<ChannelKeychain> keychain, Dependencies dependencies);

    /// "rocksky", "Rocksky", no configuration, its own keychain, the container's clients.
    static std::shared_ptr<const RockskyChannel> defaultInstance();

    ChannelType channelType() const override { return ChannelType::rocksky; }
    bool isConfigured() const override;
    /// A token the keychain answered it does not hold.
    std::optional<QString> missingRequirement() const override;

    /// Submits the listen; done once Rocksky accepted it.
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Stores the publication (a failure is only logged) and starts the track's Rocksky
    /// enrichment when it has none, in a task of its own that is not awaited.
    QCoro::Task<void> followUp(TrackWithContext context, CancellationToken token = {}) const override;
    QCoro::Task<void> updateNowPlaying(TrackWithContext context, CancellationToken token = {}) const override;

private:
    Dependencies m_dependencies;
};

} // namespace tunestead
