/*
 * Decides and renders automatic posts, and stores the record of a post once it has been made.
 * Rendering is all or nothing: a template with a placeholder the listen cannot fill gives a
 * failure and no text.
 */
#include "app/channels/web_service/social_post.h"

#include "app/channels/post_templates/post_template.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/persistence/database/track_with_context.h"

namespace tunestead {

namespace SocialPost {

bool isAutoPostEnabled(const TextMap &config)
{
    return config.value(autoPostEnabledKey()) == u"true";
}

AutoPostText renderAutoPost(const TextMap &config, const TrackWithContext &context)
{
    return renderAutoPost(config.value(autoTemplateKey()), context);
}

AutoPostText renderAutoPost(const QString &postTemplate, const TrackWithContext &context)
{
    const TemplateEditorPlaceholders placeholders = templatePlaceholders(context);
    const QStringList unresolved = unresolvedPlaceholders(postTemplate, placeholders);
    if (!unresolved.isEmpty())
        return { QString(), QStringLiteral("Missing placeholder data: ") + unresolved.join(QStringLiteral(", ")) };
    return { renderTemplate(postTemplate, placeholders), std::nullopt };
}

} // namespace SocialPost

QCoro::Task<void> PendingPublications::store(QUuid listenID, ChannelInstanceID instanceID,
    ChannelPublicationPersistence persistence, ChannelLogCategory category, std::shared_ptr<Clock> clock,
    CancellationToken token, SourceLocation location) const
{
    const auto posted = m_posted->constFind(listenID);
    if (posted == m_posted->constEnd())
        co_return;
    // Copied out first, because removing the entry invalidates the iterator.
    const std::optional<QString> externalID = *posted;
    // Removed before the first suspension, so a second call for the same listen finds nothing and
    // does not store it twice. The entry is not put back if storing fails; the retries work on the
    // copied ID.
    m_posted->remove(listenID);
    co_await ChannelDelivery::storePublicationRetrying(
        persistence, listenID, instanceID, externalID, category, clock, token, 3, location);
}

} // namespace tunestead
