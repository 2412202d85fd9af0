#pragma once

#include "app/channels/bluesky/bluesky_client.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/channel_kind.h"
#include "app/channels/web_service/instance_channel.h"
#include "app/channels/web_service/social_post.h"
#include "app/persistence/services/channel_publication_persistence.h"

#include <QHash>
#include <QUuid>

#include <memory>
#include <optional>

namespace tunestead {

/// The Bluesky channel ("bluesky"): when automatic posting is on, each listen becomes a post
/// rendered from the instance's "autoTemplate" (the default one while it is missing or empty). The
/// post's record key comes from the listen and the instance, so a delivery sent again writes the
/// same record, never a second post; a record already stored under that key is the delivery. An
/// expired session is renewed once (refresh token first, then the stored app password) and the post
/// tried once more. Once the post exists the delivery is done; the publication is stored afterwards.
class BlueskyChannel : public InstanceChannel
{
public:
    using Dependencies = SocialChannelDependencies<BlueskyClient>;

    BlueskyChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
        std::optional<ChannelKeychain> keychain, Dependencies dependencies);

    ChannelType channelType() const override { return ChannelType::bluesky; }
    /// The keychain yields both "accessToken" and "handle".
    bool isConfigured() const override;
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Stores the publication of the post the write made; failures are logged, never thrown.
    QCoro::Task<void> followUp(TrackWithContext context, CancellationToken token = {}) const override;

    static QString autoPostEnabledKey() { return SocialPost::autoPostEnabledKey(); }
    static QString autoTemplateKey() { return SocialPost::autoTemplateKey(); }

private:
    QCoro::Task<QString> recover(QString prefix, QString text, QString recordKey) const;

    Dependencies m_dependencies;
    /// Post URIs of the listens written but not followed up yet.
    PendingPublications m_posted;
};

/// The Bluesky channel type: one instance, "bluesky".
class BlueskyChannelKind : public ChannelKind
{
public:
    static ChannelKindPointer make();
    ChannelType channelType() const override { return ChannelType::bluesky; }
    QString defaultDisplayName() const override { return QStringLiteral("Bluesky"); }
    bool isTypeConfigured() const override;
    /// "post", which opens the post dialog, while an account is signed in.
    QList<ChannelTrackAction> trackActions() const override;
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;
};

} // namespace tunestead
