#pragma once

class QAccessibleEvent;

namespace tunestead {

/// Keeps a window's making from reaching a screen reader: what a window sets up before it is
/// first shown (texts, names, a picker's choice) is no change to anyone, since no reader can know
/// an object of a window that was never shown; the reader reads it whole once it shows. Qt tells
/// every such change as it is made, and a window or page of ours built before it shows would send
/// a reader hundreds of events, which Orca works through before it says a word. Changes of a window
/// shown before (open, or hidden again) are all told: a reader may hold what it said. Call once,
/// after the application object exists.
void installUnshownChangeFilter();

namespace unshown_changes {

/// Whether the event is told to a screen reader: false for a change of an object in a window
/// never shown. Structural events (an object made, gone, hidden, moved) are always told.
bool isTold(const QAccessibleEvent &event);

} // namespace unshown_changes

} // namespace tunestead
