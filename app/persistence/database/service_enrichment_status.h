#pragma once

#include "app/persistence/database/raw_values.h"

namespace tunestead {

/// Where one service's enrichment of a track stands.
enum class ServiceEnrichmentStatus
{
    pending,
    inProgress,
    completed,
    failed
};

template<> struct RawValues<ServiceEnrichmentStatus>
{
    static constexpr const char *typeName = "ServiceEnrichmentStatus";
    static constexpr std::array<const char *, 4> texts = { "pending", "in_progress", "completed", "failed" };
};

} // namespace tunestead
