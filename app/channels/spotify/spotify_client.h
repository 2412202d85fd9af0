#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/spotify/spotify_api.h"

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// How the channel, the sign-in, the settings page and enrichment reach Spotify. The live
/// value forwards every operation to the process's one `SpotifyAPI` (hosts from the settings
/// "spotifyAPIBaseURL" and "spotifyAccountsBaseURL", waiting on `webServiceClock`), so its
/// application token and its pause after a rate limit are shared by all of them; results and
/// errors pass unchanged.
struct SpotifyClient
{
    using TrackResult = SpotifyAPI::TrackResult;

    std::function<QCoro::Task<std::optional<TrackResult>>(
        QString isrc, std::optional<QUuid> trackID, CancellationToken)>
        searchByISRC;
    std::function<QCoro::Task<std::optional<TrackResult>>(
        QString artist, QString title, std::optional<QUuid> trackID, CancellationToken)>
        searchByArtistTitle;
    std::function<QCoro::Task<void>(QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken)>
        saveToLibrary;
    std::function<QCoro::Task<void>(QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken)>
        removeFromLibrary;
    std::function<QCoro::Task<QList<SpotifyAPI::PlaylistSummary>>(QString token, CancellationToken)> getUserPlaylists;
    std::function<QCoro::Task<void>(
        QString playlistID, QString trackID, QString token, std::optional<QUuid> internalID, CancellationToken)>
        addToPlaylist;
    std::function<QCoro::Task<SpotifyAPI::TokenResponse>(
        QString code, QString codeVerifier, QString redirectURI, QString clientID, CancellationToken)>
        exchangeCode;
    std::function<QCoro::Task<SpotifyAPI::TokenResponse>(QString refreshToken, QString clientID, CancellationToken)>
        refreshToken;
    std::function<QCoro::Task<SpotifyAPI::UserProfile>(QString token, CancellationToken)> getCurrentUser;

    static constexpr const char *dependencyName = "spotifyClient";
    static SpotifyClient liveValue();
    /// No network and no failure: no search hits, writes do nothing, no playlists, placeholder
    /// tokens (expiring in 3600 s; the exchange with a refresh token, the refresh without) and
    /// a placeholder profile.
    static SpotifyClient testValue();

    /// The operations over `api`, which they keep alive.
    static SpotifyClient over(std::shared_ptr<SpotifyAPI> api);

    /// Reads "clientID" and then "clientSecret" from `keychain` at every call: the pair when
    /// both are readable and not empty, none otherwise.
    static SpotifyAPI::CredentialProvider credentialProvider(ChannelKeychain keychain);
};

} // namespace tunestead
