#pragma once

#include "testing/environment_override.h"

#include <QString>
#include <QTemporaryDir>

namespace tunestead::testing {

/// A fresh data folder for one test: points TUNESTEAD_DATA_DIR at a new temporary folder
/// and restores the previous value when it goes away.
class TemporaryDataFolder
{
public:
    TemporaryDataFolder();
    TemporaryDataFolder(const TemporaryDataFolder &) = delete;
    TemporaryDataFolder &operator=(const TemporaryDataFolder &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    // Declared first, so the variable is restored before the folder is removed.
    QTemporaryDir m_dir;
    EnvironmentOverride m_variable;
};

} // namespace tunestead::testing
