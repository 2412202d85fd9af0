#pragma once

#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/stored_form.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace SQLite {
class Database;
}

namespace tunestead {

/// The read-only looks at the track database, and the masking rule, that the channel sections
/// of the diagnostics report share. Each opens a short-lived read-only connection of its own,
/// never the application's database queue, and never creates the database file.
class ChannelDiagnosticsHelper
{
public:
    ChannelDiagnosticsHelper() = delete;

    /// The recent delivery outcomes of one channel type.
    struct PublishStats
    {
        /// One per finished outbox entry taken into account, oldest first; true = completed.
        QList<bool> results;
        /// The messages of the newest failed entries (at most three), newest first.
        QStringList recentErrors;

        int successCount() const;
        int failureCount() const;
        /// "No publish history", or "2/3 succeeded (66%)".
        QString summary() const;
        /// One block per result, oldest first ("█" completed, "▁" failed); empty when nothing failed.
        QString sparkline() const;
    };

    /// A read-only connection to the database file at `path`; none when the file does not
    /// exist or cannot be opened.
    static std::unique_ptr<SQLite::Database> openDatabase(const QString &path);
    /// The same for the application's database file.
    static std::unique_ptr<SQLite::Database> openDatabase();

    /// `column = ? OR column LIKE ?`, selecting the rows of every instance of the type; bind
    /// `channelFilterArguments(type)` to it.
    static QString channelFilter(ChannelType type, const QString &column);
    static QStringList channelFilterArguments(ChannelType type);

    /// The `limit` finished entries of the type with the latest attempts. Throws the database error.
    static PublishStats publishStats(SQLite::Database &db, ChannelType type, int limit);
    /// The newest publication time of the type. Throws the database error.
    static std::optional<QDateTime> lastPublishedAt(SQLite::Database &db, ChannelType type);
    /// The configuration of the instance whose identifier is the type's raw value; none without
    /// that row. Throws the database error.
    static std::optional<TextMap> instanceConfig(SQLite::Database &db, ChannelType type);
    /// Whether any instance of the type is enabled. Throws the database error.
    static bool hasEnabledInstance(SQLite::Database &db, ChannelType type);

    /// Fewer than 9 characters: "*****"; otherwise the first three, "*****" and the last three.
    static QString mask(const QString &text);

    /// What a report may show of a stored delivery failure: its first line, with addresses cut
    /// to their host and long token-like words masked, at most 200 characters.
    static QString reportableErrorMessage(const QString &message);
};

} // namespace tunestead
