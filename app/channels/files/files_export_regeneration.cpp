// The regeneration half of the Files channel: month files rewritten whole from the database.
#include "app/channels/exportable_track.h"
#include "app/channels/files/export_file_formats.h"
#include "app/channels/files/export_file_lock.h"
#include "app/channels/files/files_channel.h"
#include "app/channels/files/files_channel_error.h"
#include "app/channels/files/files_log.h"
#include "app/services/folder_access/exports_folder_access.h"
#include "basics/diagnosing/log_line.h"
#include "kit/async/generators.h"
#include "kit/async/off_thread.h"
#include "kit/settings/settings.h"

#include <QFileInfo>

#include <set>

namespace tunestead {

namespace {

// The names that log lines give as their function. They are fixed texts, so helpers can log under
// the name of the operation they belong to, as removeMonthsWithoutListens does.
constexpr const char *kRegenerateAll = "regenerateAllMonthFiles()";
constexpr const char *kRegenerateMonth = "regenerateMonthFiles(monthString:excludingTrackID:)";

// Keeps the order and number of the records, so the count logged after a rewrite is the count of
// listens, not of distinct tracks.
QList<ExportableTrack> exportRecords(const QList<TrackWithContext> &records, const QList<ChannelType> &channels)
{
    QList<ExportableTrack> result;
    result.reserve(records.size());
    for (const TrackWithContext &record : records)
        result.append(ExportableTrack::from(record, channels));
    return result;
}

} // namespace

// Takes the export lock for the whole run. regenerateAll and regenerateMonth don't take it
// themselves, so whoever calls them must already hold it.
QCoro::Task<void> FilesChannel::regenerateAllMonthFiles() const
{
    ExportFileLock::Holder turn = co_await ExportFileLock::shared().acquire();
    const CancellationToken never;
    co_await regenerateAll(never);
}

// The id given here is compared with listen ids in monthRecords, not with track ids, so a track
// heard twice in the month loses only the one listen.
QCoro::Task<void> FilesChannel::regenerateMonthFiles(QString monthString, std::optional<QUuid> excludingTrackID) const
{
    ExportFileLock::Holder turn = co_await ExportFileLock::shared().acquire();
    co_await regenerateMonth(std::move(monthString), excludingTrackID);
}

QCoro::Task<void> FilesChannel::like(TrackWithContext context, CancellationToken token) const
{
    return regenerateAfter(std::move(context), QStringLiteral("like"), false, token);
}

QCoro::Task<void> FilesChannel::unlike(TrackWithContext context, CancellationToken token) const
{
    return regenerateAfter(std::move(context), QStringLiteral("unlike"), false, token);
}

// Passing true makes the listen's own id the excluded one on the single-month path, so the month
// file can be written without it while its row is still stored.
QCoro::Task<void> FilesChannel::remove(TrackWithContext context, CancellationToken token) const
{
    return regenerateAfter(std::move(context), QStringLiteral("track deletion"), true, token);
}

// Shared path of like, unlike and remove. It rewrites the month of the listen, or every month when
// the time zone has changed since the files were written.
QCoro::Task<void> FilesChannel::regenerateAfter(
    TrackWithContext context, QString reason, bool excludeListen, CancellationToken token) const
{
    // The holder lives until the coroutine ends, so the zone check and the rewrite happen in one
    // turn.
    ExportFileLock::Holder turn = co_await ExportFileLock::shared().acquire(token);
    const QTimeZone zone = m_dependencies.timeZone();
    // A new zone can move listens across a month border, so one month isn't enough. For example,
    // 22:30 UTC on 31 March 2024 is in March in UTC but 00:30 on 1 April in Berlin.
    if (zoneChanged(zone)) {
        writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
            listenPrefix(context.listen.id) + QStringLiteral("Time zone changed, regenerating all months after ")
                + reason,
            excludeListen ? "delete(_:)" : "regenerate(_:)");
        co_await regenerateAll(token);
        co_return;
    }
    const QString month = monthString(context.listen.recognizedAt, zone);
    // The reason doubles as the function name for likes: "like" gives "like(_:)". "track deletion"
    // is no function name, so that case has a fixed one.
    const QString operation = excludeListen ? QStringLiteral("delete(_:)") : reason + QStringLiteral("(_:)");
    // The byte array behind the last argument lives only until this statement ends, so the pointer
    // must not be kept beyond the call.
    writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
        listenPrefix(context.listen.id) + QStringLiteral("Regenerating ") + month
            + QStringLiteral(" after ") + reason,
        operation.toLatin1().constData());
    const std::optional<QUuid> excluded = excludeListen ? std::optional<QUuid>(context.listen.id) : std::nullopt;
    co_await regenerateMonth(month, excluded);
}

