/*
 * Delivers a listen to its month's files. A write takes the process-wide export lock, then runs
 * its checks in order: a usable folder, the stored enrichment signature, the stored time zone, and
 * the column count of the month's CSV file. The first of the last three that no longer fits hands
 * over to a full regeneration, which covers the new listen too, so nothing is appended afterwards.
 * If they all fit, the listen is appended to the formats switched on, JSON Lines before CSV. Disk
 * work runs off the calling thread, while settings and logging stay in the coroutine.
 */
#include "app/channels/files/files_channel.h"

#include "app/channels/channel_factory.h"
#include "app/channels/exportable_track.h"
#include "app/channels/files/export_file_formats.h"
#include "app/channels/files/export_file_lock.h"
#include "app/channels/files/files_channel_error.h"
#include "app/channels/files/files_log.h"
#include "app/persistence/database/channel_instance.h"
#include "app/services/folder_access/exports_folder_access.h"
#include "basics/diagnosing/log_line.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/async/generators.h"
#include "kit/async/off_thread.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QFile>

#include <algorithm>

namespace tunestead {

namespace {

QString filePath(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

enum class AppendResult
{
    added,
    alreadyThere,
};

// Each append first looks for the listen: a delivery that is tried again after its first try
// wrote one format, or after a regeneration wrote it, must not give the listen twice.

AppendResult appendJsonLine(const QString &path, const QUuid &listenID, const QByteArray &line)
{
    // The search and the append open the file separately; the lock taken in write() keeps another
    // Files operation from getting in between.
    if (export_files::jsonLinesHoldsListen(path, listenID))
        return AppendResult::alreadyThere;
    export_files::appendBytes(path, line);
    return AppendResult::added;
}

AppendResult appendCsvRow(
    const QString &path, const QUuid &listenID, const QByteArray &row, const QByteArray &headerAndRow)
{
    // Header and first row go out in a single append. If it fails, appendBytes removes the new
    // file, so no file with only a header is left to be taken for a finished one.
    if (!QFile::exists(path)) {
        export_files::appendBytes(path, headerAndRow);
        return AppendResult::added;
    }
    if (export_files::csvHoldsListen(path, listenID))
        return AppendResult::alreadyThere;
    export_files::appendBytes(path, row);
    return AppendResult::added;
}

void logAppend(const QString &prefix, AppendResult result, const QString &name)
{
    if (result == AppendResult::added)
        writeChannelLog(
            lcFilesChannel, ChannelLogLevel::info, prefix + QStringLiteral("Added to ") + name, "write(_:)");
    else
        writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
            prefix + QStringLiteral("Already in ") + name + QStringLiteral(", not added again"), "write(_:)");
}

} // namespace

FilesChannel::Dependencies FilesChannel::Dependencies::resolve(Settings *settings)
{
    // timeZone and saving are not set here and keep the defaults of the struct: the system zone
    // and the live commit.
    Dependencies dependencies;
    dependencies.activeEnrichmentChannelTypes = dependency<ActiveEnrichmentChannelTypesClientKey>();
    dependencies.persistence = dependency<FilesExportPersistence>();
    dependencies.folderAccess = dependency<ExportsFolderAccessKey>();
    dependencies.settings = settings;
    dependencies.fileManager = dependency<FileManagerClient>();
    return dependencies;
}

FilesChannel::FilesChannel(ChannelInstanceID instanceID, QString displayName, TextMap config, Dependencies dependencies)
    : m_instanceID(std::move(instanceID))
    , m_displayName(std::move(displayName))
    , m_config(std::move(config))
    , m_dependencies(std::move(dependencies))
{
}

SettingKey<QString> FilesChannel::enrichmentSignatureSetting()
{
    return { QStringLiteral("filesEnrichmentSignature"), QString() };
}

SettingKey<QString> FilesChannel::timeZoneSetting()
{
    return { QStringLiteral("filesExportTimeZone"), QString() };
}

QString FilesChannel::enrichmentSignature(const QList<ChannelType> &types)
{
    QStringList raw;
    for (ChannelType type : types)
        raw.append(rawValue(type));
    // Sorting makes the signature independent of the order the types come in: lastfm then deezer
    // gives "deezer,lastfm", the same as deezer then lastfm. Without it a mere reordering would
    // rewrite every month.
    std::sort(raw.begin(), raw.end());
    return raw.join(QLatin1Char(','));
}

bool FilesChannel::hasExportFolder(const Settings &settings)
{
    // Looks at the stored text only. A folder deleted since still counts as configured, and the
    // write then fails in grantedFolder().
    return isPresent(settings.value(ExportsFolderAccess::bookmarkSetting()));
}

bool FilesChannel::isConfigured() const
{
    return m_dependencies.settings && hasExportFolder(*m_dependencies.settings);
}

bool FilesChannel::isOn(const char *key) const
{
    // The comparison is exact, so a missing key, "True" and "1" all leave the format off.
    return m_config.value(QString::fromLatin1(key)) == u"true";
}

std::optional<QString> FilesChannel::grantedFolder() const
{
    return m_dependencies.folderAccess->exportFolder();
}

std::optional<QString> FilesChannel::storedSignature() const
{
    const SettingKey<QString> key = enrichmentSignatureSetting();
    // Presence is asked for separately, because value() would answer a missing key with the
    // default empty text, which is also the valid signature of no active type.
    if (!m_dependencies.settings || !m_dependencies.settings->contains(key.name))
        return std::nullopt;
    const QString stored = m_dependencies.settings->value(key);
    // An empty text is the signature of no active type, stored by a regeneration; only white
    // space counts as nothing stored.
    if (!stored.isEmpty() && isBlank(stored))
        return std::nullopt;
    return stored;
}

// Although const, this writes a setting on first use: with no zone stored it notes the current one
// and reports no change, so existing files are not rewritten just because the zone was unknown.
bool FilesChannel::zoneChanged(const QTimeZone &zone) const
{
    if (!m_dependencies.settings)
        return false;
    const QString current = QString::fromUtf8(zone.id());
    const QString stored = m_dependencies.settings->value(timeZoneSetting());
    if (stored.isEmpty()) {
        // Files written before the zone was noted followed this one, as far as can be told.
        m_dependencies.settings->setValue(timeZoneSetting(), current);
        return false;
    }
    return stored != current;
}

QCoro::Task<void> FilesChannel::write(TrackWithContext context, CancellationToken token) const
{
    // The turn is a local of this coroutine, so it is given back when exportListen finishes or
    // throws. Taking it before the first read keeps the checks and the append on the same state of
    // the files.
    ExportFileLock::Holder turn = co_await ExportFileLock::shared().acquire(token);
    co_await exportListen(std::move(context), token);
}

QCoro::Task<void> FilesChannel::exportListen(TrackWithContext context, CancellationToken token) const
{
    const std::optional<QString> folder = grantedFolder();
    if (!folder) {
        writeChannelLog(lcFilesChannel, ChannelLogLevel::warning,
            QStringLiteral("No folder access granted, skipping export"), "write(_:)");
        throw FilesChannelError(FilesChannelError::Kind::noFolderAccess);
    }
    // Fetched once and passed on, so the signature, the expected column count and the appended row
    // are all based on the same types.
    const QList<ChannelType> channels = co_await m_dependencies.activeEnrichmentChannelTypes.fetch();
    const std::optional<QString> stored = storedSignature();
    // Stored "deezer" against active deezer and lastfm differs and regenerates. A stored empty
    // text is a value to compare, so it is logged as a change and not as a first export.
    if (!stored || *stored != enrichmentSignature(channels)) {
        const QString reason = stored ? QStringLiteral("Enrichment channels changed")
                                      : QStringLiteral("First export with signature tracking");
        writeChannelLog(
            lcFilesChannel, ChannelLogLevel::info, reason + QStringLiteral(", regenerating all months"), "write(_:)");
        // The listen is stored already: the regeneration writes it with all the others.
        co_await regenerateAll(token);
        co_return;
    }
    const QTimeZone zone = m_dependencies.timeZone();
    if (zoneChanged(zone)) {
        writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
            QStringLiteral("Time zone changed, regenerating all months"), "write(_:)");
        co_await regenerateAll(token);
        co_return;
    }

