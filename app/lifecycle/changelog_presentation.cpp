/*
 * Loads the changelog as strict UTF-8 text, wraps it in the shared window and hangs the Dock-icon
 * update on that window's close callback. A load failure never stops the window from being built,
 * because the error text takes the place of the changelog.
 */
#include "app/lifecycle/changelog_presentation.h"

#include <QWidget>

#include "basics/app_details/app_details.h"
#include "basics/desktop_ui/changelog_window.h" // after <QWidget>: it keeps a QPointer<QWidget>
#include "basics/desktop_ui/changelog_window_error.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/error_tracking/error_handler.h"
#include "basics/task_extensions/task_extensions.h"
#include "kit/async/spawn.h"

#include <QApplication>
#include <QFile>
#include <QStringDecoder>

namespace tunestead {

namespace {
constexpr Duration kDockIconDelay = std::chrono::milliseconds(100);
}

QUrl ChangelogPresentation::releaseNotesLink()
{
    return QUrl(QStringLiteral("https://tunestead.org/releases"));
}

QString ChangelogPresentation::resourcePath()
{
    return QStringLiteral(":/tunestead/Changelog-Beta.md");
}

QString ChangelogPresentation::loadChangelogText(const ErrorHandler &errorHandler, const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(bytes);
        // readAll() returns whatever it got before a read error, and the decoder replaces
        // malformed bytes instead of stopping, so both are checked after the fact. An empty but
        // readable file passes and gives empty text.
        if (!decoder.hasError() && file.error() == QFileDevice::NoError)
            return text;
    }
    errorHandler.handle(ChangelogWindowError(ChangelogWindowError::Kind::fileMissing),
        { { QStringLiteral("filename"), QStringLiteral("Changelog-Beta") } });
    return QStringLiteral("ERROR: Changelog data not found!");
}

std::shared_ptr<ChangelogWindow> ChangelogPresentation::buildChangelogWindow(std::shared_ptr<Clock> clock,
    std::function<bool()> isAnyAppWindowVisible, const ErrorHandler &errorHandler, const QString &path)
{
    // An existing window comes back untouched: this call's clock, predicate, error handler and
    // path are then ignored.
    if (auto existing = ChangelogWindow::shared())
        return existing;
    auto window = ChangelogWindow::create(AppDetails::name(), AppDetails::version(), QApplication::windowIcon(),
        loadChangelogText(errorHandler, path), changelogTag(), releaseNotesLink());
    // The callback outlives this call, so it holds its own copies of the clock and the predicate.
    // `errorHandler` is a plain reference used only while loading, and must not be captured here.
    window->onWindowWillClose = [clock, isAnyAppWindowVisible](QWidget *) {
        // The window is still on screen while it closes: decide once it has gone.
        spawn(delayed(*clock, kDockIconDelay,
                  [clock, isAnyAppWindowVisible] {
                      // Asked after the delay, not at closing time, so a window opened or closed
                      // in between counts.
                      if (isAnyAppWindowVisible())
                          DockIcon::show();
                      else
                          DockIcon::hide();
                  }),
            QStringLiteral("ChangelogPresentation.dockIcon"));
    };
    return window;
}

} // namespace tunestead
