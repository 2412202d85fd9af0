#pragma once

#include "app/persistence/database/channel_instance.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

class ExportsFolderAccess;

/// What the Files page asks of the Files channel of the shown instance (dependency
/// "filesPageChannel"). The live value builds the instance's channel at each call.
struct FilesPageChannel
{
    /// Shows the export folder in the file manager; never fails (the channel logs why not).
    std::function<void(const ChannelInstance &)> openFolder;
    /// Rewrites every month's export files from the database; throws the channel's error.
    std::function<QCoro::Task<void>(const ChannelInstance &)> regenerateAllMonthFiles;

    static constexpr const char *dependencyName = "filesPageChannel";
    static FilesPageChannel liveValue();
    /// Reports each call as unimplemented; the regeneration fails.
    static FilesPageChannel testValue();
};

/// The state behind the Files page: the application's export folder as the Files channel sees it
/// (followed through its holder's signals and a watch on the disk, so a folder removed or made
/// again shows at once), and the three actions of the page. The format switches are the
/// instance's configuration and stay with the page.
class FilesSettingsModel : public QObject
{
    Q_OBJECT

public:
    explicit FilesSettingsModel(std::shared_ptr<ExportsFolderAccess> access, QObject *parent = nullptr);

    /// The folder the channel exports into (`ExportsFolderAccess::exportFolder`).
    std::optional<QString> folder() const;
    /// The "Location" row shows while there is that folder; otherwise the notice asks for one.
    bool showsLocation() const;
    /// The folder's path for people: the user's own home folder written "~".
    QString folderDisplayText() const;
    /// The format switches and the regeneration need the folder the channel writes into.
    bool formatsEnabled() const { return showsLocation(); }
    /// Why the last regeneration failed; none after one that succeeded or before the first.
    const std::optional<QString> &regenerationError() const { return m_regenerationError; }

    /// Shows the folder chooser; the page follows the holder's state, not the answer.
    QCoro::Task<void> changeFolder();
    QCoro::Task<void> openFolder(ChannelInstance instance);
    /// Rewrites every month's files; a failure is kept in `regenerationError` for the page to show.
    QCoro::Task<void> regenerateAllFiles(ChannelInstance instance);

    /// `path` with the home folder `home` (and only that one) at its start written as "~".
    static QString abbreviatedPath(const QString &path, const QString &home);

Q_SIGNALS:
    void changed();

private:
    /// Watches the folder above the export folder, or while that is gone too the nearest one
    /// that is there: its changes tell when the export folder goes or comes back.
    void watchFolder();
    void folderMayHaveChanged();

    std::shared_ptr<ExportsFolderAccess> m_access;
    std::optional<QString> m_regenerationError;
    QFileSystemWatcher m_watcher;
    std::optional<QString> m_shownFolder;
};

} // namespace tunestead
