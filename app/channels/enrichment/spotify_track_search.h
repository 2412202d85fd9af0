#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include "kit/async/cancellation.h"

#include <functional>
#include <optional>

namespace tunestead {

struct SpotifyClient;

/// One Spotify catalogue track as the enrichment look-up reads it.
struct SpotifyTrackMatch
{
    QString id;
    QUrl url;
    std::optional<QString> albumTitle;
    std::optional<qint64> releaseYear;
    std::optional<QUrl> artworkURL;
    std::optional<qint64> durationMs;
    /// The hit's own title and artists, kept only to tell whether it is the track looked up.
    QString name;
    QStringList artists;

    bool operator==(const SpotifyTrackMatch &) const = default;
};

/// The two catalogue searches of the Spotify client that enrichment makes (dependency
/// `spotifyTrackSearch`).
struct SpotifyTrackSearch
{
    std::function<QCoro::Task<std::optional<SpotifyTrackMatch>>(
        QString isrc, std::optional<QUuid> trackID, CancellationToken cancellation)>
        searchByISRC;
    std::function<QCoro::Task<std::optional<SpotifyTrackMatch>>(
        QString artist, QString title, std::optional<QUuid> trackID, CancellationToken cancellation)>
        searchByArtistTitle;

    static constexpr const char *dependencyName = "spotifyTrackSearch";
    /// The searches of the container's `spotifyClient`.
    static SpotifyTrackSearch liveValue();
    /// Both searches throw `EnrichmentError::unsupportedChannel(spotify)`.
    static SpotifyTrackSearch testValue();
    /// The searches of `client`, their hits as matches.
    static SpotifyTrackSearch over(SpotifyClient client);
    /// Both searches throw `EnrichmentError::unsupportedChannel(spotify)`.
    static SpotifyTrackSearch unsupported();
};

} // namespace tunestead
