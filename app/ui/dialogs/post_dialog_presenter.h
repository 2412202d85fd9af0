#pragma once

#include <QPointer>
#include <QWidget>

namespace tunestead {

class PostDialogWindow;

/// Puts a post dialog on screen and takes it off again, through the process-wide slot of its
/// kind (`WindowVisibility`): at most one dialog of a kind exists, and the Dock icon follows.
namespace post_dialog {

/// Closes the dialog in `slot`, keeps `window` there and shows it, centred and in front. Cancel,
/// a successful post and the window's close button close it again; none of them touches a
/// dialog opened after it.
void open(QPointer<QWidget> &slot, PostDialogWindow *window);
/// Closes the dialog in `slot`, if any, empties the slot and updates the Dock icon.
void close(QPointer<QWidget> &slot);

} // namespace post_dialog

} // namespace tunestead
