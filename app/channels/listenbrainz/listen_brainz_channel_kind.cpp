/*
 * Describes ListenBrainz to the rest of the program: it tells whether a token is stored, builds
 * the channel for an instance, and puts together the open, copy and scrobble actions of a track.
 * The actions capture the site address and the clients by value when they are built, so a changed
 * site address shows in actions built afterwards. Opening and copying both ask the context for the
 * recording page; opening falls back to a search when there is none, while copying is not offered
 * then.
 */
#include "app/channels/listenbrainz/listen_brainz_channel_kind.h"

#include "app/channels/channel_factory.h"
#include "app/channels/listenbrainz/listen_brainz_channel.h"
#include "app/channels/listenbrainz/listen_brainz_hosts.h"
#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/copy_link_action.h"
#include "app/channels/web_service/manual_scrobble_action.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "app/channels/web_service/web_service_support.h"
#include "app/dependencies/open_url_client.h"
#include "kit/async/ready_task.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

namespace tunestead {

namespace {

// Takes both arguments by value, so they live in the coroutine's frame and stay valid after the
// calling lambda has returned.
QCoro::Task<QString> openLabel(TrackWithContext context, QUrl site)
{
    co_return context.listenBrainzRecordingURL(site) ? QStringLiteral("Show track on ListenBrainz")
                                                     : QStringLiteral("Find track on ListenBrainz");
}

// Works without settings too: a null pointer gives the key's default address.
QUrl siteOf(Settings *settings)
{
    const QString text
        = settings ? settings->value(ListenBrainzHosts::siteURL()) : ListenBrainzHosts::siteURL().defaultValue;
    return QUrl(text.trimmed());
}

} // namespace

ListenBrainzChannelKind::ListenBrainzChannelKind(Settings *settings, DateGenerator date)
    : m_settings(settings)
    , m_date(std::move(date))
{
}

ChannelKindPointer ListenBrainzChannelKind::make()
{
    return std::make_shared<ListenBrainzChannelKind>(&Settings::standard());
}

bool ListenBrainzChannelKind::isTypeConfigured() const
{
    // Asks for the token alone; the user name is not looked at here.
    return ChannelKeychain(ChannelInstanceID(QStringLiteral("listenbrainz")))
        .string(QStringLiteral("userToken"))
        .has_value();
}

QUrl ListenBrainzChannelKind::searchPage(const QUrl &site, const QString &artist, const QString &title)
{
    // Artist A & B with title T+1 searches for A & B "T+1"; the quotes hold the title together as
    // a phrase.
    return serviceURL(site.toString(), QStringLiteral("/search/"),
        { { QStringLiteral("search_term"), artist + QStringLiteral(" \"") + title + QLatin1Char('"') },
            { QStringLiteral("search_type"), QStringLiteral("track") } });
}

QList<ChannelTrackAction> ListenBrainzChannelKind::trackActions() const
{
    const QUrl site = siteOf(m_settings);
    const OpenURLClient opener = dependency<OpenURLClient>();
    const PasteboardClient pasteboard = dependency<PasteboardClient>();

    ChannelTrackAction open;
    open.id = QStringLiteral("open");
    open.label = [site](TrackWithContext context) { return openLabel(std::move(context), site); };
    open.isAvailable = [](const TrackWithContext &) { return true; };
    open.isEnabled = [](const TrackWithContext &) { return true; };
    open.perform = [site, opener](TrackWithContext context) {
        // After this step the page is set in either case, which the dereference below relies on.
        std::optional<QUrl> page = context.listenBrainzRecordingURL(site);
        if (!page)
            page = searchPage(site, context.track.artist, context.track.title);
        // The site address comes from the settings and may have any scheme; for a file or
        // javascript address nothing opens, yet the action still completes.
        if (isWebAddress(*page))
            opener.open(*page);
        return readyTask();
    };

    const ChannelTrackAction copyLink = CopyLinkAction::make(
        QStringLiteral("Copy ListenBrainz track link"),
        [site](const TrackWithContext &context) { return context.listenBrainzRecordingURL(site).has_value(); },
        [](const TrackWithContext &) { return true; },
        [site](const TrackWithContext &context) { return context.listenBrainzRecordingURL(site); }, pasteboard);

    // The scrobble lambda shares ownership of this channel, so it lives as long as the action
    // does.
    const ChannelPointer defaultInstance = ListenBrainzChannel::defaultInstance();
    ChannelTrackAction scrobble = ManualScrobbleAction::make(
        ChannelType::listenbrainz,
        [defaultInstance](TrackWithContext context) { return writeThrough(defaultInstance, std::move(context)); },
        m_settings, m_date);

    return { open, copyLink, scrobble };
}

ChannelPointer ListenBrainzChannelKind::makeChannel(
    const ChannelInstance &instance, const ChannelBuildContext &context) const
{
    return std::make_shared<const ListenBrainzChannel>(instance.instanceID, instance.displayName, instance.config,
        context.keychain, ListenBrainzChannel::Dependencies::resolve(context.publications));
}

} // namespace tunestead
