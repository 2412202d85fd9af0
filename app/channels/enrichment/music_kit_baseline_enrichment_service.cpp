/*
 * Works through a queue of track identifiers one at a time: it looks each track up in the catalog,
 * stores the match or a mark that it was tried, then runs the enrichment callback. enqueue() only
 * adds entries, ensureProcessing() starts the coroutine that drains them, and start() does both
 * for the stored backlog. Each drain has its own cancellation source, which stop() and the
 * destructor cancel. The queue and the in-flight identifier are plain members for one thread; only
 * the queue length is published through an atomic.
 */
#include "app/channels/enrichment/music_kit_baseline_enrichment_service.h"

#include "app/channels/enrichment/catalog_match.h"
#include "app/channels/enrichment/enrichment_log.h"
#include "app/music_recognition/recognition_baseline_queue.h"
#include "kit/async/generators.h"
#include "kit/async/spawn.h"

#include <atomic>

namespace tunestead {

namespace {

std::atomic<int> g_queueLength { 0 };

#define BASELINE_LOG(function, warning, message) ENRICHMENT_LINE(lcBaselineEnrichment, function, warning, message)

} // namespace

// One run of the draining coroutine. Its address also serves as its identity: a finishing run
// compares it with m_processing to see whether it is still the current one.
struct MusicKitBaselineEnrichmentService::Drain
{
    CancellationSource source;
};

MusicKitBaselineEnrichmentService::MusicKitBaselineEnrichmentService(Environment environment)
    : m_environment(std::move(environment))
{
}

MusicKitBaselineEnrichmentService::~MusicKitBaselineEnrichmentService()
{
    if (m_processing)
        m_processing->source.cancel();
}

int MusicKitBaselineEnrichmentService::queueLength()
{
    return g_queueLength.load();
}

// Has to follow each change to m_queue, because queueLength() sees only the published number.
void MusicKitBaselineEnrichmentService::publishQueueLength() const
{
    g_queueLength.store(int(m_queue.size()));
}

QList<QUuid> MusicKitBaselineEnrichmentService::queuedTrackIDs() const
{
    QList<QUuid> ids;
    for (const Entry &entry : m_queue)
        ids.append(entry.trackID);
    return ids;
}

// Duplicates are dropped before the priority is looked at, so a high request does not move a track
// that already waits. With A and B queued, a high C gives C, A, B; a high B after that changes
// nothing.
void MusicKitBaselineEnrichmentService::enqueue(QUuid trackID, Priority priority)
{
    if (m_inFlightTrackID == trackID)
        return;
    for (const Entry &entry : std::as_const(m_queue)) {
        if (entry.trackID == trackID)
            return;
    }
    if (priority == Priority::high)
        m_queue.prepend({ trackID, priority });
    else
        m_queue.append({ trackID, priority });
    publishQueueLength();
}

void MusicKitBaselineEnrichmentService::ensureProcessing()
{
    if (m_processing && !m_processing->source.isCancelled())
        return;
    auto drain = std::make_shared<Drain>();
    // Must be set before drainQueue() is called: a QCoro task runs at once up to its first
    // suspension, so with an empty queue the drain ends inside that call. Its final reset has to
    // find itself here, or a finished drain would stay and block later ones.
    m_processing = drain;
    spawn(drainQueue(drain), QStringLiteral("MusicKitBaselineEnrichmentService.drainQueue"));
}

QCoro::Task<void> MusicKitBaselineEnrichmentService::start()
{
    if (m_isRunning)
        co_return;
    BASELINE_LOG("start()", false, QStringLiteral("Starting MusicKitBaselineEnrichmentService"));
    // Set before the first co_await, so a second call made while the backlog loads returns early.
    m_isRunning = true;
    const auto self = shared_from_this();

    std::optional<QList<QUuid>> backlog;
    std::exception_ptr failure;
    try {
        backlog = co_await m_environment.persistence.fetchUnenrichedTrackIDs();
    } catch (...) {
        failure = std::current_exception();
    }
    if (backlog) {
        if (!backlog->isEmpty()) {
            BASELINE_LOG("start()", false,
                QStringLiteral("Loaded %1 unenriched tracks for backlog").arg(backlog->size()));
            // The identifiers arrive newest first and are appended in that order, behind whatever
            // was queued during the load. Tracks already waiting or in flight are skipped by
            // enqueue().
            for (const QUuid &trackID : std::as_const(*backlog))
                enqueue(trackID, Priority::normal);
        }
    } else {
        BASELINE_LOG("start()", true, QStringLiteral("Failed to load unenriched backlog: ") + enrichmentFailureText(failure));
        reportError(m_environment.errorHandler, failure,
            { { QStringLiteral("operation"), QStringLiteral("fetchUnenrichedTrackIDs") } });
    }
    // Runs after a failed load too, since recognized tracks may already be waiting in the queue.
    ensureProcessing();
}

// Entries still waiting stay queued, and a later ensureProcessing() takes them up. The track in
// flight has already left the queue and is not put back.
void MusicKitBaselineEnrichmentService::stop()
{
    BASELINE_LOG("stop()", false, QStringLiteral("Stopping MusicKitBaselineEnrichmentService"));
    if (m_processing) {
        m_processing->source.cancel();
        m_processing.reset();
    }
    m_isRunning = false;
    publishQueueLength();
}

QCoro::Task<void> MusicKitBaselineEnrichmentService::drainQueue(std::shared_ptr<Drain> drain)
{
    // Keeps the service alive while the coroutine is suspended, even if its other owners let go.
    const auto self = shared_from_this();
    const CancellationToken token = drain->source.token();
    while (!m_queue.isEmpty() && !token.isCancelled()) {
        const Entry entry = m_queue.takeFirst();
        publishQueueLength();
        // Set before the look-up suspends: the track is no longer in the queue, so this is what
        // lets enqueue() recognize it as a duplicate.
        m_inFlightTrackID = entry.trackID;
        co_await processTrack(entry.trackID, token);
        m_inFlightTrackID.reset();
        // The queue is checked again after the look-up, so no pause follows the last track: three
        // queued tracks mean two pauses.
        if (!m_queue.isEmpty() && !token.isCancelled())
            co_await m_environment.clock->sleep(pauseBetweenTracks, token);
    }
    // A stop() followed by a new enqueue may have started another drain meanwhile; that one stays.
    if (m_processing == drain)
        m_processing.reset();
}

// Tries the most exact key first and stops at the first accepted hit. A hit for another song
// counts as no hit, so a wrong result for the Apple Music identifier still leads on to the ISRC
// and then the text search. An exception from a look-up skips the remaining steps and reaches
// processTrack(). The parameters are taken by value so that the coroutine frame owns them across
// suspensions.
QCoro::Task<std::optional<MusicKitBaselineResult>> MusicKitBaselineEnrichmentService::findMatch(
    Track track, QString prefix, CancellationToken token)
{
    const auto accepted = [&](std::optional<MusicKitBaselineResult> &hit) {
        if (!hit)
            return false;
        if (CatalogMatch::matches(track.title, track.artist, *hit))
            return true;
        BASELINE_LOG("processTrack(_:)", false,
            prefix + QStringLiteral("Catalog hit ") + hit->catalogID + QStringLiteral(" is another song, ignored"));
        hit.reset();
        return false;
    };

    std::optional<MusicKitBaselineResult> hit;
    if (track.appleMusicID) {
        hit = co_await m_environment.lookupByAppleMusicID(*track.appleMusicID, token);
        if (accepted(hit))
            co_return hit;
    }
    if (track.isrc) {
        hit = co_await m_environment.lookupByISRC(*track.isrc, token);
        if (accepted(hit))
            co_return hit;
    }
    hit = co_await m_environment.searchByText(track.artist, track.title, token);
    if (accepted(hit))
        co_return hit;
    co_return std::nullopt;
}

QCoro::Task<void> MusicKitBaselineEnrichmentService::processTrack(QUuid trackID, CancellationToken token)
{
    const QString prefix = u'[' + uuidString(trackID) + QStringLiteral("] ");

    std::optional<Track> track;
    // A failed read leaves the track empty, just as a missing row does: the look-up is skipped and
    // the callback still runs.
    try {
        track = co_await m_environment.persistence.fetchTrack(trackID);
    } catch (...) {
    }

    if (track && !m_environment.isAuthorized()) {
        // Left unmarked, so the next start looks it up once the user has allowed it.
        BASELINE_LOG("processTrack(_:)", false, prefix + QStringLiteral("Catalog look-ups not allowed, skipped for now"));
    } else if (track) {
        std::exception_ptr failure;
        try {
            const std::optional<MusicKitBaselineResult> result = co_await findMatch(*track, prefix, token);
            if (result) {
                co_await m_environment.persistence.updateMusicKitBaseline(trackID, *result);
                BASELINE_LOG(
                    "processTrack(_:)", false, prefix + QStringLiteral("Catalog baseline enriched: ") + result->catalogID);
            } else {
                // Finding nothing is a final answer and takes the track out of the backlog. An
                // exception marks nothing, so the track is loaded again at a later start.
                co_await m_environment.persistence.markBaselineEnriched(trackID);
                BASELINE_LOG("processTrack(_:)", false, prefix + QStringLiteral("No catalog match found, marked as tried"));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && token.isCancelled())
            // A stop (the program's quit) ended the look-up: nothing failed, and the track stays
            // unmarked, so the next start looks it up.
            BASELINE_LOG("processTrack(_:)", false,
                prefix + QStringLiteral("Catalog baseline enrichment stopped before it finished; it runs again at the next start"));
        else if (failure)
            BASELINE_LOG("processTrack(_:)", true,
                prefix + QStringLiteral("Catalog baseline enrichment failed: ") + enrichmentFailureText(failure));
    }

    // Stands outside all the branches, so it also runs after a skipped, failed or cancelled
    // look-up.
    co_await m_environment.enrichmentCallback(trackID);
}

// Both closures hold the shared pointer, so the returned queue keeps the service alive. Enqueuing
// through it starts nothing by itself; ensureProcessing has to be called as well.
RecognitionBaselineQueue MusicKitBaselineEnrichmentService::recognitionBaselineQueue(
    std::shared_ptr<MusicKitBaselineEnrichmentService> service)
{
    RecognitionBaselineQueue queue;
    queue.enqueue = [service](QUuid trackID, BaselineEnrichmentPriority priority) {
        service->enqueue(trackID, priority == BaselineEnrichmentPriority::high ? Priority::high : Priority::normal);
    };
    queue.ensureProcessing = [service] { service->ensureProcessing(); };
    return queue;
}

} // namespace tunestead
