#pragma once

// Test support for the persistence clients: a real database file in a temporary data folder,
// a date the test sets and incrementing UUIDs.

#include "app/persistence/database/listen_event.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/track.h"
#include "app/persistence/database/track_database.h"
#include "app/persistence/services/persistence_context.h"
#include "testing/temporary_data_folder.h"
#include "testing/test_values.h"
#include "testing/wait_for_task.h"

#include <QDateTime>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tunestead::testing {

class PersistenceFixture
{
    // Declared first so the folder outlives the database that lives in it.
    TemporaryDataFolder m_folder;
    std::shared_ptr<QDateTime> m_now;
    int m_added = 0;

public:
    PersistenceFixture()
        : m_now(std::make_shared<QDateTime>(utc(2025, 3, 1, 12, 0, 0)))
    {
        database = waitForTask(TrackDatabase::open(m_folder.filePath(QStringLiteral("tracks.sqlite"))));
        const auto now = m_now;
        context = PersistenceContext::over(
            database, DateGenerator { [now] { return *now; } }, UUIDGenerator::incrementing());
    }

    /// The data folder the database file lives in.
    QString folder() const { return m_folder.path(); }
    QDateTime now() const { return *m_now; }
    void setNow(const QDateTime &date) { *m_now = date; }
    void advance(qint64 seconds) { *m_now = m_now->addSecs(seconds); }

    /// Runs `fn` as one write transaction and waits for it.
    template<typename F> auto write(F fn) { return waitForTask(database->write(std::move(fn))); }

    template<typename F> auto read(F fn) { return waitForTask(database->read(std::move(fn))); }

    /// A stored track (ids from 1000 up, so they never meet the generator's).
    Track addTrack(const QString &title = QStringLiteral("Song"), const QString &artist = QStringLiteral("Band"))
    {
        Track track;
        track.id = numberedUuid(1000 + m_added++);
        track.shazamID = QStringLiteral("test:%1").arg(m_added);
        track.title = title;
        track.artist = artist;
        track.firstHeardAt = now();
        write([track](SQLite::Database &db) { records::insert(db, track); });
        return track;
    }

    ListenEvent addListen(const Track &track, const QDateTime &recognizedAt)
    {
        const ListenEvent listen { numberedUuid(1000 + m_added++), track.id, recognizedAt };
        write([listen](SQLite::Database &db) { records::insert(db, listen); });
        return listen;
    }

    std::shared_ptr<TrackDatabase> database;
    PersistenceContext context;
};

} // namespace tunestead::testing
