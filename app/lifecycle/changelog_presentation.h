#pragma once

#include "kit/async/clock.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tunestead {

class ChangelogWindow;
class ErrorHandler;

/// The application's side of the "What's New" window: its content (the changelog of this
/// version from the application's resources, name, version, icon, tag and release-notes page),
/// made once per process, and the Dock-icon bookkeeping when it closes.
class ChangelogPresentation
{
public:
    ChangelogPresentation() = delete;

    /// "fa4d43a7": identifies this changelog text; a different stored tag shows the window again.
    static QString changelogTag() { return QStringLiteral("fa4d43a7"); }
    static QUrl releaseNotesLink();
    /// The changelog resource, "Changelog-Beta.md".
    static QString resourcePath();

    /// The changelog text. When the resource is missing or unreadable, `errorHandler` gets
    /// `ChangelogWindowError::fileMissing` with {"filename": "Changelog-Beta"} and the window
    /// shows "ERROR: Changelog data not found!" instead.
    static QString loadChangelogText(const ErrorHandler &errorHandler, const QString &path = resourcePath());

    /// The changelog window, made on the first call (later calls answer `ChangelogWindow::shared()`).
    /// Each time it is about to close, 0.1 s later on `clock` the Dock icon is shown while
    /// `isAnyAppWindowVisible` answers true, else hidden.
    static std::shared_ptr<ChangelogWindow> buildChangelogWindow(std::shared_ptr<Clock> clock,
        std::function<bool()> isAnyAppWindowVisible, const ErrorHandler &errorHandler,
        const QString &path = resourcePath());
};

} // namespace tunestead
