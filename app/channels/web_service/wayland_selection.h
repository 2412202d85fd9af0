#pragma once

#include <QByteArray>

namespace tunestead::wayland {

/// What the compositor holds as the clipboard's selection, as any client may read it through the
/// data-control protocol (wlroots' compositors such as sway, KWin): the same answer `wl-paste`
/// gets, whichever window has the focus.
enum class SelectionAnswer
{
    /// The selection offers `mimeType`.
    offers,
    /// It does not, or there is none.
    lacks,
    /// The compositor does not let a client read it (no data-control, as with GNOME's), or no
    /// Wayland display answered.
    unknown,
};

/// Asks the compositor over a connection of its own. Never blocks on another client: only the
/// types the selection offers are read, never its data.
SelectionAnswer selectionOffers(const QByteArray &mimeType);

} // namespace tunestead::wayland
