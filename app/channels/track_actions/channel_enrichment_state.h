#pragma once

namespace tunestead {

/// How far a track's enrichment for one service has come, as the track menu shows it.
enum class ChannelEnrichmentState
{
    notStarted,
    pending,
    inProgress,
    completed,
    failed,
};

} // namespace tunestead
