/*
 * Implements the desktop operations for sharing a diagnostics report: picking where to save it,
 * showing the saved file, mailing it and confirming the save. None of them blocks the event loop:
 * the dialog and the mail launcher are awaited as coroutines, the file manager is asked over D-Bus
 * with a watcher for the reply, and the alert is simply shown.
 */
#include "basics/diagnosing/desktop_sharing.h"

#include "basics/custom_views/alert_icon.h"
#include "basics/view_extensions/alert_focus.h"

#include <QAbstractButton>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <qcoro/qcorosignal.h>

namespace tunestead {

QCoro::Task<std::optional<QString>> chooseSaveLocationWithFileDialog(SavePanelRequest request)
{
    // Guarded, because the dialog may be destroyed while the coroutine is suspended; that case
    // then counts as cancelled.
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, request.title, request.startFolder);
    // The dialog must survive its closing, since the selected file is read afterwards;
    // deleteLater() below frees it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setMimeTypeFilters(request.mimeTypes);
    dialog->setDefaultSuffix(QStringLiteral("html"));
    dialog->selectFile(request.proposedName);
    // The portal and most native dialogs have no message line; the tooltip keeps it reachable.
    dialog->setToolTip(request.message);
    dialog->show();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty() || files.first().isEmpty())
        co_return std::nullopt;
    co_return files.first();
}

void revealInFileManager(const QString &path, QDBusConnection bus, std::function<void(const QUrl &)> openFolder)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The interface expects encoded URIs, so a space in the path becomes %20; the second argument
    // is the startup id, left empty.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The answer arrives after this function has returned, so the lambda holds copies of the
    // folder and the callback. The watcher has no parent and deletes itself here.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder, openFolder] {
        watcher->deleteLater();
        if (watcher->isError())
            openFolder(folder);
    });
}

QCoro::Task<LauncherAnswer> composeMailWithXdgEmail(MailComposition mail, QStringList searchPaths, std::chrono::milliseconds grace)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"), searchPaths);
    if (program.isEmpty())
        co_return LauncherAnswer::nothingToOpenWith;
    // Each value is an argument of its own and no shell is involved, so spaces in the subject or
    // path need no quoting.
    QStringList arguments{QStringLiteral("--subject"), mail.subject, QStringLiteral("--attach"), mail.attachmentPath};
    arguments << mail.recipients;
    const LauncherAnswer composing = co_await askDesktopLauncher(program, arguments, grace);
    co_return composing;
}

void showPostSaveAlertBox(const PostSaveAlert &alert)
{
    auto *box = new QMessageBox(QMessageBox::Information, QString(), alert.messageText, QMessageBox::Ok);
    box->setInformativeText(alert.informativeText);
    describeAlertIcon(box);
    keepAlertFocusOnItsButtons(box);
    giveFocusBackAfterAlert(box);
    box->button(QMessageBox::Ok)->setText(alert.buttonTitle);
    // Nobody keeps a pointer to the box, so closing it must free it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace tunestead
