#pragma once

#include "app/persistence/database/raw_values.h"

namespace tunestead {

/// Where a delivery stands. Only pending rows are delivered; completed and failed are terminal.
/// "inFlight" is stored in camel case, unlike the enrichment status "in_progress".
enum class OutboxStatus
{
    pending,
    inFlight,
    completed,
    failed
};

template<> struct RawValues<OutboxStatus>
{
    static constexpr const char *typeName = "OutboxStatus";
    static constexpr std::array<const char *, 4> texts = { "pending", "inFlight", "completed", "failed" };
};

} // namespace tunestead
