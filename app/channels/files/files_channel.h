#pragma once

#include "app/channels/channel_kind.h"
#include "app/channels/files/export_file_store.h"
#include "app/channels/files/file_manager_client.h"
#include "app/channels/files/files_export_persistence.h"
#include "app/channels/output_channel.h"
#include "app/dependencies/active_enrichment_channel_types_client.h"
#include "kit/settings/setting_key.h"

#include <QTimeZone>

#include <functional>

#include <memory>
#include <optional>
#include <set>

namespace tunestead {

class ExportsFolderAccess;
class Settings;
struct ExportableTrack;

/// The channel of the Files instance: every published listen goes into the JSON Lines and CSV
/// files of its month in the export folder ("exportJSONL" and "exportCSV" switch each format on
/// when exactly "true"). A change of the exported enrichment columns, or a month's CSV file
/// whose header no longer fits, rewrites every month from the database instead. Likes, unlikes
/// and deletions rewrite the listen's month. The channel records no publication of its own.
///
/// All file work of the process's Files channels runs one operation at a time, and each
/// operation holds its turn from its first read to its last write.
class FilesChannel : public OutputChannel, public ExportFileRegenerating
{
public:
    struct Dependencies
    {
        ActiveEnrichmentChannelTypesClient activeEnrichmentChannelTypes;
        FilesExportPersistence persistence;
        std::shared_ptr<ExportsFolderAccess> folderAccess;
        /// The application settings (enrichment signature, bookmark); must outlive the channel.
        Settings *settings = nullptr;
        /// Month files follow the calendar months of the zone this gives at the moment of writing.
        std::function<QTimeZone()> timeZone = [] { return QTimeZone::systemTimeZone(); };
        WholeFileSaving saving = WholeFileSaving::live();
        FileManagerClient fileManager;

        /// The clients and holder of the container in force, over `settings`.
        static Dependencies resolve(Settings *settings);
    };

    FilesChannel(ChannelInstanceID instanceID, QString displayName, TextMap config, Dependencies dependencies);

    /// "filesEnrichmentSignature": the signature of the last complete regeneration.
    static SettingKey<QString> enrichmentSignatureSetting();
    /// "filesExportTimeZone": the zone whose months the files follow. Once the zone has changed,
    /// rewriting one month would leave a listen of its edge in no file: every month is rewritten.
    static SettingKey<QString> timeZoneSetting();
    /// The raw values of `types`, sorted and joined with ","; empty for none.
    static QString enrichmentSignature(const QList<ChannelType> &types);
    /// True when "filesExportFolderBookmark" holds more than white space.
    static bool hasExportFolder(const Settings &settings);

    ChannelInstanceID instanceID() const override { return m_instanceID; }
    ChannelType channelType() const override { return ChannelType::files; }
    QString displayName() const override { return m_displayName; }
    /// The same test as the type's: a stored export folder.
    bool isConfigured() const override;
    TextMap config() const override { return m_config; }

    /// Adds the listen to its month's files; a listen already in a file is not added again.
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Rewrite the listen's month.
    QCoro::Task<void> like(TrackWithContext context, CancellationToken token = {}) const override;
    QCoro::Task<void> unlike(TrackWithContext context, CancellationToken token = {}) const override;
    /// Rewrites the listen's month without the listen, whether or not it is still stored.
    QCoro::Task<void> remove(TrackWithContext context, CancellationToken token = {}) const override;

    /// Rewrites the files of every month that holds listens, oldest month first, then stores the
    /// enrichment signature. The first failing month ends the run.
    QCoro::Task<void> regenerateAllMonthFiles() const override;
    /// Rewrites one month ("yyyy-MM") from the database, leaving out the listen
    /// `excludingTrackID` (a listen's identifier, whatever the name says).
    QCoro::Task<void> regenerateMonthFiles(QString monthString, std::optional<QUuid> excludingTrackID = {}) const;
    /// Shows the export folder in the file manager.
    void openFolderInFinder() const;

private:
    // These expect the caller to hold the export-file lock.
    QCoro::Task<void> exportListen(TrackWithContext context, CancellationToken token) const;
    QCoro::Task<void> appendListen(
        QString folder, TrackWithContext context, QList<ChannelType> enrichmentChannels) const;
    QCoro::Task<void> regenerateAll(CancellationToken token) const;
    QCoro::Task<void> regenerateMonth(QString month, std::optional<QUuid> excludedListenID) const;
    QCoro::Task<void> rewriteMonth(
        QString folder, QString month, QList<TrackWithContext> records, QList<ChannelType> enrichmentChannels) const;
    QCoro::Task<void> removeMonthsWithoutListens(QString folder, std::set<QString> months) const;
    QCoro::Task<void> regenerateAfter(
        TrackWithContext context, QString reason, bool excludeListen, CancellationToken token) const;

    /// The granted folder's path, or none without a grant or when the folder no longer exists.
    std::optional<QString> grantedFolder() const;
    /// The stored signature; none when there is none to compare with.
    std::optional<QString> storedSignature() const;
    /// Whether the files follow another zone's months than the current one. Notes the current
    /// zone when none is stored.
    bool zoneChanged(const QTimeZone &zone) const;
    bool isOn(const char *key) const;

    ChannelInstanceID m_instanceID;
    QString m_displayName;
    TextMap m_config;
    Dependencies m_dependencies;
};

/// The Files channel type: one instance, "files", no track actions. Install it with
/// `InstalledChannelKinds`.
class FilesChannelKind : public ChannelKind
{
public:
    /// `settings` must outlive the kind.
    explicit FilesChannelKind(Settings *settings);
    /// Over the application's settings.
    static ChannelKindPointer make();

    ChannelType channelType() const override { return ChannelType::files; }
    QString defaultDisplayName() const override { return QStringLiteral("Files"); }
    /// A stored export folder.
    bool isTypeConfigured() const override;
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;

private:
    Settings *m_settings;
};

} // namespace tunestead
