/*
 * Tracks the export folder for the page and runs the page's three actions. The holder's signals
 * and the directory watch all end in folderMayHaveChanged, which re-aims the watch and emits
 * changed only if the folder differs from the one in m_shownFolder. Opening and regenerating go
 * through the FilesPageChannel dependency; regeneration emits changed itself, since its error is
 * not part of the folder comparison.
 */
#include "app/ui/channel_pages/files_settings_model.h"

#include "app/channels/files/files_channel.h"
#include "app/services/folder_access/exports_folder_access.h"
#include "app/ui/channel_pages/channel_validation_state.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"
#include "kit/settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <exception>

namespace tunestead {

namespace {

FilesChannel channelOf(const ChannelInstance &instance)
{
    return FilesChannel(instance.instanceID, instance.displayName, instance.config,
        FilesChannel::Dependencies::resolve(&Settings::standard()));
}

// Takes the instance by value so that the coroutine frame owns it; the channel is a local there
// too and lives until the rewrite ends.
QCoro::Task<void> regenerate(ChannelInstance instance)
{
    const FilesChannel channel = channelOf(instance);
    co_await channel.regenerateAllMonthFiles();
}

} // namespace

FilesPageChannel FilesPageChannel::liveValue()
{
    return {
        .openFolder = [](const ChannelInstance &instance) { channelOf(instance).openFolderInFinder(); },
        .regenerateAllMonthFiles = [](const ChannelInstance &instance) { return regenerate(instance); },
    };
}

FilesPageChannel FilesPageChannel::testValue()
{
    return {
        .openFolder = unimplemented<void(const ChannelInstance &)>(QStringLiteral("FilesPageChannel.openFolder")),
        .regenerateAllMonthFiles = unimplemented<QCoro::Task<void>(const ChannelInstance &)>(
            QStringLiteral("FilesPageChannel.regenerateAllMonthFiles")),
    };
}

FilesSettingsModel::FilesSettingsModel(std::shared_ptr<ExportsFolderAccess> access, QObject *parent)
    : QObject(parent)
    , m_access(std::move(access))
{
    // Without a holder nothing is connected, folder() stays empty and the page shows its notice.
    if (!m_access)
        return;
    ExportsFolderAccess *holder = m_access.get();
    connect(holder, &ExportsFolderAccess::isGrantedChanged, this, &FilesSettingsModel::folderMayHaveChanged);
    connect(holder, &ExportsFolderAccess::bookmarkURLChanged, this, &FilesSettingsModel::folderMayHaveChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FilesSettingsModel::folderMayHaveChanged);
    m_shownFolder = folder();
    watchFolder();
}

std::optional<QString> FilesSettingsModel::folder() const
{
    return m_access ? m_access->exportFolder() : std::nullopt;
}

bool FilesSettingsModel::showsLocation() const
{
    return folder().has_value();
}

void FilesSettingsModel::watchFolder()
{
    const std::optional<QUrl> chosen = m_access ? m_access->bookmarkURL() : std::nullopt;
    QString watched;
    if (chosen && chosen->isLocalFile()) {
        // For a chosen /home/ann/Music/Exports this starts at /home/ann/Music and, if that is
        // missing too, climbs to /home/ann. The root ends the climb.
        QFileInfo above(QFileInfo(chosen->toLocalFile()).absolutePath());
        while (!above.isDir() && !above.isRoot())
            above.setFile(above.absolutePath());
        watched = above.absoluteFilePath();
    }
    const QStringList current = m_watcher.directories();
    // Qt drops a removed directory from its list, so the lists then differ and a new watch is set
    // below.
    if (current == QStringList { watched })
        return;
    if (!current.isEmpty())
        m_watcher.removePaths(current);
    if (!watched.isEmpty())
        m_watcher.addPath(watched);
}

void FilesSettingsModel::folderMayHaveChanged()
{
    // Re-aimed even when the folder turns out unchanged, because the watched directory itself may
    // have gone or a nearer one come back.
    watchFolder();
    // The folder above changes with each of its entries; only a change of the export folder shows.
    const std::optional<QString> now = folder();
    if (now == m_shownFolder)
        return;
    m_shownFolder = now;
    Q_EMIT changed();
}

QString FilesSettingsModel::abbreviatedPath(const QString &path, const QString &home)
{
    // Only the user's own home: a folder of another user keeps its full path.
    const QString cleanHome = QDir::cleanPath(home);
    // An empty home would match every absolute path and put "~" before it.
    if (cleanHome.isEmpty() || cleanHome == u"/")
        return path;
    if (path == cleanHome)
        return QStringLiteral("~");
    // The added slash keeps /home/anna/x out of the home /home/ann, while /home/ann/x becomes ~/x.
    if (path.startsWith(cleanHome + u'/'))
        return u'~' + path.mid(cleanHome.size());
    return path;
}

QString FilesSettingsModel::folderDisplayText() const
{
    const std::optional<QString> shown = folder();
    if (!shown)
        return {};
    return abbreviatedPath(*shown, QDir::homePath());
}

QCoro::Task<void> FilesSettingsModel::changeFolder()
{
    if (!m_access)
        co_return;
    // The local copy keeps the holder alive if the model is destroyed while the chooser is open.
    const std::shared_ptr<ExportsFolderAccess> access = m_access;
    co_await access->requestFolderAccess();
}

QCoro::Task<void> FilesSettingsModel::openFolder(ChannelInstance instance)
{
    dependency<FilesPageChannel>().openFolder(instance);
    co_return;
}

QCoro::Task<void> FilesSettingsModel::regenerateAllFiles(ChannelInstance instance)
{
    const FilesPageChannel channel = dependency<FilesPageChannel>();
    // The model can be destroyed during the wait, so no member is touched afterwards unless this
    // guard still holds.
    const QPointer<FilesSettingsModel> guard(this);
    m_regenerationError.reset();
    // Removes the previous error from the page before the new run starts.
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
        // Started inside the try, so an exception thrown by the call itself is kept like one from
        // the wait.
        QCoro::Task<void> running = channel.regenerateAllMonthFiles(instance);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard && failure) {
        m_regenerationError = localizedDescription(failure);
        Q_EMIT changed();
    }
}

} // namespace tunestead

#include "moc_files_settings_model.cpp"
