/*
 * Adapts the Spotify client's two track searches to what the enrichment look-up reads. over()
 * wraps a client in a pair of functions; calling one starts a coroutine that awaits the client's
 * search and turns its hit into a SpotifyTrackMatch, or into none when there was no hit.
 * unsupported() gives a pair of the same shape that fails instead, which is also what tests get by
 * default.
 */
#include "app/channels/enrichment/spotify_track_search.h"

#include "app/channels/enrichment/enrichment_types.h"
#include "app/channels/spotify/spotify_client.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

namespace {

QCoro::Task<std::optional<SpotifyTrackMatch>> refuseSpotify()
{
    // The co_return below is not reached, but it makes this function a coroutine, so the error is
    // raised when the task is awaited and not at the call.
    throw EnrichmentError::unsupportedChannel(ChannelType::spotify);
    co_return std::nullopt;
}

std::optional<SpotifyTrackMatch> matchOf(const std::optional<SpotifyAPI::TrackResult> &result)
{
    if (!result)
        return std::nullopt;
    // Filled by position, so the values must follow the member order of SpotifyTrackMatch.
    SpotifyTrackMatch match { result->id, result->url, result->albumTitle, result->releaseYear, result->artworkURL,
        result->durationMs, result->name, {} };
    // Repeats are kept: artist A with the list A, B gives A, A, B.
    if (!result->artist.isEmpty())
        match.artists.append(result->artist);
    for (const SpotifyAPI::ArtistInfo &artist : result->artists)
        match.artists.append(artist.name);
    return match;
}

// Takes the client by value so that the coroutine's frame holds it while the search is pending,
// even if the function object that started it is gone.
QCoro::Task<std::optional<SpotifyTrackMatch>> searchISRC(
    SpotifyClient client, QString isrc, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    QCoro::Task<std::optional<SpotifyAPI::TrackResult>> search
        = client.searchByISRC(std::move(isrc), trackID, std::move(cancellation));
    const std::optional<SpotifyAPI::TrackResult> result = co_await std::move(search);
    co_return matchOf(result);
}

QCoro::Task<std::optional<SpotifyTrackMatch>> searchArtistTitle(
    SpotifyClient client, QString artist, QString title, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    QCoro::Task<std::optional<SpotifyAPI::TrackResult>> search
        = client.searchByArtistTitle(std::move(artist), std::move(title), trackID, std::move(cancellation));
    const std::optional<SpotifyAPI::TrackResult> result = co_await std::move(search);
    co_return matchOf(result);
}

} // namespace

SpotifyTrackSearch SpotifyTrackSearch::unsupported()
{
    return {
        .searchByISRC = [](QString, std::optional<QUuid>, CancellationToken) { return refuseSpotify(); },
        .searchByArtistTitle
        = [](QString, QString, std::optional<QUuid>, CancellationToken) { return refuseSpotify(); },
    };
}

SpotifyTrackSearch SpotifyTrackSearch::over(SpotifyClient client)
{
    return {
        .searchByISRC =
            [client](QString isrc, std::optional<QUuid> trackID, CancellationToken cancellation) {
                return searchISRC(client, std::move(isrc), trackID, std::move(cancellation));
            },
        .searchByArtistTitle =
            [client](QString artist, QString title, std::optional<QUuid> trackID, CancellationToken cancellation) {
                return searchArtistTitle(client, std::move(artist), std::move(title), trackID, std::move(cancellation));
            },
    };
}

SpotifyTrackSearch SpotifyTrackSearch::liveValue()
{
    // The client is resolved once, here; both searches then keep their own copy.
    return over(dependency<SpotifyClient>());
}

SpotifyTrackSearch SpotifyTrackSearch::testValue()
{
    return unsupported();
}

} // namespace tunestead
