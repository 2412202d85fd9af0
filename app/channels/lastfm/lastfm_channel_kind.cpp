/*
 * Describes the Last.fm channel type to the rest of the application: whether it can be used, which
 * actions a track offers and how a channel is built from a stored instance. The link actions
 * depend on LastFMChannel::trackPage, while the manual scrobble goes through the default channel.
 * Collaborators are looked up when trackActions or makeChannel is called, so the dependency scope
 * in force at that moment counts.
 */
#include "app/channels/lastfm/lastfm_channel_kind.h"

#include "app/channels/channel_factory.h"
#include "app/channels/lastfm/lastfm_channel.h"
#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/copy_link_action.h"
#include "app/channels/web_service/manual_scrobble_action.h"
#include "app/channels/web_service/open_link_action.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

namespace tunestead {

namespace {

// Enrichment status plays no part: a failed enrichment that still has a URL offers the link
// actions.
bool hasTrackPage(const TrackWithContext &context)
{
    return LastFMChannel::trackPage(context).has_value();
}

} // namespace

LastFMChannelKind::LastFMChannelKind(Settings *settings, LastFMClient client, DateGenerator date)
    : m_settings(settings)
    , m_client(std::move(client))
    , m_date(std::move(date))
{
}

ChannelKindPointer LastFMChannelKind::make()
{
    return std::make_shared<LastFMChannelKind>(&Settings::standard(), dependency<LastFMClient>());
}

bool LastFMChannelKind::isTypeConfigured() const
{
    // The client is checked first, so the keychain is not read when Last.fm cannot be reached
    // anyway.
    if (m_client.unavailableReason())
        return false;
    return ChannelKeychain(ChannelInstanceID(QStringLiteral("lastfm")))
        .string(LastFMChannel::sessionKeyEntry())
        .has_value();
}

QList<ChannelTrackAction> LastFMChannelKind::trackActions() const
{
    const OpenURLClient opener = dependency<OpenURLClient>();
    const PasteboardClient pasteboard = dependency<PasteboardClient>();

    const ChannelTrackAction open = OpenLinkAction::make(
        QStringLiteral("Show track on Last.fm"), hasTrackPage, [](const TrackWithContext &) { return true; },
        &LastFMChannel::trackPage, opener);

    const ChannelTrackAction copyLink = CopyLinkAction::make(
        QStringLiteral("Copy Last.fm track link"), hasTrackPage, [](const TrackWithContext &) { return true; },
        &LastFMChannel::trackPage, pasteboard);

    const ChannelPointer defaultChannel = LastFMChannel::defaultChannel();
    // The lambda holds a shared pointer to the channel, which keeps it alive for as long as the
    // action exists, even after this kind is gone.
    ChannelTrackAction scrobble = ManualScrobbleAction::make(
        ChannelType::lastfm,
        [defaultChannel](TrackWithContext context) { return writeAndFollowUp(defaultChannel, std::move(context)); },
        m_settings, m_date);

    return { open, copyLink, scrobble };
}

// The keychain and publication store come from the build context; the client and enrichment
// trigger come from the dependency scope.
ChannelPointer LastFMChannelKind::makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const
{
    return std::make_shared<const LastFMChannel>(instance.instanceID, instance.displayName, instance.config,
        context.keychain, LastFMChannel::Dependencies::resolve(context.publications));
}

} // namespace tunestead
