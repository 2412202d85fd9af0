#pragma once

#include "basics/opening/desktop_launcher.h"
#include "kit/async/clock.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// What the save panel is opened with.
struct SavePanelRequest
{
    QString startFolder;
    QString proposedName;
    QString title;
    QString message;
    QStringList mimeTypes;
};

/// A mail with one attached file, for the desktop's mail program.
struct MailComposition
{
    QString subject;
    QStringList recipients;
    QString attachmentPath;
};

/// The informational alert shown after the report was saved.
struct PostSaveAlert
{
    QString messageText;
    QString informativeText;
    QString buttonTitle;
};

/// Everything the report's save-and-mail flow does to the desktop. Live: QFileDialog,
/// org.freedesktop.FileManager1, xdg-email, the feedback mail and its alert, QMessageBox and the
/// live clock.
/// In tests every operation reports an unimplemented call unless the test sets it.
struct DiagnosticsSharingClient
{
    /// The user's Desktop folder, which need not exist (many Linux homes have none).
    std::function<QString()> desktopFolder;
    /// Where the report goes when there is no Desktop folder: the downloads folder, else home.
    std::function<QString()> downloadsFolder;
    std::function<QString()> homeFolder;
    std::function<bool()> isSandboxed;
    /// Shows the save panel without blocking; the chosen file, or nothing when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(SavePanelRequest)> chooseSaveLocation;
    /// Shows the file selected in a file-manager window (the folder when no file manager answers;
    /// nothing, and no alert of its own, when nothing opens it: the flow says where the file is).
    std::function<void(QString)> revealFile;
    /// Opens a new mail with the attachment; how the desktop's mail composer answered.
    std::function<QCoro::Task<LauncherAnswer>(MailComposition)> composeMail;
    /// The feedback mail with its additional text; false when no mail program took it (the user
    /// has been told, with the note: where the report to attach was saved, when it was).
    std::function<QCoro::Task<bool>(QString additional, QString unopenedNote)> openFeedbackMail;
    /// Tells the user, without opening anything, that no mail program opened the feedback mail:
    /// its address and text to copy, with the note.
    std::function<void(QString additional, QString unopenedNote)> tellMailUnopened;
    std::function<void(PostSaveAlert)> showAlert;
    /// What the alert waits on.
    std::shared_ptr<Clock> clock;

    static constexpr const char *dependencyName = "diagnosticsSharingClient";
    static DiagnosticsSharingClient liveValue();
    static DiagnosticsSharingClient testValue();
};

} // namespace tunestead
