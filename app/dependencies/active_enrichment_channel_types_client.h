#pragma once

#include "app/persistence/database/channel_type.h"
#include "app/persistence/services/persistence_context.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// Which channel types supply enrichment data now: the types of the enabled channel instances
/// whose type can enrich, each once, ordered by raw value.
struct ActiveEnrichmentChannelTypesClient
{
    /// Read afresh on every call, in one read of the database; a database error reaches the caller.
    std::function<QCoro::Task<QList<ChannelType>>()> fetch;

    /// Over the database of `context`.
    static ActiveEnrichmentChannelTypesClient live(PersistenceContext context);
};

struct ActiveEnrichmentChannelTypesClientKey
{
    using Value = ActiveEnrichmentChannelTypesClient;
    static constexpr const char *dependencyName = "activeEnrichmentChannelTypes";
    /// Over the shared track database.
    static Value liveValue();
    /// Reports the unimplemented call "ActiveEnrichmentChannelTypesClient.fetch" and answers an
    /// empty list.
    static Value testValue();
};

} // namespace tunestead
