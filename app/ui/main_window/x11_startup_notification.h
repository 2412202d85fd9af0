#pragma once

#include <QByteArray>

class QWidget;

namespace tunestead::x11 {

/// The X server time a startup-notification id carries after "_TIME" (as launchers make them:
/// "gnome-shell/tunestead/2-0-host_TIME123"), 0 when it carries none.
quint32 startupIdTime(const QByteArray &startupId);

/// The startup-notification message that ends the launch `startupId`, with its terminating nul.
QByteArray removeMessage(const QByteArray &startupId);

/// Takes up, for `window`, the launch or the panel's request that handed over `startupId`: the id
/// goes on the window as _NET_STARTUP_ID (the window manager matches it to the launch and its
/// time), the launch's startup sequence is ended, and when `activate` the window is asked to be
/// activated at the launch's time. Only where Qt runs on X11; `window` may be null, when only the
/// sequence is ended.
void takeStartupId(QWidget *window, const QByteArray &startupId, bool activate);

/// Asks the window manager to activate `window` at the X time `time` (a panel's click). Only
/// where Qt runs on X11; nothing for a time of 0.
void activateAt(QWidget *window, quint32 time);

/// The X server's time now, read off a property change on a connection of its own, as a
/// toolkit reads it for a request that has no event of its own (GTK's present); 0 without X.
quint32 serverTime();

} // namespace tunestead::x11
