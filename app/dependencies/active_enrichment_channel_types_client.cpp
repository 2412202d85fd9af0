#include "app/dependencies/active_enrichment_channel_types_client.h"

#include "app/persistence/database/track_database.h"
#include "app/persistence/services/channel_instance_persistence.h"
#include "kit/deps/unimplemented.h"

namespace tunestead {

namespace {

QCoro::Task<QList<ChannelType>> fetchActiveTypes(PersistenceContext context)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    const auto enabledTypes = [](SQLite::Database &db) { return ChannelInstancePersistence::enabledEnrichmentTypes(db); };
    QList<ChannelType> types = co_await database->read(enabledTypes);
    co_return types;
}

} // namespace

ActiveEnrichmentChannelTypesClient ActiveEnrichmentChannelTypesClient::live(PersistenceContext context)
{
    return { .fetch = [context = std::move(context)] { return fetchActiveTypes(context); } };
}

ActiveEnrichmentChannelTypesClient ActiveEnrichmentChannelTypesClientKey::liveValue()
{
    return ActiveEnrichmentChannelTypesClient::live(PersistenceContext::live());
}

ActiveEnrichmentChannelTypesClient ActiveEnrichmentChannelTypesClientKey::testValue()
{
    return { .fetch = unimplemented<QCoro::Task<QList<ChannelType>>()>(
                 QStringLiteral("ActiveEnrichmentChannelTypesClient.fetch"), QList<ChannelType> {}) };
}

} // namespace tunestead
