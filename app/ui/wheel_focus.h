#pragma once

class QWidget;

namespace tunestead::wheel_focus {

/// Pickers, number fields and sliders (not scroll bars) under `root` take the mouse wheel only while they have
/// focus (a click or the Tab key gives it, the wheel does not): a wheel turned to scroll a form
/// passes over them to the form instead of changing a setting. Applies to the controls there now
/// and to every one added later. The settings window and the channel pages call it on their root.
void guardControls(QWidget *root);

} // namespace tunestead::wheel_focus
