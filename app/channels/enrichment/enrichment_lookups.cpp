/*
 * Sends a track to the client of the wanted channel type and reshapes the answer into an
 * `EnrichmentResult`. The clients sit in one constant set shared by copies of the object, and each
 * look-up takes its own share before it first waits. An empty result means the service had nothing
 * usable or could not be asked, while client errors travel on to the caller. ListenBrainz alone
 * keeps state between look-ups: a rejected token is marked, and the mark is checked before the
 * next request.
 */
#include "app/channels/enrichment/enrichment_lookups.h"

#include "app/channels/enrichment/catalog_match.h"
#include "app/channels/enrichment/enrichment_prompts.h"
#include "app/channels/listenbrainz/listen_brainz_hosts.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

namespace tunestead {

namespace {

// Divides as `double`, so 900 ms gives 0.9 and 1 ms gives 0.001 instead of 0. An unknown length
// stays unknown and does not become zero.
std::optional<double> seconds(std::optional<qint64> milliseconds)
{
    if (!milliseconds)
        return std::nullopt;
    return double(*milliseconds) / 1000.0;
}

// The result is filled by position: link, external ID, release year, album title, artwork, length
// in seconds. The same order holds for the other braced results in this file.
EnrichmentResult fromSpotify(const SpotifyTrackMatch &match)
{
    return { match.url, match.id, match.releaseYear, match.albumTitle, match.artworkURL, seconds(match.durationMs) };
}

bool isSameSong(const Track &track, const SpotifyTrackMatch &match)
{
    return CatalogMatch::matches(track.title, track.artist, match.name, match.artists);
}

} // namespace

EnrichmentLookups::Clients EnrichmentLookups::Clients::fromDependencies(DeezerLookup deezer)
{
    Clients clients;
    clients.lastFM = dependency<LastFMClient>();
    clients.listenBrainz = dependency<ListenBrainzClient>();
    clients.listenBrainzKeychain = dependency<ListenBrainzKeychainClient>();
    clients.rocksky = dependency<RockskyClient>();
    clients.spotify = dependency<SpotifyTrackSearch>();
    clients.deezer = std::move(deezer);
    // Strict parsing leaves the URL empty when the setting is malformed, instead of repairing it.
    // `lookUpListenBrainz` then finds no host in the page address and leaves the link out.
    clients.listenBrainzSite
        = QUrl(Settings::standard().value(ListenBrainzHosts::siteURL()).trimmed(), QUrl::StrictMode);
    clients.listenBrainzSignIn = dependency<ListenBrainzSignInStateKey>();
    const EnrichmentPrompts prompts = dependency<EnrichmentPrompts>();
    clients.notifyUser = prompts.postUserNotification;
    clients.showChannel = prompts.showChannel;
    return clients;
}

EnrichmentLookups::EnrichmentLookups(Clients clients)
    : m_clients(std::make_shared<const Clients>(std::move(clients)))
{
}

QString EnrichmentLookups::signInNoticeTitle()
{
    return QStringLiteral("ListenBrainz Sign-In Needed");
}

QString EnrichmentLookups::signInNoticeBody()
{
    return QStringLiteral(
        "ListenBrainz did not accept your token. Connect ListenBrainz again in the channel's settings.");
}

QCoro::Task<EnrichmentResult> EnrichmentLookups::queryService(
    ChannelType type, Track track, CancellationToken cancellation) const
{
    // Keeps the clients alive for the whole look-up, whatever happens to this object.
    const std::shared_ptr<const Clients> clients = m_clients;
    if (track.artist.isEmpty() || track.title.isEmpty())
        throw EnrichmentError::missingTrackData();

    switch (type) {
    case ChannelType::lastfm: {
        const TrackInfo info = co_await clients->lastFM.getTrackInfo(track.artist, track.title, track.id, cancellation);
        co_return EnrichmentResult { info.url, std::nullopt, std::nullopt, info.albumTitle, info.artworkURL,
            seconds(info.durationMs) };
    }
    case ChannelType::listenbrainz: {
        // Nothing has been awaited before this member call, so the object still exists, and the
        // callee starts by taking its own share of the clients.
        EnrichmentResult result = co_await lookUpListenBrainz(track, cancellation);
        co_return result;
    }
    case ChannelType::deezer: {
        if (!track.isrc)
            co_return EnrichmentResult {};
        const std::optional<DeezerTrackResult> found = co_await clients->deezer(*track.isrc, track.id, cancellation);
        if (!found)
            co_return EnrichmentResult {};
        // Deezer's numeric ID is stored as text, the form external IDs have here, and the year is
        // widened to 64 bits. The last field, the length, is left empty.
        co_return EnrichmentResult { found->url, QString::number(found->id),
            found->releaseYear ? std::optional<qint64>(*found->releaseYear) : std::nullopt, found->albumTitle,
            found->artworkURL, std::nullopt };
    }
    case ChannelType::rocksky: {
        const std::optional<RockskyTrackLookupResult> page
            = co_await clients->rocksky.lookupTrackURL(track.artist, track.title, track.firstHeardAt, cancellation);
        // A miss is an error here and not an empty result, so the caller can tell "not there yet"
        // from "nothing known".
        if (!page)
            throw EnrichmentError::trackNotFoundYet();
        co_return EnrichmentResult { page->url, std::nullopt, std::nullopt, page->albumTitle, page->artworkURL,
            std::nullopt };
    }
    case ChannelType::spotify: {
        // A hit that is another song is dropped: its Spotify ID is what a like saves to the
        // user's library.
        std::optional<SpotifyTrackMatch> match;
        if (track.isrc)
            match = co_await clients->spotify.searchByISRC(*track.isrc, track.id, cancellation);
        if (match && !isSameSong(track, *match))
            match.reset();
        // The text search runs when the track has no ISRC, when the ISRC is unknown, and when its
        // hit was another song. An exception from the ISRC search leaves before this point, so a
        // failing service is not asked twice.
        if (!match)
            match = co_await clients->spotify.searchByArtistTitle(track.artist, track.title, track.id, cancellation);
        if (!match || !isSameSong(track, *match))
            co_return EnrichmentResult {};
        co_return fromSpotify(*match);
    }
    // Listed without a `default`, so a compiler that checks switches can point out a newly added
    // type that is not handled.
    case ChannelType::lbCompatible:
    case ChannelType::appleMusic:
    case ChannelType::files:
    case ChannelType::shortcuts:
    case ChannelType::activitypub:
    case ChannelType::customRocksky:
    case ChannelType::bluesky:
    case ChannelType::maloja:
        break;
    }
    throw EnrichmentError::unsupportedChannel(type);
}

QCoro::Task<EnrichmentResult> EnrichmentLookups::lookUpListenBrainz(Track track, CancellationToken cancellation) const
{
    const std::shared_ptr<const Clients> clients = m_clients;
    // Read once: the same copy is checked, sent and marked. A token stored while the request runs
    // is therefore not blamed for the old one's rejection.
    const std::optional<QString> token = clients->listenBrainzKeychain.userToken();
    if (!token || token->isEmpty())
        co_return EnrichmentResult {};
    // A token the service already rejected is not sent again until the user connects anew.
    if (clients->listenBrainzSignIn && clients->listenBrainzSignIn->isRejected(*token))
        throw ListenBrainzError::invalidToken();

    std::optional<MetadataLookupResult> match;
    // C++ does not allow `co_await` inside a catch handler, so the handler only sets this flag and
    // the notice is awaited after it.
    bool rejected = false;
    try {
        match
            = co_await clients->listenBrainz.metadataLookup(track.artist, track.title, *token, track.id, cancellation);
    } catch (const ListenBrainzError &error) {
        if (error.kind() != ListenBrainzError::Kind::invalidToken)
            throw;
        rejected = true;
    }
    if (rejected) {
        // Several look-ups may be waiting with the same token; the return value picks the one that
        // tells the user. Marking before the notice is awaited stops look-ups that start
        // meanwhile. Without a sign-in state nobody is told.
        const bool first = clients->listenBrainzSignIn && clients->listenBrainzSignIn->markRejected(*token);
        if (first && clients->notifyUser) {
            const QString title = signInNoticeTitle();
            const QString body = signInNoticeBody();
            co_await clients->notifyUser(title, body);
            // The ListenBrainz page is where the user signs in again.
            if (clients->showChannel)
                clients->showChannel(ChannelInstanceID(rawValue(ChannelType::listenbrainz)));
        }
        throw ListenBrainzError::invalidToken();
    }
    if (!match)
        co_return EnrichmentResult {};

    EnrichmentResult result;
    result.externalID = match->recordingMBID;
    result.albumTitle = match->releaseName;
    QString site = clients->listenBrainzSite.toString(QUrl::FullyEncoded);
    while (site.endsWith(u'/'))
        site.chop(1);
    const QUrl page(
        site + QStringLiteral("/recording/") + QString::fromLatin1(QUrl::toPercentEncoding(match->recordingMBID)),
        QUrl::StrictMode);
    // With an empty site the text is just "/recording/…", a valid relative URL, so the host has to
    // be checked as well. The ID and album are returned even without a link.
    if (page.isValid() && !page.host().isEmpty())
        result.url = page;
    co_return result;
}

} // namespace tunestead
