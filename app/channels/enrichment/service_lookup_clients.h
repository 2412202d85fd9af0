#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include "kit/async/cancellation.h"

#include <functional>
#include <optional>

namespace tunestead {

/// One Spotify catalogue track as the enrichment look-up reads it.
struct SpotifyTrackMatch
{
    QString id;
    QUrl url;
    std::optional<QString> albumTitle;
    std::optional<qint64> releaseYear;
    std::optional<QUrl> artworkURL;
    std::optional<qint64> durationMs;

    bool operator==(const SpotifyTrackMatch &) const = default;
};

/// The two catalogue searches of the Spotify client that enrichment makes (dependency
/// `spotifyTrackSearch`). The Spotify channel and its client are not part of the application
/// yet, so both values refuse the look-up with `unsupportedChannel` until they are.
struct SpotifyTrackSearch
{
    std::function<QCoro::Task<std::optional<SpotifyTrackMatch>>(QString isrc, std::optional<QUuid> trackID,
        CancellationToken cancellation)>
        searchByISRC;
    std::function<QCoro::Task<std::optional<SpotifyTrackMatch>>(QString artist, QString title,
        std::optional<QUuid> trackID, CancellationToken cancellation)>
        searchByArtistTitle;

    static constexpr const char *dependencyName = "spotifyTrackSearch";
    static SpotifyTrackSearch liveValue();
    static SpotifyTrackSearch testValue();
    /// Both searches throw `EnrichmentError::unsupportedChannel(spotify)`.
    static SpotifyTrackSearch unsupported();
};

/// The page of a user's Rocksky scrobble, as the enrichment look-up reads it.
struct RockskyTrackPage
{
    QUrl url;
    std::optional<QString> albumTitle;
    std::optional<QUrl> artworkURL;

    bool operator==(const RockskyTrackPage &) const = default;
};

/// The Rocksky client's track look-up that enrichment makes (dependency `rockskyTrackLookup`):
/// the page of the user's recent scrobble of the track, none when there is none (also without
/// stored Rocksky credentials).
struct RockskyTrackLookup
{
    std::function<QCoro::Task<std::optional<RockskyTrackPage>>(QString artist, QString title, QDateTime listenedAt,
        CancellationToken cancellation)>
        lookupTrackURL;

    static constexpr const char *dependencyName = "rockskyTrackLookup";
    static RockskyTrackLookup liveValue();
    /// Reports "RockskyClient.lookupTrackURL" as unimplemented and fails.
    static RockskyTrackLookup testValue();
};

} // namespace tunestead
