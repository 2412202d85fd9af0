#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/lastfm/lastfm_client.h"
#include "app/channels/web_service/enrichment_trigger.h"
#include "app/channels/web_service/instance_channel.h"
#include "app/persistence/services/channel_publication_persistence.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace tunestead {

/// The channel of the Last.fm instance ("lastfm"): scrobbles each listen, records the delivery,
/// and right after a scrobble asks enrichment to look the track up on Last.fm unless that is
/// pending, running or done. Likes become loves. The credential is the instance keychain's
/// "sessionKey", read afresh by every operation; without the build's API key and shared secret
/// the channel is not configured and a write says why.
class LastFMChannel : public InstanceChannel
{
public:
    struct Dependencies
    {
        LastFMClient client;
        ChannelPublicationPersistence publicationPersistence;
        EnrichmentTrigger enrichment;

        /// The clients of the container in force, with `publications`.
        static Dependencies resolve(ChannelPublicationPersistence publications);
    };

    LastFMChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
        std::optional<ChannelKeychain> keychain, Dependencies dependencies);

    /// "lastfm", "Last.fm", no configuration, its own keychain, the container's clients: what the
    /// manual scrobble writes through.
    static std::shared_ptr<const LastFMChannel> defaultChannel();

    ChannelType channelType() const override { return ChannelType::lastfm; }
    /// The build has an API key and shared secret, and "sessionKey" can be read (an empty text counts).
    bool isConfigured() const override;

    /// Scrobbles. Once Last.fm took the scrobble the write succeeds: storing the publication only
    /// logs its failure. Last.fm's verdict that the session is gone (error 9 or 4) clears the
    /// instance keychain before the error is passed on.
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Sends Now Playing; without a session key it does nothing.
    QCoro::Task<void> updateNowPlaying(TrackWithContext context, CancellationToken token = {}) const override;
    /// Loves the track; without a session key it logs a warning and does nothing.
    QCoro::Task<void> like(TrackWithContext context, CancellationToken token = {}) const override;
    /// Unloves the track; without a session key it logs a warning and does nothing.
    QCoro::Task<void> unlike(TrackWithContext context, CancellationToken token = {}) const override;

    /// Whether a scrobble is followed by an immediate Last.fm look-up: when the listen has no
    /// Last.fm enrichment, or only a failed one.
    static bool needsEnrichmentAfterScrobble(const TrackWithContext &context);
    /// The URL of the listen's Last.fm enrichment, whatever its status.
    static std::optional<QUrl> trackPage(const TrackWithContext &context);

    static QString sessionKeyEntry() { return QStringLiteral("sessionKey"); }

private:
    QCoro::Task<void> sendLove(TrackWithContext context, bool love, CancellationToken token) const;

    Dependencies m_dependencies;
};

} // namespace tunestead
