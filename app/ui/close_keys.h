#pragma once

class QWidget;

namespace tunestead {

/// `window` closes as the desktop's dialogs do: on Escape and on the desktop's close key (Ctrl+W,
/// plus any other it binds), as Alt+F4 closes it.
void closeOnDesktopKeys(QWidget *window);

} // namespace tunestead
