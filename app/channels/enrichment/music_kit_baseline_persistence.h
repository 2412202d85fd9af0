#pragma once

#include "app/channels/enrichment/music_kit_baseline_result.h"
#include "app/persistence/database/track.h"
#include "app/persistence/services/persistence_context.h"

#include <QList>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// How the catalog baseline enrichment reads its backlog and tracks and stores what the catalog
/// gave back. Each operation is one read access or one write transaction; database errors reach
/// the caller unchanged.
struct MusicKitBaselinePersistence
{
    /// Tracks without a baseline-enrichment time, the most recently first-heard first.
    std::function<QCoro::Task<QList<QUuid>>()> fetchUnenrichedTrackIDs;
    std::function<QCoro::Task<std::optional<Track>>(QUuid trackID)> fetchTrack;
    /// Stores the album title, the first release date ("yyyy-MM-dd"), the duration when the track
    /// has none and the artists when the result lists some, and marks the track as enriched, in
    /// one transaction. A value the result lacks leaves the stored one as it is.
    std::function<QCoro::Task<void>(QUuid trackID, MusicKitBaselineResult result)> updateMusicKitBaseline;
    /// Marks the track as enriched and changes nothing else (the catalog had no match).
    std::function<QCoro::Task<void>(QUuid trackID)> markBaselineEnriched;

    static constexpr const char *dependencyName = "musicKitBaselinePersistence";
    /// Over the shared track database.
    static MusicKitBaselinePersistence liveValue();
    /// Every operation reports "MusicKitBaselinePersistence.<operation>" and fails.
    static MusicKitBaselinePersistence testValue();
    static MusicKitBaselinePersistence live(PersistenceContext context);
};

} // namespace tunestead
