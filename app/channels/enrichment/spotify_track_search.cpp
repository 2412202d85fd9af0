#include "app/channels/enrichment/spotify_track_search.h"

#include "app/channels/enrichment/enrichment_types.h"

namespace tunestead {

namespace {

QCoro::Task<std::optional<SpotifyTrackMatch>> refuseSpotify()
{
    throw EnrichmentError::unsupportedChannel(ChannelType::spotify);
    co_return std::nullopt;
}

} // namespace

SpotifyTrackSearch SpotifyTrackSearch::unsupported()
{
    return {
        .searchByISRC = [](QString, std::optional<QUuid>, CancellationToken) { return refuseSpotify(); },
        .searchByArtistTitle = [](QString, QString, std::optional<QUuid>, CancellationToken) { return refuseSpotify(); },
    };
}

SpotifyTrackSearch SpotifyTrackSearch::liveValue()
{
    return unsupported();
}

SpotifyTrackSearch SpotifyTrackSearch::testValue()
{
    return unsupported();
}

} // namespace tunestead
