/*
 * Serves the two reads behind the export files, each as a blocking query wrapped in a coroutine.
 * The coroutine waits for the database from the context, hands the query to read() as a lambda,
 * and returns the list it gets back. Listens and their tracks for one month are gathered inside a
 * single read() call. FilesExportPersistence is a plain set of std::function members, so the live
 * value binds them to a context and the test value fills them with placeholders.
 */
#include "app/channels/files/files_export_persistence.h"

#include "app/persistence/database/records.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/services/recognition_persistence.h"
#include "kit/deps/unimplemented.h"

#include <QHash>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace tunestead {

namespace {

QList<QDateTime> listenDates(SQLite::Database &db)
{
    SQLite::Statement statement(db, "SELECT recognized_at FROM listens");
    QList<QDateTime> dates;
    while (statement.executeStep())
        dates.append(StoredForm::readDate(StoredForm::columnValue(statement.getColumn(0))));
    return dates;
}

// The range is half open: a listen exactly at end is left to the next month, so two adjacent
// months never both return it. Listens with the same time are ordered by id, which gives the same
// row order on each run.
QList<TrackWithContext> monthRecords(
    SQLite::Database &db, const QDateTime &start, const QDateTime &end, const std::optional<QUuid> &excluded)
{
    SQLite::Statement statement(
        db, "SELECT * FROM listens WHERE recognized_at >= ? AND recognized_at < ? ORDER BY recognized_at ASC, id ASC");
    // The list order is the order of the two placeholders: start first, then end.
    records::bindAll(statement, { start, end });
    const QList<ListenEvent> listens = records::fetchAll<ListenEvent>(statement);

    // A track heard many times in a month is read once.
    QHash<QUuid, std::optional<TrackWithEnrichments>> tracks;
    QList<TrackWithContext> result;
    for (const ListenEvent &listen : listens) {
        if (excluded && listen.id == *excluded)
            continue;
        auto found = tracks.constFind(listen.trackID);
        // A missing track is stored too, as an empty optional, so further listens of it skip the
        // query as well.
        if (found == tracks.constEnd())
            found = tracks.insert(listen.trackID, RecognitionPersistence::trackWithEnrichments(db, listen.trackID));
        if (!*found)
            continue;
        TrackWithContext context;
        context.track = (*found)->track;
        context.listen = listen;
        context.enrichments = (*found)->enrichments;
        context.sentiment = (*found)->sentiment;
        result.append(std::move(context));
    }
    return result;
}

QCoro::Task<QList<QDateTime>> fetchListenDates(PersistenceContext context)
{
    const std::shared_ptr<TrackDatabase> database = co_await context.database();
    auto work = [](SQLite::Database &db) { return listenDates(db); };
    QList<QDateTime> dates = co_await database->read(std::move(work));
    co_return dates;
}

QCoro::Task<QList<TrackWithContext>> fetchMonthRecords(
    PersistenceContext context, QDateTime start, QDateTime end, std::optional<QUuid> excluded)
{
    const std::shared_ptr<TrackDatabase> database = co_await context.database();
    // The arguments are captured by value, so the work doesn't depend on this coroutine's own
    // variables.
    auto work = [start, end, excluded](SQLite::Database &db) { return monthRecords(db, start, end, excluded); };
    QList<TrackWithContext> records = co_await database->read(std::move(work));
    co_return records;
}

} // namespace

FilesExportPersistence FilesExportPersistence::live(PersistenceContext context)
{
    // Each closure holds its own copy of the context, so the returned value can outlive the
    // argument.
    return {
        .fetchListenDates = [context] { return tunestead::fetchListenDates(context); },
        .fetchMonthRecords =
            [context](QDateTime start, QDateTime end, std::optional<QUuid> excluded) {
                return tunestead::fetchMonthRecords(context, std::move(start), std::move(end), excluded);
            },
    };
}

FilesExportPersistence FilesExportPersistence::liveValue()
{
    // Built once, on the first call; later calls return copies of the same value.
    static const FilesExportPersistence value = live(PersistenceContext::live());
    return value;
}

FilesExportPersistence FilesExportPersistence::testValue()
{
    return {
        .fetchListenDates
        = unimplemented<QCoro::Task<QList<QDateTime>>()>(QStringLiteral("FilesExportPersistence.fetchListenDates")),
        .fetchMonthRecords
        = unimplemented<QCoro::Task<QList<TrackWithContext>>(QDateTime, QDateTime, std::optional<QUuid>)>(
            QStringLiteral("FilesExportPersistence.fetchMonthRecords")),
    };
}

} // namespace tunestead
