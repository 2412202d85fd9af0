#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/channel_kind.h"
#include "app/channels/custom_rocksky/custom_rocksky_client.h"
#include "app/channels/web_service/instance_channel.h"
#include "app/persistence/services/channel_publication_persistence.h"
#include "basics/error_tracking/error_tracking_client.h"
#include "kit/async/generators.h"

#include <memory>
#include <optional>

namespace tunestead {

class Settings;

/// The channel of one custom Rocksky instance: its listens and now-playing notices go to the
/// server of its own "baseURL" with the instance keychain's "userToken".
class CustomRockskyChannel : public InstanceChannel
{
public:
    struct Dependencies
    {
        CustomRockskyClient client;
        ChannelPublicationPersistence publicationPersistence;
        std::shared_ptr<ErrorTrackingClient> errorTracking;

        /// The client and error tracking of the container in force, with `publications`.
        static Dependencies resolve(ChannelPublicationPersistence publications);
    };

    CustomRockskyChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
        std::optional<ChannelKeychain> keychain, Dependencies dependencies);

    ChannelType channelType() const override { return ChannelType::customRocksky; }
    /// A "baseURL" that is not blank and a readable "userToken".
    bool isConfigured() const override;
    std::optional<QString> missingRequirement() const override;

    /// A failed submission is reported to error tracking with the channel type, the server's
    /// scheme and host, and the listen; the write is done once the submission is accepted.
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Stores the publication; a failure is logged and reported like a failed submission.
    QCoro::Task<void> followUp(TrackWithContext context, CancellationToken token = {}) const override;
    QCoro::Task<void> updateNowPlaying(TrackWithContext context, CancellationToken token = {}) const override;

private:
    void report(const std::exception_ptr &failure, const TrackWithContext &context) const;

    Dependencies m_dependencies;
};

/// The custom Rocksky channel type, which allows several instances. Install it with
/// `InstalledChannelKinds`.
class CustomRockskyChannelKind : public ChannelKind
{
public:
    /// `settings` (the publish delay) must outlive the kind.
    explicit CustomRockskyChannelKind(Settings *settings, DateGenerator date = DateGenerator::live());
    static ChannelKindPointer make();

    ChannelType channelType() const override { return ChannelType::customRocksky; }
    QString defaultDisplayName() const override { return QStringLiteral("Custom Rocksky instance"); }
    bool isTypeConfigured() const override { return false; }
    /// The manual scrobble, through the first enabled, configured instance that has not published
    /// the listen.
    QList<ChannelTrackAction> trackActions() const override;
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;

private:
    Settings *m_settings;
    DateGenerator m_date;
};

} // namespace tunestead