// Must run under the export lock. It derives the months from the stored listens, rewrites them one
// by one, prunes files of other months, and stores the signature and zone last.
QCoro::Task<void> FilesChannel::regenerateAll(CancellationToken token) const
{
    const QList<QDateTime> dates = co_await m_dependencies.persistence.fetchListenDates();
    const QTimeZone zone = m_dependencies.timeZone();
    // The set drops duplicates and keeps the months sorted; the loop below relies on that order.
    std::set<QString> months;
    for (const QDateTime &date : dates)
        months.insert(monthString(date, zone));
    if (months.empty()) {
        writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
            QStringLiteral("No listens found, nothing to regenerate"), kRegenerateAll);
        co_return;
    }
    writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
        QStringLiteral("Regenerating files for ") + QString::number(months.size()) + QStringLiteral(" months"),
        kRegenerateAll);
    // Oldest month first; the first failure ends the run before the signature is stored, so the
    // next write tries again.
    for (const QString &month : months) {
        // Cancellation is checked between months only, so a month that has begun is rewritten in
        // full first.
        token.throwIfCancelled();
        co_await regenerateMonth(month, std::nullopt);
    }
    // The months that hold no listen now (after a zone change their listens went to the next
    // month) lose their files, so that each listen is in one month file of each format.
    if (const std::optional<QString> folder = grantedFolder()) {
        token.throwIfCancelled();
        // The function object is a named local, so it stays alive in this coroutine while the
        // pruning is awaited.
        std::function<QCoro::Task<void>()> prune
            = [this, folder = *folder, months] { return removeMonthsWithoutListens(folder, months); };
        co_await m_dependencies.folderAccess->withFolderAccess(prune);
    }
    const QList<ChannelType> channels = co_await m_dependencies.activeEnrichmentChannelTypes.fetch();
    // Settings may be null; the files are still written, but no signature or zone is remembered.
    if (m_dependencies.settings) {
        m_dependencies.settings->setValue(enrichmentSignatureSetting(), enrichmentSignature(channels));
        // Stores the zone read at the start of this run, the one that sorted the listens into
        // months.
        m_dependencies.settings->setValue(timeZoneSetting(), QString::fromUtf8(zone.id()));
    }
}

// Must run under the export lock. Folder and month are checked and the records read before any
// file is touched, so a failure up to there leaves the month's files as they were.
QCoro::Task<void> FilesChannel::regenerateMonth(QString month, std::optional<QUuid> excludedListenID) const
{
    const std::optional<QString> folder = grantedFolder();
    if (!folder) {
        writeChannelLog(lcFilesChannel, ChannelLogLevel::warning,
            QStringLiteral("No folder access granted, skipping regeneration"), kRegenerateMonth);
        throw FilesChannelError(FilesChannelError::Kind::noFolderAccess);
    }
    // The borders are moments in the current zone. March 2024 in Berlin runs from 23:00 UTC on 29
    // February to 22:00 UTC on 31 March, because summer time starts in between.
    const std::optional<MonthRange> range = monthRange(month, m_dependencies.timeZone());
    if (!range) {
        writeChannelLog(lcFilesChannel, ChannelLogLevel::warning, QStringLiteral("Invalid month string: ") + month,
            kRegenerateMonth);
        throw FilesChannelError(FilesChannelError::Kind::invalidMonthString);
    }
    // An empty result doesn't stop the run: when a month's only listen is excluded, its files are
    // rewritten with no tracks.
    QList<TrackWithContext> records
        = co_await m_dependencies.persistence.fetchMonthRecords(range->start, range->end, excludedListenID);
    QList<ChannelType> channels = co_await m_dependencies.activeEnrichmentChannelTypes.fetch();
    writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
        QStringLiteral("Regenerating files for ") + month + QStringLiteral(" with ") + QString::number(records.size())
            + QStringLiteral(" tracks, ") + QString::number(channels.size()) + QStringLiteral(" enrichment channels"),
        kRegenerateMonth);

    // The log line above still reads both sizes, so the lists may be moved only from here on.
    // rewriteMonth takes its arguments by value, so its coroutine doesn't refer to the lambda's
    // captures.
    std::function<QCoro::Task<void>()> rewrite
        = [this, folder = *folder, month, records = std::move(records), channels = std::move(channels)] {
              return rewriteMonth(folder, month, records, channels);
          };
    co_await m_dependencies.folderAccess->withFolderAccess(rewrite);
}

