#pragma once

namespace tunestead {

/// Makes every window that is a plain widget (or a class of ours built straight on one) read to
/// a screen reader as a window, or as a dialog when it is a dialog-type window, instead of as a
/// filler; such a widget reports the focus only when it has it itself, not through its focus
/// proxy (a scroll area's viewport). Qt's own window classes (dialogs, main windows, message boxes, menus) keep the roles Qt
/// gives them. Call once, after the application object exists.
void installWindowRoles();

/// Takes the rule out again (for tests).
void removeWindowRoles();

} // namespace tunestead
