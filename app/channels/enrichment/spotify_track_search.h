#pragma once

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

} // namespace tunestead
