#pragma once

#include "app/channels/deezer/deezer_track_response.h"
#include "app/channels/enrichment/enrichment_types.h"
#include "app/channels/enrichment/listen_brainz_sign_in_state.h"
#include "app/channels/enrichment/spotify_track_search.h"
#include "app/channels/lastfm/lastfm_client.h"
#include "app/channels/listenbrainz/listen_brainz_client.h"
#include "app/channels/rocksky/rocksky_client.h"
#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/track.h"
#include "kit/async/cancellation.h"

#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// The Deezer look-up by ISRC that enrichment calls (`DeezerAPI::lookupTrack`).
using DeezerLookup = std::function<QCoro::Task<std::optional<DeezerTrackResult>>(
    QString isrc, std::optional<QUuid> trackID, CancellationToken cancellation)>;

/// The one look-up of enrichment: for a channel type and a track, asks that type's service for
/// the track's link and metadata. Reads only; writes nothing and posts nothing, except that a
/// ListenBrainz token the service rejects marks the account as needing sign-in and tells the
/// user once (the credentials stay).
class EnrichmentLookups
{
public:
    struct Clients
    {
        LastFMClient lastFM;
        ListenBrainzClient listenBrainz;
        ListenBrainzKeychainClient listenBrainzKeychain;
        RockskyClient rocksky;
        SpotifyTrackSearch spotify;
        DeezerLookup deezer;
        /// The ListenBrainz web site, for recording links.
        QUrl listenBrainzSite;
        std::shared_ptr<ListenBrainzSignInState> listenBrainzSignIn;
        /// Shows a plain user notification.
        std::function<QCoro::Task<void>(QString title, QString body)> notifyUser;
        /// Opens the channel's settings page.
        std::function<void(ChannelInstanceID instanceID)> showChannel;

        /// The container's clients, sign-in state and enrichment prompts, the site of the
        /// standard settings, and `deezer`.
        static Clients fromDependencies(DeezerLookup deezer);
    };

    explicit EnrichmentLookups(Clients clients);

    /// The service's answer as an `EnrichmentResult`. Throws `missingTrackData` for a track
    /// without artist or title (whatever the type), `unsupportedChannel` for a type that cannot
    /// be looked up, `trackNotFoundYet` when Rocksky has no matching scrobble, and every client
    /// error unchanged.
    QCoro::Task<EnrichmentResult> queryService(ChannelType type, Track track, CancellationToken cancellation) const;

    /// The title and body of the notice of a rejected ListenBrainz token.
    static QString signInNoticeTitle();
    static QString signInNoticeBody();

private:
    QCoro::Task<EnrichmentResult> lookUpListenBrainz(Track track, CancellationToken cancellation) const;

    std::shared_ptr<const Clients> m_clients;
};

} // namespace tunestead