    // A listen belongs to the month it was heard in, whenever it is delivered.
    const QString month = monthString(context.listen.recognizedAt, zone);
    if (isOn("exportCSV")) {
        const QString csvPath = filePath(*folder, csvFileName(month));
        // With deezer as the only active type this is 20 columns; a file begun with the plain 15
        // would take rows that do not fit its header. A file that does not exist yet is no
        // mismatch, and the append creates it.
        const qsizetype columns = ExportableTrack::csvHeaders(channels).size();
        std::function<QCoro::Task<bool>()> check = [csvPath, columns] {
            return runOffThread([csvPath, columns] { return export_files::csvHeadersMismatch(csvPath, columns); });
        };
        const bool mismatch = co_await m_dependencies.folderAccess->withFolderAccess(check);
        if (mismatch) {
            writeChannelLog(lcFilesChannel, ChannelLogLevel::info,
                QStringLiteral("CSV headers mismatch, regenerating all months"), "write(_:)");
            co_await regenerateAll(token);
            co_return;
        }
    }

    // Folder, context and types are captured by value, so the work holds its own copies while it
    // is suspended; the channel itself must stay alive until the await ends.
    std::function<QCoro::Task<void>()> append
        = [this, folder = *folder, context, channels] { return appendListen(folder, context, channels); };
    co_await m_dependencies.folderAccess->withFolderAccess(append);
}

