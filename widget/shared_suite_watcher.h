#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

namespace tunestead {

/// Tells when the shared suite file may have changed. The application replaces the file by an
/// atomic rename, which ends a watch on the file itself, so the folder is watched too and the
/// file's watch is set again after every change.
class SharedSuiteWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SharedSuiteWatcher(QString suiteFilePath, QObject *parent = nullptr);

    QString suiteFilePath() const { return m_suiteFilePath; }
    /// Whether the folder, and the file when it exists, are watched.
    bool isWatching() const;

Q_SIGNALS:
    /// The file was written, replaced, created or removed. Bursts of changes (a rename comes
    /// with the creation of its temporary file) arrive as one signal.
    void suiteChanged();

private:
    void arm();
    void noteChange();

    QString m_suiteFilePath;
    QString m_folderPath;
    QFileSystemWatcher m_watcher;
    bool m_pending = false;
};

} // namespace tunestead
