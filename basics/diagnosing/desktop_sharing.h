#pragma once

#include "basics/diagnosing/diagnostics_sharing_client.h"
#include "basics/opening/desktop_launcher.h"

#include <QDBusConnection>
#include <QUrl>

#include <functional>

namespace tunestead {

// The desktop's side of sharing the report: the live operations of DiagnosticsSharingClient.

/// A non-blocking save dialog for one HTML file; the chosen path, or nothing when cancelled.
QCoro::Task<std::optional<QString>> chooseSaveLocationWithFileDialog(SavePanelRequest request);

/// Asks the file manager (org.freedesktop.FileManager1.ShowItems on `bus`) to show the file
/// selected; when no file manager answers, `openFolder` gets the file's folder.
void revealInFileManager(const QString &path, QDBusConnection bus, std::function<void(const QUrl &)> openFolder);

/// Opens a new mail with the attachment through xdg-email (looked up in `searchPaths`, the
/// PATH when empty); nothing to open with when there is no xdg-email or it found no mail program
/// ("no method available"), declined when the mail program failed or the user cancelled the
/// desktop's choice of one. `grace`: how long xdg-email has to answer; by default the program
/// waits for its answer, so that a cancelled choice ends the same way however long it took.
QCoro::Task<LauncherAnswer> composeMailWithXdgEmail(MailComposition mail, QStringList searchPaths = {},
    std::chrono::milliseconds grace = desktopLauncherAnswerBound);

/// Shows the informational alert, application-modal and without blocking.
void showPostSaveAlertBox(const PostSaveAlert &alert);

} // namespace tunestead
