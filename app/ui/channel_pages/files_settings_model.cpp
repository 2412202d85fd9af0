#include "app/ui/channel_pages/files_settings_model.h"

#include "app/channels/files/files_channel.h"
#include "app/services/folder_access/exports_folder_access.h"
#include "app/ui/channel_pages/channel_validation_state.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"
#include "kit/settings/settings.h"

#include <QDir>
#include <QPointer>

#include <exception>

namespace tunestead {

namespace {

FilesChannel channelOf(const ChannelInstance &instance)
{
    return FilesChannel(instance.instanceID, instance.displayName, instance.config,
        FilesChannel::Dependencies::resolve(&Settings::standard()));
}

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
    if (!m_access)
        return;
    ExportsFolderAccess *holder = m_access.get();
    connect(holder, &ExportsFolderAccess::isGrantedChanged, this, &FilesSettingsModel::changed);
    connect(holder, &ExportsFolderAccess::bookmarkURLChanged, this, &FilesSettingsModel::changed);
}

bool FilesSettingsModel::isGranted() const
{
    return m_access && m_access->isGranted();
}

std::optional<QUrl> FilesSettingsModel::folder() const
{
    return m_access ? m_access->bookmarkURL() : std::nullopt;
}

bool FilesSettingsModel::showsLocation() const
{
    return isGranted() && folder().has_value();
}

QString FilesSettingsModel::abbreviatedPath(const QString &path, const QString &home)
{
    // Only the user's own home: a folder of another user keeps its full path.
    const QString cleanHome = QDir::cleanPath(home);
    if (cleanHome.isEmpty() || cleanHome == u"/")
        return path;
    if (path == cleanHome)
        return QStringLiteral("~");
    if (path.startsWith(cleanHome + u'/'))
        return u'~' + path.mid(cleanHome.size());
    return path;
}

QString FilesSettingsModel::folderDisplayText() const
{
    const std::optional<QUrl> shown = folder();
    if (!shown)
        return {};
    return abbreviatedPath(shown->toLocalFile(), QDir::homePath());
}

QCoro::Task<void> FilesSettingsModel::changeFolder()
{
    if (!m_access)
        co_return;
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
    const QPointer<FilesSettingsModel> guard(this);
    m_regenerationError.reset();
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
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
