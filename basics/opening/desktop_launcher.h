#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace tunestead {

/// How long a desktop launcher (xdg-open, xdg-email) has to say that it found nothing to open
/// with. One that runs longer holds the program it started (a browser run in the foreground).
inline constexpr std::chrono::milliseconds desktopLauncherGrace { 3000 };

/// How long a launcher that may ask the user first has to answer: XFCE's xdg-email shows its
/// "Choose Preferred Application" window and ends only once the user chose or cancelled.
inline constexpr std::chrono::milliseconds desktopLauncherAnswerBound { std::chrono::hours(1) };

/// Runs a launcher such as xdg-open and answers whether it opened what it was given: it exited
/// with status 0, or is still running after `grace`. A launcher that cannot start, or fails
/// (xdg-open's "no method available"), answers false. It reads nothing of the program's input and
/// writes nothing to the program's output: what it opens may be a terminal program (an editor
/// that a desktop's file associations name), whose words are no lines of this program's log.
QCoro::Task<bool> runDesktopLauncher(
    QString program, QStringList arguments, std::chrono::milliseconds grace = desktopLauncherGrace);

/// Starts `program` on its own, detached, with no input and its output discarded, as the
/// launcher above; false when it could not start.
bool startDetachedApart(const QString &program, const QStringList &arguments);

/// Opens `url` with the desktop's handler: through xdg-open, whose answer tells whether anything
/// opened it (Qt's own opener counts a started xdg-open as success); in a Flatpak or Snap
/// sandbox, and without xdg-open, through QDesktopServices.
QCoro::Task<bool> openWithDesktop(QUrl url);

} // namespace tunestead
