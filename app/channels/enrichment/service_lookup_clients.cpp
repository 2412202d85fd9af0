#include "app/channels/enrichment/service_lookup_clients.h"

#include "app/channels/enrichment/enrichment_types.h"
#include "kit/deps/unimplemented.h"

namespace tunestead {

namespace {

// The co_return is never reached, but it makes this function a coroutine. The exception is
// therefore stored in the task and thrown where the caller awaits it, not at the call.
QCoro::Task<std::optional<SpotifyTrackMatch>> refuseSpotify()
{
    throw EnrichmentError::unsupportedChannel(ChannelType::spotify);
    co_return std::nullopt;
}

QCoro::Task<std::optional<RockskyTrackPage>> noRockskyPage()
{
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

RockskyTrackLookup RockskyTrackLookup::liveValue()
{
    // Until the Rocksky client is part of the application, no scrobble page is known.
    return { .lookupTrackURL = [](QString, QString, QDateTime, CancellationToken) { return noRockskyPage(); } };
}

RockskyTrackLookup RockskyTrackLookup::testValue()
{
    // Unlike the live value, this does not answer with an empty result, so a test must supply its
    // own look-up.
    return { .lookupTrackURL
        = unimplemented<QCoro::Task<std::optional<RockskyTrackPage>>(QString, QString, QDateTime, CancellationToken)>(
            QStringLiteral("RockskyClient.lookupTrackURL")) };
}

} // namespace tunestead
