#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/channel_kind.h"
#include "app/channels/lb_compatible/lb_compatible1_client.h"
#include "app/channels/web_service/instance_channel.h"
#include "app/persistence/services/channel_publication_persistence.h"
#include "basics/error_tracking/error_tracking_client.h"
#include "kit/async/generators.h"

#include <memory>
#include <optional>

namespace tunestead {

class Settings;

/// The channel of one ListenBrainz-compatible instance: its listens and now-playing notices go
/// to the server of its own "baseURL" with the instance keychain's "userToken".
class LBCompatible1Channel : public InstanceChannel
{
public:
    struct Dependencies
    {
        LBCompatible1Client client;
        ChannelPublicationPersistence publicationPersistence;
        std::shared_ptr<ErrorTrackingClient> errorTracking;

        /// The client and error tracking of the container in force, with `publications`.
        static Dependencies resolve(ChannelPublicationPersistence publications);
    };

    LBCompatible1Channel(ChannelInstanceID instanceID, QString displayName, TextMap config,
        std::optional<ChannelKeychain> keychain, Dependencies dependencies);

    ChannelType channelType() const override { return ChannelType::lbCompatible; }
    /// A "baseURL" that is not blank and a readable "userToken".
    bool isConfigured() const override;
    std::optional<QString> missingRequirement() const override;

    /// A failed submission is reported to error tracking with the channel type, the server's
    /// scheme and host, and the listen; the write is done once the submission is accepted.
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Looks for the listen among the user's listens on the server (the token's user name
    /// first); a server that does not serve them cannot tell.
    QCoro::Task<EarlierDelivery> findEarlierDelivery(TrackWithContext context, CancellationToken token = {}) const override;
    /// Stores the publication; a failure is logged and reported like a failed submission.
    QCoro::Task<void> followUp(TrackWithContext context, CancellationToken token = {}) const override;
    QCoro::Task<void> updateNowPlaying(TrackWithContext context, CancellationToken token = {}) const override;

private:
    void report(const std::exception_ptr &failure, const TrackWithContext &context) const;

    Dependencies m_dependencies;
};

/// The ListenBrainz-compatible channel type, which allows several instances. Install it with
/// `InstalledChannelKinds`.
class LBCompatible1ChannelKind : public ChannelKind
{
public:
    /// `settings` (the legacy single-server settings and the publish delay) must outlive the kind.
    explicit LBCompatible1ChannelKind(Settings *settings, DateGenerator date = DateGenerator::live());
    static ChannelKindPointer make();

    ChannelType channelType() const override { return ChannelType::lbCompatible; }
    /// The stored display name when it is not blank, exactly as stored; else "ListenBrainz-compatible".
    QString defaultDisplayName() const override;
    /// The stored base URL is not blank and the "lbCompatible" keychain has a readable "userToken".
    bool isTypeConfigured() const override;
    /// The manual scrobble, through the first enabled, configured instance that has not published
    /// the listen.
    QList<ChannelTrackAction> trackActions() const override;
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;

private:
    Settings *m_settings;
    DateGenerator m_date;
};

} // namespace tunestead