QCoro::Task<void> FilesChannel::rewriteMonth(
    QString folder, QString month, QList<TrackWithContext> records, QList<ChannelType> enrichmentChannels) const
{
    const QList<ExportableTrack> exported = exportRecords(records, enrichmentChannels);
    const QString count = QString::number(exported.size());
    // A copy for the worker lambdas, which then need nothing from this object.
    const WholeFileSaving saving = m_dependencies.saving;

    auto makeFolder = [folder] { export_files::makeFolder(folder); };
    co_await runOffThread(makeFolder);
    // Each file is replaced whole or not at all; a failure before the CSV file leaves it untouched.
    if (isOn("exportJSONL")) {
        const QString name = jsonLinesFileName(month);
        // The text is built here, when the lambda is created; only the replacing of the file runs
        // off the thread.
        auto replace = [path = QString(folder + QLatin1Char('/') + name), text = jsonLinesText(exported), saving] {
            export_files::replaceWhole(path, text, saving);
        };
        co_await runOffThread(replace);
        writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
            QStringLiteral("JSONL | ") + name + QStringLiteral(" | Regenerated with ") + count
                + QStringLiteral(" tracks"),
            "regenerateJSONL(tracks:enrichmentChannels:monthString:to:)");
    }
    // By now the JSONL file may already be new. If this step fails, the two formats differ until
    // the month is written again.
    if (isOn("exportCSV")) {
        const QString name = csvFileName(month);
        auto replace
            = [path = QString(folder + QLatin1Char('/') + name), text = csvFileText(exported, enrichmentChannels, true),
                  saving] { export_files::replaceWhole(path, text, saving); };
        co_await runOffThread(replace);
        writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
            QStringLiteral("CSV | ") + name + QStringLiteral(" | Regenerated with ") + count
                + QStringLiteral(" tracks"),
            "regenerateCSV(tracks:enrichmentChannels:monthString:to:)");
    }
}

// Expects to run inside withFolderAccess, with months holding every month that has a listen. Files
// of those months are kept.
QCoro::Task<void> FilesChannel::removeMonthsWithoutListens(QString folder, std::set<QString> months) const
{
    // Only the program's own files of a format it writes: the folder is the user's, and a
    // format switched off keeps the files it had.
    auto find = [folder, header = ExportableTrack::csvHeaders({}).join(QLatin1Char(',')).toUtf8()] {
        // The header is built without enrichment types, so it doesn't vary with the channels that
        // are active.
        return export_files::ownMonthFiles(folder, header);
    };
    const QStringList names = co_await runOffThread(find);
    const QString prefix = QStringLiteral("tracks-");
    for (const QString &name : names) {
        // A name without this ending is taken for a CSV file, both in the switch check and in the
        // log.
        const bool isJsonLines = name.endsWith(QStringLiteral(".jsonl"));
        // The prefix is seven characters long and the month takes the next seven:
        // "tracks-2024-03.csv" gives "2024-03".
        if (months.count(name.mid(prefix.size(), 7)) != 0 || !isOn(isJsonLines ? "exportJSONL" : "exportCSV"))
            continue;
        auto remove = [path = QString(folder + QLatin1Char('/') + name)] { export_files::removeFile(path); };
        co_await runOffThread(remove);
        writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
            (isJsonLines ? QStringLiteral("JSONL | ") : QStringLiteral("CSV | ")) + name
                + QStringLiteral(" | Removed, its month holds no listen"),
            kRegenerateAll);
    }
}

// Without a folder this only logs a warning and returns, whereas regenerateMonth throws.
void FilesChannel::openFolderInFinder() const
{
    const ExportsFolderAccess &access = *m_dependencies.folderAccess;
    if (!access.isGranted()) {
        writeChannelLog(lcFilesChannel, ChannelLogLevel::warning,
            QStringLiteral("No folder access granted, can't open anything"), "openFolderInFinder()");
        return;
    }
    // A grant alone doesn't guarantee a folder, so the missing path is handled separately.
    const std::optional<QString> folder = access.writableFolder();
    if (!folder) {
        writeChannelLog(lcFilesChannel, ChannelLogLevel::warning,
            QStringLiteral("No bookmark URL, can't open anything"), "openFolderInFinder()");
        return;
    }
    m_dependencies.fileManager.showFolder(*folder);
}

} // namespace tunestead
