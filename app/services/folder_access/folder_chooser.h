#pragma once

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// What the folder chooser shows.
struct FolderChooserRequest
{
    QString startFolder;
    QString message;
    QString confirmButton;
};

/// Asks the user for one folder (dependency "folderChooser").
struct FolderChooser
{
    /// The folder the user confirmed; none when the chooser closed any other way or without one.
    std::function<QCoro::Task<std::optional<QUrl>>(FolderChooserRequest)> chooseFolder;

    static constexpr const char *dependencyName = "folderChooser";
    /// A non-blocking `QFileDialog` for folders, new folders allowed.
    static FolderChooser liveValue();
    /// Reports the unimplemented call "FolderChooser.chooseFolder" and fails.
    static FolderChooser testValue();
};

} // namespace tunestead
