#pragma once

#include "app/channels/activitypub/activity_pub_client.h"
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

/// The channel of a Mastodon-compatible instance ("activitypub"): when automatic posting is on,
/// each listen becomes a status rendered from the instance's "autoTemplate", with the
/// "visibility" of its configuration, on the account in the instance keychain ("accessToken",
/// "serverURL"). The status carries an idempotency key made of the listen and the instance, so a
/// delivery sent again (retried, or resumed after a crash) never makes a second status. Once the
/// status exists the delivery is done; the publication with the status's identifier is stored
/// afterwards, and a failed store is tried again locally.
class ActivityPubChannel : public InstanceChannel
{
public:
    using Dependencies = SocialChannelDependencies<ActivityPubClient>;

    ActivityPubChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
        std::optional<ChannelKeychain> keychain, Dependencies dependencies);

    ChannelType channelType() const override { return ChannelType::activitypub; }
    /// The keychain yields both "accessToken" and "serverURL" (empty texts count).
    bool isConfigured() const override;

    /// Posts the listen when "autoPostEnabled" is "true"; does nothing (and succeeds) otherwise.
    /// Fails with `notAuthenticated` without credentials and with `postFailed` naming the
    /// placeholders the listen cannot fill.
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Stores the publication of the status the write made; failures are logged, never thrown.
    QCoro::Task<void> followUp(TrackWithContext context, CancellationToken token = {}) const override;

    /// The "Idempotency-Key" of a listen's status on an instance: a name-based UUID of both.
    static QString idempotencyKey(const QUuid &listenID, const ChannelInstanceID &instanceID);

    static QString autoPostEnabledKey() { return SocialPost::autoPostEnabledKey(); }
    static QString autoTemplateKey() { return SocialPost::autoTemplateKey(); }
    static QString visibilityKey() { return QStringLiteral("visibility"); }

private:
    Dependencies m_dependencies;
    /// Status identifiers of the listens written but not followed up yet.
    PendingPublications m_postedStatuses;
};

/// The Mastodon-compatible channel type: one instance, "activitypub". Install it with
/// `InstalledChannelKinds`.
class ActivityPubChannelKind : public ChannelKind
{
public:
    static ChannelKindPointer make();

    ChannelType channelType() const override { return ChannelType::activitypub; }
    QString defaultDisplayName() const override { return QStringLiteral("Mastodon / ActivityPub"); }
    /// The "activitypub" keychain yields both "accessToken" and "serverURL".
    bool isTypeConfigured() const override;
    /// "post", which opens the post dialog, while an account is signed in.
    QList<ChannelTrackAction> trackActions() const override;
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;
};

} // namespace tunestead
