/*
 * Supplies the trigger's default values. The live one ignores the track and type and returns a
 * finished task, so callers can await it without checking whether enrichment is provided.
 */
#include "app/channels/web_service/enrichment_trigger.h"

#include "kit/async/ready_task.h"
#include "kit/deps/unimplemented.h"

namespace tunestead {

EnrichmentTrigger EnrichmentTrigger::liveValue()
{
    return { .enrichImmediately = [](QUuid, ChannelType) { return readyTask(); } };
}

EnrichmentTrigger EnrichmentTrigger::testValue()
{
    return { .enrichImmediately = unimplemented<QCoro::Task<void>(QUuid, ChannelType)>(
                 QStringLiteral("EnrichmentTrigger.enrichImmediately"), returnNormally) };
}

} // namespace tunestead
