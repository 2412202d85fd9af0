#pragma once

#include "app/channels/enrichment/music_kit_baseline_persistence.h"
#include "app/channels/enrichment/music_kit_baseline_result.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

class ErrorHandler;
struct RecognitionBaselineQueue;

/// Gives every recognized track its catalog baseline (album title, first release date, duration,
/// performing artists) and then hands it to the per-service enrichment.
///
/// Works off an in-memory priority queue of track identifiers, one track at a time with a pause
/// of one second between tracks: the newest recognition goes to the front, the backlog of tracks
/// never enriched is appended at start. A track is looked up by its Apple Music identifier, then
/// its ISRC, then a text search; a hit counts only when its title and artist are the track's
/// (`CatalogMatch`). While catalog access is not authorized the look-up is skipped and the track
/// stays unmarked for a later start, so its service enrichments, notification and widget record
/// never wait for the user's consent.
///
/// Lives on the GUI thread; never throws to its callers.
class MusicKitBaselineEnrichmentService : public std::enable_shared_from_this<MusicKitBaselineEnrichmentService>
{
public:
    enum class Priority
    {
        high,
        normal
    };

    using Lookup = std::function<QCoro::Task<std::optional<MusicKitBaselineResult>>(QString, CancellationToken)>;

    struct Environment
    {
        /// By Apple Music identifier.
        Lookup lookupByAppleMusicID;
        Lookup lookupByISRC;
        std::function<QCoro::Task<std::optional<MusicKitBaselineResult>>(QString artist, QString title, CancellationToken)>
            searchByText;
        /// Read afresh for every track.
        std::function<bool()> isAuthorized;
        MusicKitBaselinePersistence persistence;
        /// Runs once for every processed track, whatever happened to it.
        std::function<QCoro::Task<void>(QUuid trackID)> enrichmentCallback;
        /// Every wait of the service.
        std::shared_ptr<Clock> clock;
        std::shared_ptr<const ErrorHandler> errorHandler;

        /// The iTunes and MusicBrainz catalog over the standard settings, the catalog-consent
        /// setting, the container's `musicKitBaselinePersistence`, the shared `EnrichmentService`
        /// as the callback, a live clock and error tracking.
        static Environment live();
    };

    static constexpr Duration pauseBetweenTracks = std::chrono::seconds(1);

    explicit MusicKitBaselineEnrichmentService(Environment environment);
    ~MusicKitBaselineEnrichmentService();

    /// The process's one instance over the live environment, made on first use.
    static std::shared_ptr<MusicKitBaselineEnrichmentService> shared();

    /// Loads the backlog once and makes sure the queue is being worked off. A second call does
    /// nothing.
    QCoro::Task<void> start();
    /// Cancels the draining task; the queue keeps its entries.
    void stop();
    /// Queues a track: a high one at the very front, a normal one at the back. A track already
    /// queued (either priority) or being processed is left as it is.
    void enqueue(QUuid trackID, Priority priority);
    /// Starts the draining task unless one is running.
    void ensureProcessing();

    bool isRunning() const { return m_isRunning; }
    bool isProcessing() const { return m_processing != nullptr; }
    QList<QUuid> queuedTrackIDs() const;
    std::optional<QUuid> inFlightTrackID() const { return m_inFlightTrackID; }

    /// Entries waiting in the queue (not the track in flight); readable from any thread, for the
    /// diagnostics report's "Baseline enrichment queue".
    static int queueLength();

    /// The recognition loop's client over `service`: its enqueue and ensure-processing calls.
    static RecognitionBaselineQueue recognitionBaselineQueue(std::shared_ptr<MusicKitBaselineEnrichmentService> service);

private:
    struct Entry
    {
        QUuid trackID;
        Priority priority;
    };
    struct Drain;

    QCoro::Task<void> drainQueue(std::shared_ptr<Drain> drain);
    QCoro::Task<void> processTrack(QUuid trackID, CancellationToken token);
    QCoro::Task<std::optional<MusicKitBaselineResult>> findMatch(Track track, QString prefix, CancellationToken token);
    void publishQueueLength() const;

    Environment m_environment;
    QList<Entry> m_queue;
    std::shared_ptr<Drain> m_processing;
    bool m_isRunning = false;
    std::optional<QUuid> m_inFlightTrackID;
};

} // namespace tunestead
