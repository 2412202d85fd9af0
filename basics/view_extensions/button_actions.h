#pragma once

namespace tunestead {

/// Makes the action a screen reader, switch access or voice control calls on a check box, a radio
/// button or a toggle button do what a click does. Qt's toggle action flips the state without
/// the `clicked` a click sends, so a control that acts on the click (and shows what came of it)
/// was ticked and nothing else happened. Call once, after the application object exists.
void installClickingButtonActions();

} // namespace tunestead
