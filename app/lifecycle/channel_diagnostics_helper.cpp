/*
 * Gathers what a diagnostics report says about one channel type, by running read-only queries on
 * the track database and cleaning stored failure messages. A caller first gets a connection from
 * openDatabase, which yields null on failure, and passes it by reference to the queries; nothing
 * is cached between calls. Channel ids are matched by a filter text and an argument list that have
 * to stay in step. The error messages in PublishStats are as stored, so reportableErrorMessage has
 * to be applied to them separately.
 */
#include "app/lifecycle/channel_diagnostics_helper.h"

#include "app/persistence/database/track_database.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace tunestead {

namespace {

constexpr int kMaximumErrorLength = 200;

// Fills placeholders 1 and 2, so the channel filter must come first in the SQL and further
// parameters start at 3.
void bindChannel(SQLite::Statement &statement, ChannelType type)
{
    const QStringList arguments = ChannelDiagnosticsHelper::channelFilterArguments(type);
    for (int i = 0; i < arguments.size(); ++i)
        statement.bind(i + 1, arguments[i].toStdString());
}

QString columnText(const SQLite::Column &column)
{
    return QString::fromStdString(column.getString());
}

/// The text split into user-perceived characters.
QStringList graphemes(const QString &text)
{
    QStringList parts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder starts at position 0 and gives -1 once past the end, so the last piece is
    // included and empty text gives an empty list.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        parts << text.mid(start, end - start);
        start = end;
    }
    return parts;
}

} // namespace

int ChannelDiagnosticsHelper::PublishStats::successCount() const
{
    return int(std::count(results.cbegin(), results.cend(), true));
}

int ChannelDiagnosticsHelper::PublishStats::failureCount() const
{
    return int(std::count(results.cbegin(), results.cend(), false));
}

QString ChannelDiagnosticsHelper::PublishStats::summary() const
{
    if (results.isEmpty())
        return QStringLiteral("No publish history");
    // The empty case has returned above, so this never divides by zero. The conversion drops the
    // fraction: 2 of 3 is 66.67, shown as 66.
    const int percent = int(double(successCount()) / double(results.size()) * 100.0);
    return QStringLiteral("%1/%2 succeeded (%3%)").arg(successCount()).arg(results.size()).arg(percent);
}

QString ChannelDiagnosticsHelper::PublishStats::sparkline() const
{
    if (failureCount() == 0)
        return {};
    QString bar;
    for (bool completed : results)
        bar += completed ? QStringLiteral("█") : QStringLiteral("▁");
    return bar;
}

std::unique_ptr<SQLite::Database> ChannelDiagnosticsHelper::openDatabase(const QString &path)
{
    // Checked first so that a missing file or a folder gives null without reaching SQLite. Opening
    // reads little of the file, so one that is not a database may only throw at its first query.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return nullptr;
    try {
        return std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READONLY);
    } catch (const std::exception &) {
        return nullptr;
    }
}

std::unique_ptr<SQLite::Database> ChannelDiagnosticsHelper::openDatabase()
{
    return openDatabase(TrackDatabase::defaultPath());
}

QString ChannelDiagnosticsHelper::channelFilter(ChannelType, const QString &column)
{
    // There are no parentheses around the OR, so a caller adding an AND has to supply them. The
    // column is pasted into the SQL as it is and must be a plain column name.
    return column + u" = ? OR " + column + u" LIKE ?";
}

QStringList ChannelDiagnosticsHelper::channelFilterArguments(ChannelType type)
{
    const QString raw = rawValue(type);
    // The colon keeps out types that merely share a prefix: for raw value "abc", the ids "abc" and
    // "abc:2" match, "abcd" does not.
    return { raw, raw + u":%" };
}

ChannelDiagnosticsHelper::PublishStats ChannelDiagnosticsHelper::publishStats(
    SQLite::Database &db, ChannelType type, int limit)
{
    const QString sql = u"SELECT status, error_message FROM channel_outbox WHERE ("
        + channelFilter(type, QStringLiteral("channel_id"))
        + u") AND status IN ('completed', 'failed') ORDER BY last_attempt_at DESC LIMIT ?";
    SQLite::Statement query(db, sql.toStdString());
    bindChannel(query, type);
    query.bind(3, limit);

    struct Row
    {
        bool completed;
        std::optional<QString> errorMessage;
    };
    QList<Row> rows;
    while (query.executeStep()) {
        const SQLite::Column message = query.getColumn(1);
        rows.append({ columnText(query.getColumn(0)) == u"completed",
            message.isNull() ? std::nullopt : std::optional<QString>(columnText(message)) });
    }

    PublishStats stats;
    // The query returns newest first because LIMIT must keep the latest attempts; walking
    // backwards gives the oldest-first order.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        stats.results.append(row->completed);
    // Walks newest first. A failure without a message takes no slot: failed "a", completed, failed
    // with null, failed "b" gives "a", "b".
    for (const Row &row : std::as_const(rows)) {
        if (stats.recentErrors.size() == 3)
            break;
        if (!row.completed && row.errorMessage)
            stats.recentErrors << *row.errorMessage;
    }
    return stats;
}

