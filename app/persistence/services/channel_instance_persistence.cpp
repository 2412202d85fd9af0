#include "app/persistence/services/channel_instance_persistence.h"

#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database.h"
#include "kit/deps/unimplemented.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>

namespace tunestead {

namespace {

// Callers select every column with *, since whole ChannelInstance records are built from the rows.
QList<ChannelInstance> instances(SQLite::Database &db, const char *sql)
{
    SQLite::Statement statement(db, sql);
    return records::fetchAll<ChannelInstance>(statement);
}

// The context is taken by value, here and in the coroutines below, because the coroutine may
// suspend and outlive the caller's argument; a reference could dangle by the time it resumes.
QCoro::Task<QList<ChannelInstance>> fetchAll(PersistenceContext context)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work
        = [](SQLite::Database &db) { return instances(db, "SELECT * FROM channel_instances ORDER BY sort_order ASC"); };
    QList<ChannelInstance> all = co_await database->read(std::move(work));
    co_return all;
}

QCoro::Task<QList<ChannelInstance>> fetchEnabled(PersistenceContext context)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [](SQLite::Database &db) {
        return instances(db, "SELECT * FROM channel_instances WHERE is_enabled = 1 ORDER BY sort_order ASC");
    };
    QList<ChannelInstance> enabled = co_await database->read(std::move(work));
    co_return enabled;
}

QCoro::Task<std::optional<ChannelInstance>> fetch(PersistenceContext context, ChannelInstanceID instanceID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    // The job captures its own copy of the identifier and looks the row up by its raw value, the
    // form the instance_id column is compared with.
    auto work = [instanceID](
                    SQLite::Database &db) { return records::fetchByKey<ChannelInstance>(db, { instanceID.rawValue }); };
    std::optional<ChannelInstance> instance = co_await database->read(std::move(work));
    co_return instance;
}

QCoro::Task<void> insert(PersistenceContext context, ChannelInstance instance)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [instance](SQLite::Database &db) { records::insert(db, instance); };
    co_await database->write(std::move(work));
}

QCoro::Task<void> update(PersistenceContext context, ChannelInstance instance)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [instance](SQLite::Database &db) { records::update(db, instance); };
    co_await database->write(std::move(work));
}

QCoro::Task<void> remove(PersistenceContext context, ChannelInstanceID instanceID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [instanceID](SQLite::Database &db) { records::remove<ChannelInstance>(db, { instanceID.rawValue }); };
    co_await database->write(std::move(work));
}

// Numbers the instances by their place in the list: [B, A] stores 0 for B and 1 for A. Instances
// left out keep their old sort_order and may then tie with a listed one. An identifier without a
// row changes nothing, and one listed twice ends with its later position.
QCoro::Task<void> updateSortOrder(PersistenceContext context, QList<ChannelInstanceID> instanceIDs)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [instanceIDs](SQLite::Database &db) {
        // Prepared once and run again for each identifier.
        SQLite::Statement statement(db, "UPDATE channel_instances SET sort_order = ? WHERE instance_id = ?");
        for (qsizetype position = 0; position < instanceIDs.size(); ++position) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // this must come before bindAll. On the first pass it has no effect.
            statement.reset();
            records::bindAll(statement, { qint64(position), instanceIDs.at(position).rawValue });
            statement.exec();
        }
    };
    co_await database->write(std::move(work));
}

} // namespace

// Collects the distinct types that have at least one enabled instance and the enrichment
// capability. Two enabled instances of one such type yield a single entry, and no qualifying
// instance yields an empty list. It runs synchronously on the given connection, so it can be
// called from inside a database job.
QList<ChannelType> ChannelInstancePersistence::enabledEnrichmentTypes(SQLite::Database &db)
{
    QList<ChannelType> types;
    // No ORDER BY is needed, because the types are sorted below.
    for (const ChannelInstance &instance : instances(db, "SELECT * FROM channel_instances WHERE is_enabled = 1")) {
        if (!types.contains(instance.channelType)
            && capabilities(instance.channelType).contains(ChannelCapability::enrichment))
            types.append(instance.channelType);
    }
    // Sorting by raw value makes the result independent of row order and of the user's sort_order.
    std::sort(types.begin(), types.end(), [](ChannelType a, ChannelType b) { return rawValue(a) < rawValue(b); });
    return types;
}

// Every callable keeps its own copy of the context, so the struct can outlive the argument. The
// tunestead:: qualifier is needed: inside this class a plain fetchAll would name the member, not
// the coroutine above.
ChannelInstancePersistence ChannelInstancePersistence::live(PersistenceContext context)
{
    return {
        .fetchAll = [context] { return tunestead::fetchAll(context); },
        .fetchEnabled = [context] { return tunestead::fetchEnabled(context); },
        .fetch = [context](ChannelInstanceID id) { return tunestead::fetch(context, std::move(id)); },
        .insert = [context](ChannelInstance instance) { return tunestead::insert(context, std::move(instance)); },
        .update = [context](ChannelInstance instance) { return tunestead::update(context, std::move(instance)); },
        .remove = [context](ChannelInstanceID id) { return tunestead::remove(context, std::move(id)); },
        .updateSortOrder
        = [context](QList<ChannelInstanceID> ids) { return tunestead::updateSortOrder(context, std::move(ids)); },
    };
}

ChannelInstancePersistence ChannelInstancePersistence::liveValue()
{
    // Built on the first call and shared afterwards. Callers receive a copy, so replacing a
    // callable in theirs doesn't affect anyone else's.
    static const ChannelInstancePersistence value = live(PersistenceContext::live());
    return value;
}

// Each slot carries a label naming its operation. The one for remove ends in "delete", so search
// for that word when tracing it.
ChannelInstancePersistence ChannelInstancePersistence::testValue()
{
    return {
        .fetchAll
        = unimplemented<QCoro::Task<QList<ChannelInstance>>()>(QStringLiteral("ChannelInstancePersistence.fetchAll")),
        .fetchEnabled = unimplemented<QCoro::Task<QList<ChannelInstance>>()>(
            QStringLiteral("ChannelInstancePersistence.fetchEnabled")),
        .fetch = unimplemented<QCoro::Task<std::optional<ChannelInstance>>(ChannelInstanceID)>(
            QStringLiteral("ChannelInstancePersistence.fetch")),
        .insert
        = unimplemented<QCoro::Task<void>(ChannelInstance)>(QStringLiteral("ChannelInstancePersistence.insert")),
        .update
        = unimplemented<QCoro::Task<void>(ChannelInstance)>(QStringLiteral("ChannelInstancePersistence.update")),
        .remove
        = unimplemented<QCoro::Task<void>(ChannelInstanceID)>(QStringLiteral("ChannelInstancePersistence.delete")),
        .updateSortOrder = unimplemented<QCoro::Task<void>(QList<ChannelInstanceID>)>(
            QStringLiteral("ChannelInstancePersistence.updateSortOrder")),
    };
}

} // namespace tunestead
