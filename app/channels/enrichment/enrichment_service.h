#pragma once

#include "app/channels/enrichment/enrichment_lookups.h"
#include "app/channels/enrichment/enrichment_types.h"
#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/service_enrichment.h"
#include "app/persistence/database/track.h"
#include "app/persistence/services/service_enrichment_persistence.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/events/notification_center.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

namespace tunestead {

class ErrorHandler;
struct EnrichmentTrigger;

/// Gathers per-service links and metadata for every recognized track. One row of
/// `service_enrichments` per track and enrichable service forms a persistent queue: a pass every
/// 5 seconds looks the pending rows up, at most three services at a time and one look-up per
/// service, each under a 20-second time-out; a failed row is tried again after 5 and then 30
/// seconds and is failed after its third failure. Once no row of a track is pending or in
/// progress, ".trackEnriched" is posted with the track's identifier (possibly several times for
/// one track).
///
/// Stopping cuts look-ups short: their rows stay in progress, uncounted, for the orphan reset of
/// the next start. Lives on the GUI thread; never throws to its callers.
class EnrichmentService : public std::enable_shared_from_this<EnrichmentService>
{
public:
    using QueryService = std::function<QCoro::Task<EnrichmentResult>(ChannelType, Track, CancellationToken)>;

    struct Environment
    {
        ServiceEnrichmentPersistence persistence;
        /// The registry's tests of a channel type.
        std::function<bool(ChannelType)> isEnabled;
        std::function<bool(ChannelType)> isConfigured;
        /// The look-up of one row (`EnrichmentLookups::queryService`).
        QueryService queryService;
        /// The polling pause and the waits before retries.
        std::shared_ptr<Clock> clock;
        /// The query time-out and the look-ups' elapsed times.
        std::shared_ptr<Clock> timeoutClock;
        /// Where ".trackEnriched" is posted; must outlive the service.
        NotificationCenter *notificationCenter = nullptr;
        std::shared_ptr<const ErrorHandler> errorHandler;
        Duration queryTimeout = std::chrono::seconds(20);
        int maxParallelChannels = 3;

        /// The container's persistence and registry, look-ups over its clients and `deezer`,
        /// live clocks, the default notification centre and error tracking.
        static Environment live(DeezerLookup deezer);
    };

    static constexpr Duration pollingInterval = std::chrono::seconds(5);
    static constexpr int maxRetryAttempts = 3;
    /// Waited before attempt n + 1 when a row has n failed attempts (none before the first).
    static constexpr std::array<Duration, 3> retryDelays = { std::chrono::seconds(1), std::chrono::seconds(5),
        std::chrono::seconds(30) };
    static constexpr int cleanupAgeDays = 14;
    static constexpr std::array<ChannelType, 4> enrichableChannels = { ChannelType::lastfm, ChannelType::deezer,
        ChannelType::listenbrainz, ChannelType::spotify };

    explicit EnrichmentService(Environment environment);
    ~EnrichmentService();

    /// The process's one instance: a Deezer client with a 20-second session and the enrichment
    /// retry policy, look-ups of the container's clients; made on first use.
    static std::shared_ptr<EnrichmentService> shared();

    /// Resets rows an earlier run left in progress, cleans up old rows and starts the polling
    /// loop, whose first pass runs at once. Returns once the loop exists; nothing while running.
    QCoro::Task<void> start();
    /// Ends the polling loop and cuts look-ups under way short.
    void stop();
    bool isRunning() const { return m_isRunning; }

    /// A pending row for every enabled and configured enrichable type the track has none of, then
    /// the completion check.
    QCoro::Task<void> enqueueForEnabledServices(QUuid trackID);
    /// Puts the row in a state to be worked on (created, or reset to pending with no attempts;
    /// a completed row is left alone) and works it off at once.
    QCoro::Task<void> enrichImmediately(QUuid trackID, ChannelType channelID);
    /// One pass over every pending row.
    QCoro::Task<void> processQueue();
    /// Works off one row of one track.
    QCoro::Task<void> processEntry(ServiceEnrichment entry, Track track);
    /// Posts ".trackEnriched" when no row of the track is pending or in progress.
    QCoro::Task<void> checkAndNotifyCompletion(QUuid trackID);

    /// What the Last.fm and Rocksky channels call after a scrobble: `enrichImmediately` of
    /// `service`.
    static EnrichmentTrigger enrichmentTrigger(std::shared_ptr<EnrichmentService> service);

private:
    QCoro::Task<void> pollingLoop(CancellationToken token);
    QCoro::Task<void> runPass(CancellationToken token);
    QCoro::Task<void> runEntry(ServiceEnrichment entry, Track track, CancellationToken token);
    QCoro::Task<EnrichmentResult> timedLookup(ChannelType type, Track track, CancellationToken token);

    Environment m_environment;
    /// The centre may go before work that still holds the service has ended.
    QPointer<NotificationCenter> m_notificationCenter;
    bool m_isRunning = false;
    /// Cancelled by `stop()`; every look-up started until then carries its token.
    CancellationSource m_stopSource;
};

} // namespace tunestead
