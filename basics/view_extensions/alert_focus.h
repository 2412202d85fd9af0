#pragma once

class QDialog;

namespace tunestead {

/// Has only the focused button of `alert` report the focus, not the unnamed box around its
/// buttons too. Qt makes the first button the focus proxy of a QDialogButtonBox whenever it lays
/// the buttons out (as they are added, at show for the OK a message box adds itself, at a style
/// change), and a widget reports its proxy's focus as its own. Initial focus, the default and the
/// Escape button stay as Qt has them. Call once, when the alert's button box exists.
void keepAlertFocusOnItsButtons(QDialog *alert);

/// When `alert` closes, gives the focus of the window under it back to the control that had it
/// as the alert opened, or, where that one is gone or cannot take it, to the window's first
/// control. Never to its menu bar, which a reader names nothing: Qt leaves the window's focus
/// wherever its last control was, or nowhere. Call once, before the alert opens.
void giveFocusBackAfterAlert(QDialog *alert);

} // namespace tunestead
