#pragma once

#include <QList>
#include <QPoint>
#include <QMargins>
#include <QRect>

class QScreen;
class QWidget;

namespace tunestead {

/// Where the program's windows go among the screens a desktop has: on the one its user is on,
/// and wholly on one that is there.
namespace ScreenPlace {

/// The top-left corner of `rect` moved only as far as it must to lie wholly in one of `areas`:
/// the one it overlaps most, else the nearest (a lost drag, a screen unplugged). With no areas,
/// where it is.
QPoint onScreen(const QRect &rect, const QList<QRect> &areas);

/// The one of `areas` that `rect` overlaps most, else the nearest; an empty rectangle without
/// areas.
QRect areaFor(const QRect &rect, const QList<QRect> &areas);

/// The screen its user is on: the one under the pointer (where the tray's menu was chosen from,
/// or the window asking), else the primary one. Null without screens.
QScreen *userScreen();

/// The available areas of every screen there is.
QList<QRect> availableAreas();

/// `window`'s frame as the window manager draws it around the content: none until it is framed.
QMargins frameMargins(const QWidget &window);

/// Moves `window`, frame and all, wholly onto the screen it overlaps most (else the nearest),
/// made smaller first where it is larger than that screen (down to its minimum size).
void keepWhollyOnScreen(QWidget &window);

} // namespace ScreenPlace

} // namespace tunestead
