/*
 * Shows a Qt folder dialog and turns its closing into an awaited answer, so the caller waits
 * without a nested event loop; the test client replaces this with a stub that reports the call.
 */
#include "app/services/folder_access/folder_chooser.h"

#include "kit/deps/unimplemented.h"

#include <QFileDialog>
#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace tunestead {

namespace {

QCoro::Task<std::optional<QUrl>> chooseWithFileDialog(FolderChooserRequest request)
{
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, request.message, request.startFolder);
    // The dialog must survive its closing, because the selection is read afterwards; deleteLater
    // then frees it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, request.confirmButton);
    // The portal and most native dialogs have no message line; the title and tooltip carry it.
    dialog->setToolTip(request.message);
    dialog->show();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The QPointer is null if the dialog was destroyed during the wait, which counts as no choice.
    if (!dialog)
        co_return std::nullopt;
    const QList<QUrl> chosen = dialog->selectedUrls();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

} // namespace

FolderChooser FolderChooser::liveValue()
{
    return { .chooseFolder = chooseWithFileDialog };
}

FolderChooser FolderChooser::testValue()
{
    return { .chooseFolder = unimplemented<QCoro::Task<std::optional<QUrl>>(FolderChooserRequest)>(
                 QStringLiteral("FolderChooser.chooseFolder")) };
}

} // namespace tunestead
