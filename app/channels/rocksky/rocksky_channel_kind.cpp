/*
 * Describes Rocksky as a channel type to the rest of the app: whether it is set up, which actions
 * a track offers and how a channel is built from a stored instance. The link actions share one set
 * of rules, defined by the helpers below, that read the track's publications and its Rocksky
 * enrichment. The manual scrobble action instead runs the default channel through
 * writeAndFollowUp, the path that submits, records and enriches.
 */
#include "app/channels/rocksky/rocksky_channel_kind.h"

#include "app/channels/channel_factory.h"
#include "app/channels/rocksky/rocksky_channel.h"
#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/copy_link_action.h"
#include "app/channels/web_service/manual_scrobble_action.h"
#include "app/channels/web_service/open_link_action.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "app/channels/web_service/web_service_support.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

namespace tunestead {

namespace {

/// The page enrichment found for the track, when it is a web address.
std::optional<QUrl> trackPage(const TrackWithContext &context)
{
    // Stricter than hasEnrichmentURL, which is satisfied by any stored URL. With
    // "javascript:alert(1)" the link actions stay enabled, yet this returns nothing, so no page is
    // opened and no text copied.
    const auto enrichment = context.enrichments.constFind(ChannelType::rocksky);
    if (enrichment == context.enrichments.constEnd() || !enrichment->url || !isWebAddress(*enrichment->url))
        return std::nullopt;
    return enrichment->url;
}

// Decides whether the link actions are available; hasEnrichmentURL decides whether they are
// enabled. A published track without a page thus shows them disabled.
bool hasRockskyPublication(const TrackWithContext &context)
{
    return context.publication(ChannelType::rocksky).has_value();
}

bool hasEnrichmentURL(const TrackWithContext &context)
{
    const auto enrichment = context.enrichments.constFind(ChannelType::rocksky);
    return enrichment != context.enrichments.constEnd() && enrichment->url.has_value();
}

} // namespace

RockskyChannelKind::RockskyChannelKind(Settings *settings, DateGenerator date)
    : m_settings(settings)
    , m_date(std::move(date))
{
}

ChannelKindPointer RockskyChannelKind::make()
{
    return std::make_shared<RockskyChannelKind>(&Settings::standard());
}

bool RockskyChannelKind::isTypeConfigured() const
{
    // Reads the keychain directly, without building a channel and its client.
    return ChannelKeychain(ChannelInstanceID(QStringLiteral("rocksky")))
        .string(QStringLiteral("userToken"))
        .has_value();
}

QList<ChannelTrackAction> RockskyChannelKind::trackActions() const
{
    // Resolved when the list is built and handed to the actions, so a dependency replaced later
    // does not reach actions that already exist.
    const OpenURLClient opener = dependency<OpenURLClient>();
    const PasteboardClient pasteboard = dependency<PasteboardClient>();

    const ChannelTrackAction open = OpenLinkAction::make(
        QStringLiteral("Show track on Rocksky"), hasRockskyPublication, hasEnrichmentURL, trackPage, opener);

    const ChannelTrackAction copyLink = CopyLinkAction::make(
        QStringLiteral("Copy Rocksky track link"), hasRockskyPublication, hasEnrichmentURL, trackPage, pasteboard);

    // The closure below holds this shared pointer, which keeps the channel alive for as long as
    // the action or a copy of it exists.
    const ChannelPointer defaultInstance = RockskyChannel::defaultInstance();
    ChannelTrackAction scrobble = ManualScrobbleAction::make(
        ChannelType::rocksky,
        [defaultInstance](TrackWithContext context) { return writeAndFollowUp(defaultInstance, std::move(context)); },
        m_settings, m_date);

    // Callers may address the actions by position, as the tests do with 0 for open and 1 for copy,
    // so keep the order.
    return { open, copyLink, scrobble };
}

ChannelPointer RockskyChannelKind::makeChannel(
    const ChannelInstance &instance, const ChannelBuildContext &context) const
{
    // Uses the keychain and publication store of the build context, where defaultInstance() makes
    // its own keychain and takes the store from the container.
    return std::make_shared<const RockskyChannel>(instance.instanceID, instance.displayName, instance.config,
        context.keychain, RockskyChannel::Dependencies::resolve(context.publications));
}

} // namespace tunestead