QCoro::Task<void> FilesChannel::appendListen(
    QString folder, TrackWithContext context, QList<ChannelType> enrichmentChannels) const
{
    const QString prefix = listenPrefix(context.listen.id);
    const QString month = monthString(context.listen.recognizedAt, m_dependencies.timeZone());
    const ExportableTrack record = ExportableTrack::from(context, enrichmentChannels);
    const QUuid listenID = context.listen.id;

    // Lambdas are named before they are awaited (see docs/coroutines.md).
    auto makeFolder = [folder] { export_files::makeFolder(folder); };
    // Comes first because appendBytes creates a missing file but not a missing folder.
    co_await runOffThread(makeFolder);
    if (isOn("exportJSONL")) {
        const QString name = jsonLinesFileName(month);
        // The text is built here, when the lambda is made; only the search and the append run off
        // the thread.
        auto appendLine = [path = filePath(folder, name), listenID, line = jsonLinesText({ record })] {
            return appendJsonLine(path, listenID, line);
        };
        const AppendResult result = co_await runOffThread(appendLine);
        logAppend(prefix, result, name);
    }
    // A failure here leaves the JSON line in place. The next try finds it there and adds only the
    // missing CSV row.
    if (isOn("exportCSV")) {
        const QString name = csvFileName(month);
        // Both texts are prepared because only appendCsvRow, on the other thread, learns whether
        // the file exists and so whether the header is needed.
        auto appendRow
            = [path = filePath(folder, name), listenID, row = csvFileText({ record }, enrichmentChannels, false),
                  headerAndRow = csvFileText({ record }, enrichmentChannels, true)] {
                  return appendCsvRow(path, listenID, row, headerAndRow);
              };
        const AppendResult result = co_await runOffThread(appendRow);
        logAppend(prefix, result, name);
    }
}

FilesChannelKind::FilesChannelKind(Settings *settings)
    : m_settings(settings)
{
}

ChannelKindPointer FilesChannelKind::make()
{
    return std::make_shared<FilesChannelKind>(&Settings::standard());
}

bool FilesChannelKind::isTypeConfigured() const
{
    return m_settings && FilesChannel::hasExportFolder(*m_settings);
}

ChannelPointer FilesChannelKind::makeChannel(const ChannelInstance &instance, const ChannelBuildContext &) const
{
    // Dependencies are resolved anew for each channel made, from the container in force at that
    // moment.
    return std::make_shared<const FilesChannel>(
        instance.instanceID, instance.displayName, instance.config, FilesChannel::Dependencies::resolve(m_settings));
}

} // namespace tunestead
