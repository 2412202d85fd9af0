#pragma once

#include <QString>

#include <functional>

namespace tunestead {

/// Shows a folder in the desktop's file manager (dependency "fileManagerClient").
struct FileManagerClient
{
    /// Asks the file manager to show `folder` selected (org.freedesktop.FileManager1.ShowItems);
    /// when none answers, the folder itself is opened, and when the desktop cannot open it the
    /// user is told, with its path.
    std::function<void(QString folder)> showFolder;

    static constexpr const char *dependencyName = "fileManagerClient";
    static FileManagerClient liveValue();
    /// Reports the unimplemented call "FileManagerClient.showFolder"; shows nothing.
    static FileManagerClient testValue();
};

} // namespace tunestead
