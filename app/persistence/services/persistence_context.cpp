/*
 * Builds the contexts persistence clients run on; the database comes from a function returning a
 * task, so an operation asks for it when it runs.
 */
#include "app/persistence/services/persistence_context.h"

#include "app/persistence/database/track_database.h"

namespace tunestead {

namespace {
// Wraps an opened database in a task to match that signature.
QCoro::Task<std::shared_ptr<TrackDatabase>> ready(std::shared_ptr<TrackDatabase> database)
{
    co_return database;
}
} // namespace

PersistenceContext PersistenceContext::live()
{
    return { [] { return TrackDatabase::shared(); }, DateGenerator::live(), UUIDGenerator::live() };
}

PersistenceContext PersistenceContext::over(
    std::shared_ptr<TrackDatabase> database, DateGenerator date, UUIDGenerator uuid)
{
    return { [database] { return ready(database); }, std::move(date), std::move(uuid) };
}

} // namespace tunestead