std::optional<QDateTime> ChannelDiagnosticsHelper::lastPublishedAt(SQLite::Database &db, ChannelType type)
{
    const QString sql = u"SELECT published_at FROM channel_publications WHERE "
        + channelFilter(type, QStringLiteral("channel_id")) + u" ORDER BY published_at DESC LIMIT 1";
    SQLite::Statement query(db, sql.toStdString());
    bindChannel(query, type);
    if (!query.executeStep())
        return std::nullopt;
    return StoredForm::readDate(StoredForm::columnValue(query.getColumn(0)));
}

std::optional<TextMap> ChannelDiagnosticsHelper::instanceConfig(SQLite::Database &db, ChannelType type)
{
    SQLite::Statement query(db, "SELECT config FROM channel_instances WHERE instance_id = ?");
    query.bind(1, rawValue(type).toStdString());
    if (!query.executeStep())
        return std::nullopt;
    const SQLite::Column config = query.getColumn(0);
    // A row with a null config gives an empty map, which keeps it distinct from a missing row.
    if (config.isNull())
        return TextMap();
    return StoredForm::readTextMap(StoredForm::columnValue(config));
}

bool ChannelDiagnosticsHelper::hasEnabledInstance(SQLite::Database &db, ChannelType type)
{
    SQLite::Statement query(db, "SELECT 1 FROM channel_instances WHERE channel_type = ? AND is_enabled = 1 LIMIT 1");
    query.bind(1, rawValue(type).toStdString());
    return query.executeStep();
}

QString ChannelDiagnosticsHelper::mask(const QString &text)
{
    const QStringList characters = graphemes(text);
    // Counted in graphemes, so no visible character is split. At nine, three characters stay
    // hidden: "abcdefghi" becomes "abc*****ghi".
    if (characters.size() < 9)
        return QStringLiteral("*****");
    return characters.mid(0, 3).join(QString()) + u"*****" + characters.mid(characters.size() - 3).join(QString());
}

QString ChannelDiagnosticsHelper::reportableErrorMessage(const QString &message)
{
    // A response body or a stack of details follows the first line; neither belongs in a report.
    QString text = message.section(u'\n', 0, 0).trimmed();

    static const QRegularExpression address(QStringLiteral("\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]+"));
    QString cleaned;
    qsizetype last = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        cleaned += text.mid(last, match.capturedStart() - last);
        const QUrl url(match.captured(), QUrl::TolerantMode);
        // Only scheme and host survive; user info, port, path and query are dropped. An address
        // without a host, such as a file one, is replaced whole.
        cleaned
            += url.isValid() && !url.host().isEmpty() ? url.scheme() + u"://" + url.host() : QStringLiteral("<URL>");
        last = match.capturedEnd();
    }
    cleaned += text.mid(last);

    // Tokens, keys and signatures: long runs of letters mixed with digits.
    static const QRegularExpression tokenLike(QStringLiteral("[A-Za-z0-9_\\-.=+/]{24,}"));
    QString masked;
    last = 0;
    for (auto it = tokenLike.globalMatch(cleaned); it.hasNext();) {
        const auto match = it.next();
        const QString word = match.captured();
        const bool hasDigit = std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isDigit(); });
        const bool hasLetter = std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetter(); });
        // Both a digit and a letter are required, so a long plain word or a row of dashes stays
        // readable. A masked 32-character key shrinks to 11 characters.
        masked += cleaned.mid(last, match.capturedStart() - last) + (hasDigit && hasLetter ? mask(word) : word);
        last = match.capturedEnd();
    }
    masked += cleaned.mid(last);

    // Cut last: shortening earlier could leave under 24 characters of a token, which the pattern
    // would then miss. A 250-character text keeps 199 plus the ellipsis, 200 in all.
    if (masked.size() > kMaximumErrorLength)
        masked = masked.left(kMaximumErrorLength - 1) + u"…";
    return masked;
}

} // namespace tunestead
