#pragma once

#include "app/channels/output_channel.h"
#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/persistence/services/channel_publication_persistence.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/source_location.h"

#include <QHash>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

struct TrackWithContext;

/// What the social channels (Mastodon-compatible and Bluesky) share when they post a listen on
/// their own: the options of automatic posting and the rendering of the instance's template.
namespace SocialPost {

inline QString autoPostEnabledKey() { return QStringLiteral("autoPostEnabled"); }
inline QString autoTemplateKey() { return QStringLiteral("autoTemplate"); }

/// Automatic posting is on only when "autoPostEnabled" is exactly "true".
bool isAutoPostEnabled(const TextMap &config);

/// The "autoTemplate" rendered for a listen, or why it cannot be: "Missing placeholder data: "
/// and the placeholders the listen cannot fill, in template order.
struct AutoPostText
{
    QString text;
    std::optional<QString> failure;
};
AutoPostText renderAutoPost(const TextMap &config, const TrackWithContext &context);
/// The same for a template given.
AutoPostText renderAutoPost(const QString &postTemplate, const TrackWithContext &context);

} // namespace SocialPost

/// What a social channel is built with: its service client from the container, the publication
/// store, and the clock the retries of a failed store wait on.
template<typename Client>
struct SocialChannelDependencies
{
    Client client;
    ChannelPublicationPersistence publicationPersistence;
    std::shared_ptr<Clock> clock;

    /// The clients of the container in force, with `publications`.
    static SocialChannelDependencies resolve(ChannelPublicationPersistence publications)
    {
        return { dependency<Client>(), std::move(publications), dependency<WebServiceClock>() };
    }
};

/// The posts a social channel's write made, kept until its follow-up stores their publications
/// (GUI thread only). Copies share them, as the channel values the registry hands out do.
class PendingPublications
{
public:
    void remember(const QUuid &listenID, const QString &externalID) const { m_posted->insert(listenID, externalID); }

    /// Stores the publication of the listen's post, if its write made one: a failed store is
    /// tried again locally (never by posting again), and failures are logged, never thrown.
    QCoro::Task<void> store(QUuid listenID, ChannelInstanceID instanceID, ChannelPublicationPersistence persistence,
        ChannelLogCategory category, std::shared_ptr<Clock> clock, CancellationToken token,
        SourceLocation location = SourceLocation::current()) const;

private:
    std::shared_ptr<QHash<QUuid, QString>> m_posted = std::make_shared<QHash<QUuid, QString>>();
};

} // namespace tunestead
