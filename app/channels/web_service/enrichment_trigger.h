#pragma once

#include "app/persistence/database/channel_type.h"

#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// Asks the enrichment service to look a track up at once for one service, outside its polling
/// queue (after a successful scrobble). Never fails: the service keeps its failures.
struct EnrichmentTrigger
{
    std::function<QCoro::Task<void>(QUuid trackID, ChannelType type)> enrichImmediately;

    static constexpr const char *dependencyName = "enrichmentTrigger";
    /// Does nothing until the composition root provides the enrichment service's entry point.
    static EnrichmentTrigger liveValue();
    /// Reports the unimplemented call "EnrichmentTrigger.enrichImmediately".
    static EnrichmentTrigger testValue();
};

} // namespace tunestead
