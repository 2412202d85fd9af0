#pragma once

#include "app/persistence/database/track_with_context.h"
#include "app/persistence/services/persistence_context.h"

#include <QDateTime>
#include <QList>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// What the regeneration of export files reads (dependency "filesExportPersistence"). Each
/// operation is one read of the database; database errors reach the caller unchanged.
struct FilesExportPersistence
{
    /// The recognition time of every stored listen, in no order.
    std::function<QCoro::Task<QList<QDateTime>>()> fetchListenDates;
    /// The listens recognized at or after `start` and before `end`, oldest first, without the
    /// listen `excludedListenID`, each with its track, every enrichment of the track and its like
    /// (no publications or outbox entries). A listen whose track is gone is left out.
    std::function<QCoro::Task<QList<TrackWithContext>>(
        QDateTime start, QDateTime end, std::optional<QUuid> excludedListenID)>
        fetchMonthRecords;

    static constexpr const char *dependencyName = "filesExportPersistence";
    /// Over the shared track database.
    static FilesExportPersistence liveValue();
    /// Every operation reports "FilesExportPersistence.<operation>" and fails.
    static FilesExportPersistence testValue();
    static FilesExportPersistence live(PersistenceContext context);
};

} // namespace tunestead
