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

/// What a launcher answered, by the exit statuses xdg-open and xdg-email document.
enum class LauncherAnswer
{
    /// Status 0, or still running after the grace: it holds what it opened.
    opened,
    /// It found a handler, but that one failed or the user turned it down (status 4, a cancelled
    /// "Choose Preferred Application"), or the launcher refused what it was given (1, 2, 5).
    declined,
    /// No handler at all: the launcher is missing, could not start, or said "no method
    /// available" (status 3).
    nothingToOpenWith,
};

/// Runs a launcher such as xdg-open and answers how it ended. It reads nothing of the program's
/// input and writes nothing to the program's output: what it opens may be a terminal program (an
/// editor that a desktop's file associations name), whose words are no lines of this program's log.
QCoro::Task<LauncherAnswer> askDesktopLauncher(
    QString program, QStringList arguments, std::chrono::milliseconds grace = desktopLauncherGrace);

/// Whether the launcher above opened what it was given.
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
