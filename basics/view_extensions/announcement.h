#pragma once

#include <QString>

class QWidget;

namespace tunestead {

/// Tells a screen reader of a change that moves no focus (a token saved, listening stopped),
/// where Qt 6.4 has no announcement event: the window holds a notification of its own that
/// shows with the words, which Orca speaks as it shows (as GTK's and KDE's notifications are).
/// It stays shown with the last words until the next announcement or until the window hides;
/// empty words hide it.
void announce(QWidget *within, const QString &text);

/// The words last announced in `within`'s window; empty when none is shown.
QString lastAnnouncement(const QWidget *within);

} // namespace tunestead
