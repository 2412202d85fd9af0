/*
 * Provides the trigger's two values: the live one finishes at once without doing any work, and the
 * test one is built by `unimplemented` under the member's name with `returnNormally`.
 */
#include "app/channels/listenbrainz/enrichment_trigger.h"

#include "kit/deps/unimplemented.h"

namespace tunestead {

namespace {
QCoro::Task<void> nothing()
{
    co_return;
}
} // namespace

EnrichmentTrigger EnrichmentTrigger::liveValue()
{
    return { .enrichImmediately = [](QUuid, ChannelType) { return nothing(); } };
}

EnrichmentTrigger EnrichmentTrigger::testValue()
{
    return { .enrichImmediately = unimplemented<QCoro::Task<void>(QUuid, ChannelType)>(
                 QStringLiteral("EnrichmentTrigger.enrichImmediately"), returnNormally) };
}

} // namespace tunestead
