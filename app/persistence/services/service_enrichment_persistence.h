#pragma once

#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/service_enrichment.h"
#include "app/persistence/database/track.h"
#include "app/persistence/services/persistence_context.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace tunestead {

/// The enrichment work queue: one row per track and channel type, from pending through in
/// progress to completed or failed, carrying the service's link and metadata at the end.
struct ServiceEnrichmentPersistence
{
    using EntryWithTrack = std::pair<ServiceEnrichment, Track>;

    std::function<QCoro::Task<QList<ServiceEnrichment>>(QUuid trackID)> fetchForTrack;
    std::function<QCoro::Task<std::optional<ServiceEnrichment>>(QUuid trackID, ChannelType type)> fetch;
    /// Fails with the primary-key error when the pair already has a row.
    std::function<QCoro::Task<ServiceEnrichment>(QUuid trackID, ChannelType type)> createPending;
    /// All or nothing.
    std::function<QCoro::Task<QList<ServiceEnrichment>>(QUuid trackID, QList<ChannelType> types)> createPendingBatch;
    std::function<QCoro::Task<void>(QUuid trackID, ChannelType type)> markInProgress;
    /// A missing value clears its column.
    std::function<QCoro::Task<void>(QUuid trackID, ChannelType type, std::optional<QUrl> url,
        std::optional<QString> externalID, std::optional<qint64> releaseYear, std::optional<QString> albumTitle,
        std::optional<QUrl> artworkURL)>
        markCompleted;
    /// Counts the attempt: back to pending, or failed once the attempts reach `maxAttempts`.
    std::function<QCoro::Task<void>(QUuid trackID, ChannelType type, int maxAttempts)> markFailed;
    /// Oldest first; rows whose track is missing are left out.
    std::function<QCoro::Task<QList<EntryWithTrack>>()> fetchPending;
    std::function<QCoro::Task<QList<EntryWithTrack>>(ChannelType type)> fetchPendingForChannel;
    /// True when none of the track's rows is pending or in progress.
    std::function<QCoro::Task<bool>(QUuid trackID)> allComplete;
    std::function<QCoro::Task<int>()> resetOrphanedInProgress;
    std::function<QCoro::Task<std::optional<EntryWithTrack>>(QUuid trackID, ChannelType type)> fetchEntry;
    std::function<QCoro::Task<void>(QUuid trackID, ChannelType type)> resetToPending;
    /// Deletes failed rows created more than `days` calendar days ago; completed rows hold links
    /// and identifiers that later actions need and are kept. Gives the number deleted.
    std::function<QCoro::Task<int>(int days)> deleteOlderThan;
    std::function<QCoro::Task<bool>(QUuid trackID)> trackExists;
    /// Stores the duration only when the track has none; true when it was written.
    std::function<QCoro::Task<bool>(QUuid trackID, double durationSeconds)> updateTrackDurationIfMissing;

    static constexpr const char *dependencyName = "serviceEnrichmentPersistence";
    static ServiceEnrichmentPersistence liveValue();
    static ServiceEnrichmentPersistence testValue();
    static ServiceEnrichmentPersistence live(PersistenceContext context);
};

} // namespace tunestead
