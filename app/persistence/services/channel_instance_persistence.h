#pragma once

#include "app/persistence/database/channel_instance.h"
#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/channel_type.h"
#include "app/persistence/services/persistence_context.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace SQLite {
class Database;
}

namespace tunestead {

/// The configured channel instances, read in the user's order (ascending sort order).
struct ChannelInstancePersistence
{
    std::function<QCoro::Task<QList<ChannelInstance>>()> fetchAll;
    std::function<QCoro::Task<QList<ChannelInstance>>()> fetchEnabled;
    std::function<QCoro::Task<std::optional<ChannelInstance>>(ChannelInstanceID instanceID)> fetch;
    /// Fails when the identifier or the display name is taken.
    std::function<QCoro::Task<void>(ChannelInstance instance)> insert;
    /// Fails when no row has the identifier (RecordNotFoundError) or the display name is taken.
    std::function<QCoro::Task<void>(ChannelInstance instance)> update;
    /// Deletes the instance's row ("delete"); its outbox rows and publications are not touched.
    std::function<QCoro::Task<void>(ChannelInstanceID instanceID)> remove;
    /// Sort orders 0, 1, 2 ... in the order of the list; unlisted instances keep theirs.
    std::function<QCoro::Task<void>(QList<ChannelInstanceID> instanceIDs)> updateSortOrder;

    static constexpr const char *dependencyName = "channelInstancePersistence";
    static ChannelInstancePersistence liveValue();
    static ChannelInstancePersistence testValue();
    static ChannelInstancePersistence live(PersistenceContext context);

    /// The channel types with enrichment among the enabled instances, each once, by raw value:
    /// the read behind the list of active enrichment types.
    static QList<ChannelType> enabledEnrichmentTypes(SQLite::Database &db);
};

} // namespace tunestead
