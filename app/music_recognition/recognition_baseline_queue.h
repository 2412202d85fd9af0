#pragma once

#include <QUuid>

#include <functional>

namespace tunestead {

/// Where a track goes in the catalog look-up queue.
enum class BaselineEnrichmentPriority
{
    high,
    normal
};

/// What the recognition loop asks of the catalog baseline enrichment: queue a saved track and
/// make sure the queue is being worked off. The composition root supplies it from that service.
struct RecognitionBaselineQueue
{
    /// Does nothing when the track is queued or being looked up already; never fails.
    std::function<void(QUuid trackID, BaselineEnrichmentPriority priority)> enqueue;
    /// Starts working off the queue unless that is under way; never fails.
    std::function<void()> ensureProcessing;

    static constexpr const char *dependencyName = "recognitionBaselineQueue";
    /// Does nothing until the enrichment service supplies the operations.
    static RecognitionBaselineQueue liveValue();
    /// Reports the unimplemented calls "MusicKitBaselineEnrichmentService.enqueue" and
    /// "MusicKitBaselineEnrichmentService.ensureProcessing" and returns.
    static RecognitionBaselineQueue testValue();
};

} // namespace tunestead
