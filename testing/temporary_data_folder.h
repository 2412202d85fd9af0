#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tunestead::testing {

/// A fresh data folder for one test: points TUNESTEAD_DATA_DIR at a new temporary folder
/// and restores the previous value when it goes away.
class TemporaryDataFolder
{
public:
    TemporaryDataFolder();
    ~TemporaryDataFolder();
    TemporaryDataFolder(const TemporaryDataFolder &) = delete;
    TemporaryDataFolder &operator=(const TemporaryDataFolder &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};

} // namespace tunestead::testing
