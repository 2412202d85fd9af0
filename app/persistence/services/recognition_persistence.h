#pragma once

#include "app/persistence/database/listen_event.h"
#include "app/persistence/database/track.h"
#include "app/persistence/database/track_with_context.h"
#include "app/persistence/database/track_with_enrichments.h"
#include "app/persistence/services/persistence_context.h"
#include "app/persistence/services/recognition_result.h"
#include "platform/recognition/matched_media_item.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace SQLite {
class Database;
}

namespace tunestead {

/// Stores what the recognition loop heard and reads tracks and listens back with their context.
/// Each operation is one read access or one write transaction; database errors reach the caller.
struct RecognitionPersistence
{
    /// The item's track (found by its recognition-service identifier, or for an item without
    /// one by ISRC, then by artist and title; inserted when there is none) plus a new listen.
    std::function<QCoro::Task<RecognitionResult>(MatchedMediaItem item)> saveRecognition;
    std::function<QCoro::Task<std::optional<Track>>(QUuid trackID)> fetchTrack;
    std::function<QCoro::Task<std::optional<Track>>(QString shazamID)> fetchTrackByShazamID;
    std::function<QCoro::Task<std::optional<TrackWithEnrichments>>(QUuid trackID)> fetchTrackWithEnrichments;
    std::function<QCoro::Task<std::optional<TrackWithContext>>(QUuid listenID)> fetchListenWithContext;
    /// Newest first.
    std::function<QCoro::Task<QList<ListenEvent>>(int limit)> fetchRecentListens;
    /// Newest first; a listen whose track is missing is left out.
    std::function<QCoro::Task<QList<TrackWithContext>>(int limit)> fetchRecentListensWithContext;
    /// The listen saved last, whatever its time says: a wall clock set back dates a later listen
    /// before an earlier one. None without listens.
    std::function<QCoro::Task<std::optional<ListenEvent>>()> fetchLastSavedListen;
    /// Its outbox entries and publications go with it; the track stays.
    std::function<QCoro::Task<void>(QUuid listenID)> deleteListen;
    std::function<QCoro::Task<std::optional<QDateTime>>(QUuid trackID)> fetchLatestListenDate;
    /// Whether the newest listen of all is this track's and recognized no earlier than
    /// `windowSeconds` before `now`. The caller's instant, not a second reading of the clock,
    /// so that the window it worked out is the window tested.
    std::function<QCoro::Task<bool>(QUuid trackID, double windowSeconds, QDateTime now)> isDuplicate;
    std::function<QCoro::Task<int>()> fetchListenCount;
    /// Does nothing in the live value.
    std::function<QCoro::Task<void>(QUuid listenID)> markPublished;
    /// The context of a listen already read (its track, enrichments, sentiment, publications and
    /// outbox entries) in one read; none when its track is gone.
    std::function<QCoro::Task<std::optional<TrackWithContext>>(ListenEvent listen)> fetchListenContext;

    static constexpr const char *dependencyName = "recognitionPersistence";
    static RecognitionPersistence liveValue();
    static RecognitionPersistence testValue();
    static RecognitionPersistence live(PersistenceContext context);

    // The reads behind the context of a listen, for code that already runs on the database queue.
    static std::optional<TrackWithContext> listenWithContext(SQLite::Database &db, const ListenEvent &listen);
    static std::optional<TrackWithEnrichments> trackWithEnrichments(SQLite::Database &db, const QUuid &trackID);
};

} // namespace tunestead
