/*
 * Copies a catalog song into the result that the baseline enrichment stores, field by field, with
 * absent values left absent and the artists kept in the catalog's order.
 */
#include "app/channels/enrichment/music_kit_baseline_result.h"

namespace tunestead {

MusicKitBaselineResult MusicKitBaselineResult::from(const CatalogSong &song)
{
    MusicKitBaselineResult result;
    result.catalogID = song.id;
    result.albumTitle = song.albumTitle;
    result.releaseDate = song.releaseDate;
    result.duration = song.duration;
    for (const CatalogArtist &artist : song.artists)
        result.artists.append({ artist.id, artist.name });
    result.title = song.title;
    result.artistName = song.artistName;
    return result;
}

} // namespace tunestead
