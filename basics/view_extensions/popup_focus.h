#pragma once

class QAccessibleEvent;
class QWidget;

namespace tunestead {

/// What a screen reader is told while a menu or a combo box's list is open, and when it closes.
/// Qt 6.4 tells the window as activated again each time a popup opens or closes, though it never
/// stopped being the active window: Orca then says the window again (and reads a dialog whole)
/// and the focus in it, between the menus of a menu bar too. And while a popup has the keys it
/// tells the widget below it as the focus. These are left untold; once the last popup has closed,
/// the widget that has the focus again is told as the focus. A menu bar and its menus' titles
/// report the focus only while no menu is open (and the bar only while none of its titles has
/// the keys): Qt has them report it along with the open menu's item. Call once, after the
/// application object exists and before any window shows.
void installPopupFocusFilter();

namespace popup_focus {

/// Whether the event reaches a screen reader: false for a window told active again while it
/// still is, and for the focus of a widget below an open popup. The first look at a window's
/// activation remembers it.
bool isTold(QAccessibleEvent &event);

/// The widget told as the focus once a popup has closed: the focus widget, unless a popup is
/// still open or the menu bar has the keys.
QWidget *focusToTell();

} // namespace popup_focus

} // namespace tunestead
