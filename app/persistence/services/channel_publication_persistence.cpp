/*
 * Stores, looks up and deletes the record that a listen was delivered to a channel instance, one
 * row per pair in channel_publications. The free coroutines do the work: they wait for the
 * database, hand it a job that runs on the connection, and return or announce the outcome. live()
 * wraps them in closures that carry the context, and testValue() supplies closures that report the
 * call instead. A store also looks up the pair's earlier row in its own write job, and posts its
 * notification only after that job has succeeded.
 */
#include "app/persistence/services/channel_publication_persistence.h"

#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database.h"
#include "kit/deps/unimplemented.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace tunestead {

namespace {

// Serves both the fetches and the lookup inside store(). At most one row matches, because a new
// store replaces the pair's earlier row.
const char *const kPairQuery = "SELECT * FROM channel_publications WHERE listen_id = ? AND channel_id = ?";

// Takes the connection rather than the context, so store() can call it from within its write job.
// Returns nothing when the pair has no row.
std::optional<ChannelPublication> publicationOf(
    SQLite::Database &db, const QUuid &listenID, const ChannelInstanceID &instanceID)
{
    SQLite::Statement statement(db, kPairQuery);
    records::bindAll(statement, { listenID, instanceID.rawValue });
    return records::fetchOne<ChannelPublication>(statement);
}

// The parameters are taken by value because the coroutine suspends at co_await, when references to
// the caller's arguments might no longer be valid.
QCoro::Task<void> store(PersistenceContext context, QUuid listenID, ChannelInstanceID instanceID,
    std::optional<QString> externalID, std::optional<QString> externalMetadata)
{
    // A repeated store gets a new row identifier and the current time, so neither survives from
    // the earlier row.
    ChannelPublication publication { context.uuid(), listenID, instanceID, context.date().toUTC(), externalID,
        externalMetadata };
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    // The job is mutable because it may fill in the identifier on its own copy of the publication.
    // Lookup and insert share one job, so the identifier is taken from the row that the insert
    // then replaces.
    auto work = [publication](SQLite::Database &db) mutable {
        // A repeated store without an identifier (a retried delivery whose answer carried
        // none) must not lose the one that deleting the item later needs.
        if (!publication.externalID) {
            // Only the external identifier is carried over. Metadata is not: storing without it
            // clears what was there.
            if (const auto stored = publicationOf(db, publication.listenID, publication.channelID))
                publication.externalID = stored->externalID;
        }
        // Replacing resolves the clash on the pair; a listen that does not exist still makes the
        // insert fail.
        records::insert(db, publication, records::Conflict::replace);
    };
    co_await database->write(std::move(work));
    // Reached only when the write did not throw, so an observer that reads the pair finds the row
    // in place.
    NotificationCenter::defaultCenter().post(
        NotificationName::channelPublicationStored(), QVariant::fromValue(listenID));
}

QCoro::Task<std::optional<ChannelPublication>> fetch(
    PersistenceContext context, QUuid listenID, ChannelInstanceID instanceID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) { return publicationOf(db, listenID, instanceID); };
    std::optional<ChannelPublication> publication = co_await database->read(std::move(work));
    co_return publication;
}

// Gives nothing in two cases that the caller cannot tell apart: the pair has no publication, or it
// has one without an external identifier. Use fetch() where the difference matters.
QCoro::Task<std::optional<QString>> fetchExternalID(
    PersistenceContext context, QUuid listenID, ChannelInstanceID instanceID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) { return publicationOf(db, listenID, instanceID); };
    std::optional<ChannelPublication> publication = co_await database->read(std::move(work));
    co_return publication ? publication->externalID : std::nullopt;
}

// A pair without a row is not an error; the statement then deletes nothing.
QCoro::Task<void> remove(PersistenceContext context, QUuid listenID, ChannelInstanceID instanceID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        records::execute(db, "DELETE FROM channel_publications WHERE listen_id = ? AND channel_id = ?",
            { listenID, instanceID.rawValue });
    };
    co_await database->write(std::move(work));
}

// Compares the full instance identifier, so clearing lbCompatible:07be leaves the rows of
// lbCompatible:a1b2.
QCoro::Task<void> deleteAllForInstance(PersistenceContext context, ChannelInstanceID instanceID)
{
    std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [=](SQLite::Database &db) {
        records::execute(db, "DELETE FROM channel_publications WHERE channel_id = ?", { instanceID.rawValue });
    };
    co_await database->write(std::move(work));
}

} // namespace

ChannelPublicationPersistence ChannelPublicationPersistence::live(PersistenceContext context)
{
    // Each closure owns a copy of the context and passes another to the coroutine, which therefore
    // does not depend on the closure while suspended.
    return {
        .store =
            [context](QUuid listenID, ChannelInstanceID instanceID, std::optional<QString> externalID,
                std::optional<QString> externalMetadata) {
                // The qualification is needed: inside this member function a plain store would
                // name the struct's field, not the coroutine above. The same holds for the other
                // closures.
                return tunestead::store(
                    context, listenID, std::move(instanceID), std::move(externalID), std::move(externalMetadata));
            },
        .fetch
        = [context](QUuid listenID,
              ChannelInstanceID instanceID) { return tunestead::fetch(context, listenID, std::move(instanceID)); },
        .fetchExternalID =
            [context](QUuid listenID, ChannelInstanceID instanceID) {
                return tunestead::fetchExternalID(context, listenID, std::move(instanceID));
            },
        .remove
        = [context](QUuid listenID,
              ChannelInstanceID instanceID) { return tunestead::remove(context, listenID, std::move(instanceID)); },
        .deleteAllForInstance
        = [context](
              ChannelInstanceID instanceID) { return tunestead::deleteAllForInstance(context, std::move(instanceID)); },
    };
}

ChannelPublicationPersistence ChannelPublicationPersistence::liveValue()
{
    // Built on the first call and kept for the life of the program; callers receive copies of the
    // closures.
    static const ChannelPublicationPersistence value = live(PersistenceContext::live());
    return value;
}

ChannelPublicationPersistence ChannelPublicationPersistence::testValue()
{
    using Optional = std::optional<QString>;
    // The strings are what a test sees reported, so changing one breaks the tests that compare it.
    // The remove closure goes by "delete".
    return {
        .store = unimplemented<QCoro::Task<void>(QUuid, ChannelInstanceID, Optional, Optional)>(
            QStringLiteral("ChannelPublicationPersistence.store")),
        .fetch = unimplemented<QCoro::Task<std::optional<ChannelPublication>>(QUuid, ChannelInstanceID)>(
            QStringLiteral("ChannelPublicationPersistence.fetch")),
        .fetchExternalID = unimplemented<QCoro::Task<Optional>(QUuid, ChannelInstanceID)>(
            QStringLiteral("ChannelPublicationPersistence.fetchExternalID")),
        .remove = unimplemented<QCoro::Task<void>(QUuid, ChannelInstanceID)>(
            QStringLiteral("ChannelPublicationPersistence.delete")),
        .deleteAllForInstance = unimplemented<QCoro::Task<void>(ChannelInstanceID)>(
            QStringLiteral("ChannelPublicationPersistence.deleteAllForInstance")),
    };
}

} // namespace tunestead
