#include "app/ui/dialogs/post_dialog_presenter.h"

#include "app/ui/dialogs/post_dialog_model.h"
#include "app/ui/dialogs/post_dialog_window.h"
#include "app/ui/window_visibility.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/view_extensions/screen_place.h"
#include "kit/settings/settings.h"

#include <QCoreApplication>
#include <QScreen>

namespace tunestead::post_dialog {

namespace {

void closeIfStill(QPointer<QWidget> &slot, const QPointer<QWidget> &window)
{
    if (window && slot == window)
        close(slot);
}

} // namespace

void open(QPointer<QWidget> &slot, PostDialogWindow *window)
{
    close(slot);
    DockIcon::show();
    slot = window;
    const QPointer<QWidget> kept(window);
    QObject::connect(window, &PostDialogWindow::cancelRequested, window, [&slot, kept] { closeIfStill(slot, kept); });
    QObject::connect(window->model(), &PostDialogModel::posted, window, [&slot, kept] { closeIfStill(slot, kept); });
    // Closing happens after the close event is done with the window.
    QObject::connect(window, &PostDialogWindow::closedByUser, window, [&slot, kept] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&slot, kept] { closeIfStill(slot, kept); }, Qt::QueuedConnection);
    });

    window->adjustSize();
    // Where its user is: the screen under the pointer, where the tray's menu was chosen from.
    if (QScreen *screen = ScreenPlace::userScreen()) {
        window->setScreen(screen);
        window->move(screen->availableGeometry().center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void close(QPointer<QWidget> &slot)
{
    const QPointer<QWidget> window = slot;
    slot = nullptr;
    if (window) {
        // The closing window no longer reports its own close.
        if (auto *dialog = qobject_cast<PostDialogWindow *>(window.data()))
            QObject::disconnect(dialog, &PostDialogWindow::closedByUser, nullptr, nullptr);
        window->close();
        window->deleteLater();
    }
    refreshDockIcon(Settings::inMemory());
}

} // namespace tunestead::post_dialog
