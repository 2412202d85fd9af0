/*
 * Reports changes to the suite file as `suiteChanged()`. It watches the folder as well as the
 * file, because a file that is missing or replaced can only be noticed through its folder. Each
 * notice renews the watches, and notices arriving close together are merged into one signal.
 */
#include "widget/shared_suite_watcher.h"

#include "kit/settings/application_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcWatcher, TUNESTEAD_BUNDLE_ID ".widget.SharedSuiteWatcher", QtInfoMsg)
}

SharedSuiteWatcher::SharedSuiteWatcher(QString suiteFilePath, QObject *parent)
    : QObject(parent)
    , m_suiteFilePath(std::move(suiteFilePath))
    , m_folderPath(QFileInfo(m_suiteFilePath).absolutePath())
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &SharedSuiteWatcher::noteChange);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &SharedSuiteWatcher::noteChange);
    // The folder has to exist before `arm()`, as a path that does not exist cannot be watched.
    if (!ApplicationPaths::ensurePrivateFolder(m_folderPath))
        qCWarning(lcWatcher).noquote() << "Could not create the data folder" << m_folderPath;
    arm();
    if (!m_watcher.directories().contains(m_folderPath))
        qCWarning(lcWatcher).noquote() << "Could not watch" << m_folderPath
                                       << "; the widget shows what it read at start only";
}

bool SharedSuiteWatcher::isWatching() const
{
    // A missing file is no obstacle, since the folder's watch reports its arrival.
    return m_watcher.directories().contains(m_folderPath)
        && (!QFileInfo::exists(m_suiteFilePath) || m_watcher.files().contains(m_suiteFilePath));
}

void SharedSuiteWatcher::arm()
{
    if (!m_watcher.directories().contains(m_folderPath) && QFileInfo(m_folderPath).isDir())
        m_watcher.addPath(m_folderPath);
    // A renamed-over file is a new file: its old watch is gone.
    if (QFileInfo::exists(m_suiteFilePath) && !m_watcher.files().contains(m_suiteFilePath))
        m_watcher.addPath(m_suiteFilePath);
}

void SharedSuiteWatcher::noteChange()
{
    arm();
    // Three notices before the event loop runs the timer give one signal.
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a change noted while the slots run schedules another one.
        m_pending = false;
        // The file may have been replaced again since the notice.
        arm();
        Q_EMIT suiteChanged();
    });
}

} // namespace tunestead

#include "moc_shared_suite_watcher.cpp"
